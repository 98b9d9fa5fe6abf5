#include "batchnotice.h"
#include "desktop.h"
#include "historyrecorder.h"
#include "mainwindow.h"
#include "openfiles.h"
#include "processsettings.h"
#include "resultswindow.h"
#include "settingsfile.h"
#include "watchwords.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <cstdio>

namespace {

// Types text into the URL list key by key, as a user would; for screenshots.
void typeList(mirelo::MainWindow &window, const QString &text)
{
    auto *list = window.findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
    for (const QChar c : text) {
        const bool enter = c == u'\n';
        const int key = enter ? int(Qt::Key_Return) : 0;
        const QString typed = enter ? QStringLiteral("\r") : QString(c);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(list, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(list, &release);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    mirelo::ProcessSettings process;
    raiseOpenFileLimit();
    QApplication app(argc, argv);
    process.applicationCreated();
    QApplication::setApplicationName(QStringLiteral("Mirelo"));
    QApplication::setDesktopFileName(QStringLiteral("mirelo"));
    // Qt's own dialogs and buttons in the user's language; the program's
    // texts are Chinese already.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    mirelo::SystemDesktop desktop;
    mirelo::MainWindow window(desktop);
    window.move(window.screen()->availableGeometry().center() - window.rect().center());

    // Undocumented: --type TEXT types TEXT into the list once the window is up
    // ("\n" for Enter), and --query then moves the window to the screen's
    // top left corner and clicks 以上所有. scripts/screenshot.sh
    // uses them.
    const QStringList arguments = QApplication::arguments();
    const qsizetype typeAt = arguments.indexOf(QStringLiteral("--type"));
    if (typeAt > 0 && typeAt + 1 < arguments.size()) {
        QString text = arguments[typeAt + 1];
        text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        typeList(window, text);
    }

    window.show();
    const mirelo::SettingsRead settings = mirelo::readSettingsFile();
    if (settings.settings.insecure)
        std::fputs("mirelo: insecure: TLS certificates are not checked\n", stderr);
    window.useSettings(settings);

    // Every batch of the window goes into the history too; one that cannot
    // be used is named in a message, and the batches go on without it.
    mirelo::HistoryRecorder history(window.engine(), QStringLiteral("mirelo"));
    QObject::connect(&history, &mirelo::HistoryRecorder::historyFailed, &window,
                     [&window](const QString &message) { window.showMessage(message); });
    QObject::connect(&window, &mirelo::MainWindow::batchStarting, &history, &mirelo::HistoryRecorder::expectBatch);
    history.setWatchWords(mirelo::watchWordsFor(settings.settings.watchWords, settings.settings.watchWordsAdd));
    const QString historyPath = mirelo::historyPathFor(settings.settings.history);
    history.setRetention({settings.settings.historyKeepRuns, settings.settings.historyKeepDays});
    history.useHistory(historyPath);

    // The results of each batch in a window of their own; Ctrl+R in the main
    // window brings it back.
    mirelo::ResultsWindow results(window.engine(), history, desktop);
    results.setHistoryPath(history.hasHistory() ? historyPath : QString());
    results.setWatchWords(mirelo::watchWordsFor(settings.settings.watchWords, settings.settings.watchWordsAdd));
    results.attachTo(&window);
    // A batch that finds new problems says so on the desktop too.
    mirelo::BatchNotice notice(window.engine(), history, desktop);
    if (arguments.contains(QStringLiteral("--query"))) {
        window.move(window.screen()->availableGeometry().topLeft());
        window.findChild<QPushButton *>(QStringLiteral("GetAll"))->click();
    }
    return app.exec();
}
