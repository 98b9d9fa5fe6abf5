// bench_window: 10,000 addresses against a local server that answers at once,
// queried by the window (offscreen, the list in Text1 as if pasted) and by
// mirelo-batch on the same list. Prints both wall times and their ratio.
//
//   bench_window [COUNT]

#include "desktop.h"
#include "mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

using namespace mirelo;

namespace {

// Shows nothing and opens nothing: the benchmark measures the batch alone.
class SilentDesktop final : public Desktop
{
public:
    void showMessage(QWidget *, const QString &) override {}
    bool openUrl(const QUrl &) override { return true; }
};

QStringList startServer(QProcess &server, int count)
{
    server.setProgram(QStringLiteral(MIRELO_TESTSERVER));
    server.setArguments({QStringLiteral("--ports"), QStringLiteral("4"), QStringLiteral("--pages"),
                         QString::number(count / 4 + 1)});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    if (!server.waitForStarted() || !server.waitForReadyRead(10000))
        return {};
    return QString::fromLatin1(server.readLine()).trimmed().split(u' ');
}

double windowRun(const QString &list, const QString &outputDir)
{
    SilentDesktop desktop;
    MainWindow window(desktop);
    window.engine().setOutputDirectory(outputDir);
    window.show();
    window.setListText(list);
    QCoreApplication::processEvents();

    QEventLoop loop;
    QObject::connect(&window.engine(), &BatchEngine::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    if (!window.engine().start(QueryCommand::All))
        return -1;
    loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

double batchRun(const QString &listFile, const QString &outputDir)
{
    QProcess batch;
    batch.setProgram(QStringLiteral(MIRELO_BATCH));
    batch.setArguments({QStringLiteral("--command"), QStringLiteral("all"), QStringLiteral("--output-dir"), outputDir,
                        listFile});
    batch.setStandardOutputFile(QProcess::nullDevice());
    batch.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    batch.start();
    if (!batch.waitForFinished(-1) || batch.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

qsizetype resultLines(const QString &dir)
{
    const QStringList files = QDir(dir).entryList(QDir::Files);
    if (files.isEmpty())
        return 0;
    QFile file(QDir(dir).filePath(files.first()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().count("\r\n") : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    QProcess server;
    const QStringList ports = startServer(server, count);
    if (ports.isEmpty()) {
        std::fputs("bench_window: the test server did not start\n", stderr);
        return 1;
    }
    QString list;
    for (int i = 0; i < count; ++i)
        list += QStringLiteral("http://127.0.0.1:%1/page/%2\r\n").arg(ports[i % ports.size()]).arg(i / ports.size());

    QTemporaryDir work;
    const QString listFile = work.filePath(QStringLiteral("urls.txt"));
    QFile file(listFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(list.toUtf8()) < 0)
        return 1;
    file.close();
    QDir(work.path()).mkdir(QStringLiteral("batch"));
    QDir(work.path()).mkdir(QStringLiteral("window"));

    const double batchSeconds = batchRun(listFile, work.filePath(QStringLiteral("batch")));
    const double windowSeconds = windowRun(list, work.filePath(QStringLiteral("window")));
    server.kill();
    server.waitForFinished();

    std::printf("addresses:     %d\n", count);
    std::printf("mirelo-batch:  %.2f s (%lld result lines)\n", batchSeconds,
                static_cast<long long>(resultLines(work.filePath(QStringLiteral("batch")))));
    std::printf("window:        %.2f s (%lld result lines)\n", windowSeconds,
                static_cast<long long>(resultLines(work.filePath(QStringLiteral("window")))));
    std::printf("window/batch:  %.2fx (target <= 2x)\n", windowSeconds / batchSeconds);
    return batchSeconds > 0 && windowSeconds > 0 ? 0 : 1;
}
