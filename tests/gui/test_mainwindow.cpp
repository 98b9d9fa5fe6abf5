/*
 * GUI tests of the main window, each run against a fresh window built on a FakeDesktop that
 * records messages, opened URLs and save answers instead of showing them. init makes the desktop,
 * then the window on it, and waits until the window is active so that focus and key tests see real
 * focus; cleanup drops the window before the desktop it was given. Controls are looked up by
 * object name, and the status line (Label3) and the list box (Text1) are read through small
 * helpers. The tests cover geometry in twips, painted colours, tab order and fixed size, then the
 * address counter's caption against countedAsWritten, long pastes, the charset switch, help,
 * links, local sites and the settings file.
 */
#include "batchtesting.h"
#include "desktop.h"
#include "fakedesktop.h"
#include "fetchqueue.h"
#include "mainwindow.h"
#include "settingsfile.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QWindow>

#include <memory>

using namespace mirelo;
using namespace mirelo::test;

namespace {

// The start caption: at start the status shows it behind a leading space, but when the counter
// restores it, it comes without the space, as the counter rows show.
const QString Welcome = QStringLiteral("欢迎使用Vorda提供的小工具，更多软件请登陆http://www.vorda.example/");

// The counter caption for count addresses, with its leading space; countCaption(3) is compared
// against the status after three entries.
QString countCaption(qsizetype count)
{
    return QStringLiteral(" 已经输入%1个域名").arg(count);
}

} // namespace

class TestMainWindow final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startState();
    void layout_data();
    void layout();
    void colours();
    void tabOrder();
    void staysFixedSize();

    void counter_data();
    void counter();
    void typedLines();
    void setListTextShowsLineBreaks_data();
    void setListTextShowsLineBreaks();
    void randomEditsMatchTheFullCounter();

    void check1SwitchesChar();
    void helpMessage();
    void enterPressesTheFocusedButton();
    void longPastedLine_data();
    void longPastedLine();
    void hoverCursor();
    void vendorLink_data();
    void vendorLink();
    void resultFileOpening_data();
    void resultFileOpening();
    void textsStayPlain();
    void localSites_data();
    void localSites();
    void settings_data();
    void settings();

private:
    template<typename Widget>
    Widget *control(const char *name) const
    {
        return test::findControl<Widget>(m_window.get(), name);
    }
    // Text1 is the address list box.
    QPlainTextEdit *list() const { return control<QPlainTextEdit>("Text1"); }
    // Label3 is the status line that the counter writes to.
    QString status() const { return control<QLabel>("Label3")->text(); }
    // Replaces the whole list the way a paste over a selection does.
    void pasteList(const QString &text) const
    {
        // Selecting all and inserting makes one edit, as a user paste does, so the window's
        // counter runs on it; an empty text empties the box.
        list()->selectAll();
        list()->insertPlainText(text);
    }

    // The fake desktop outlives the window: it is made first and reset last.
    std::unique_ptr<FakeDesktop> m_desktop;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::init()
{
    m_desktop = std::make_unique<FakeDesktop>();
    m_window = std::make_unique<MainWindow>(*m_desktop);
    m_window->show();
    // Focus checks such as startState and tabOrder need the window to be active.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestMainWindow::cleanup()
{
    // The window goes before the desktop it was built on.
    m_window.reset();
    m_desktop.reset();
}

void TestMainWindow::startState()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Mirelov2.0 - www.vorda.example"));
    QCOMPARE(m_window->objectName(), QStringLiteral("GetTitle"));
    QCOMPARE(status(), u' ' + Welcome);
    // The charset field starts at gb2312 and stays disabled until Check1 is ticked.
    QCOMPARE(control<QLineEdit>("Char")->text(), QStringLiteral("gb2312"));
    QVERIFY(!control<QLineEdit>("Char")->isEnabled());
    QVERIFY(!control<QCheckBox>("Check1")->isChecked());
    QVERIFY(!control<QCheckBox>("Check2")->isChecked());
    QVERIFY(list()->toPlainText().isEmpty());
    QCOMPARE(QApplication::focusWidget(), list());
    // StopGet is enabled too, even with no fetch running.
    for (QPushButton *button : m_window->findChildren<QPushButton *>())
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(!m_window->stopRequested());
    QVERIFY(m_desktop->messages.isEmpty());
}

void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    // The rectangle holds twips, not pixels; layout converts them at 15 to the pixel.
    QTest::addColumn<QRect>("twips"); // left, top, width, height
    QTest::addColumn<QString>("caption");
    const auto row = [](const char *name, int left, int top, int width, int height, const QString &caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(left, top, width, height) << caption;
    };
    // Image1 is a QLabel, so its text must be empty; Text1 is a QPlainTextEdit, which layout never
    // compares.
    row("Image1", 85, 60, 7125, 825, QString());
    row("Label1", 120, 1035, 1215, 330, QStringLiteral(" 网页编码："));
    row("Check1", 1200, 1030, 1095, 330, QStringLiteral("手工输入"));
    row("Char", 2290, 1030, 1215, 330, QStringLiteral("gb2312"));
    row("Check2", 3600, 1030, 1455, 330, QStringLiteral("生成xls"));
    row("Command1", 5880, 960, 1335, 375, QStringLiteral("获取本机域名"));
    row("Text1", 80, 1440, 6045, 2580, QString());
    row("GetTitle", 6240, 1440, 975, 375, QStringLiteral("获取标题"));
    row("GetKey", 6240, 1920, 975, 375, QStringLiteral("关键词"));
    row("GetDes", 6240, 2400, 975, 375, QStringLiteral("描述"));
    row("GetAll", 6240, 2880, 975, 375, QStringLiteral("以上所有"));
    row("StopGet", 6240, 3360, 975, 375, QStringLiteral("停止"));
    row("help", 6240, 3960, 975, 375, QStringLiteral("帮助"));
    row("Label3", 120, 4095, 6015, 335, u' ' + Welcome);
}

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    auto *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // A direct child, so its geometry is in window coordinates, the same frame as the twips.
    QCOMPARE(widget->parentWidget(), m_window.get());
    // 15 twips to the pixel; each edge within a pixel of the exact place.
    const QRect pixels = widget->geometry();
    // Label1 at 120 twips must sit within a pixel of 8; its right edge, 120 + 1215 = 1335 twips,
    // must be within a pixel of 89, hence right() + 1.
    QVERIFY2(qAbs(pixels.left() - twips.left() / 15.0) < 1, qPrintable(QString::number(pixels.left())));
    QVERIFY2(qAbs(pixels.top() - twips.top() / 15.0) < 1, qPrintable(QString::number(pixels.top())));
    QVERIFY2(qAbs(pixels.right() + 1 - (twips.left() + twips.width()) / 15.0) < 1, qPrintable(QString::number(pixels.right())));
    QVERIFY2(qAbs(pixels.bottom() + 1 - (twips.top() + twips.height()) / 15.0) < 1, qPrintable(QString::number(pixels.bottom())));

    // QAbstractButton covers both the check boxes and the push buttons.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), caption);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), caption);
    else if (auto *line = qobject_cast<QLineEdit *>(widget))
        QCOMPARE(line->text(), caption);
}

void TestMainWindow::colours()
{
    auto *label1 = control<QLabel>("Label1");
    QCOMPARE(label1->font().families().value(0), QStringLiteral("宋体"));
    QCOMPARE(label1->font().pointSizeF(), 10.5);
    QCOMPARE(control<QLabel>("Label3")->palette().color(QPalette::WindowText), QColor(0, 0, 192));

    // What is painted, not only what is set: the opaque controls and the
    // diagonal gradient of the 800 x 600 background drawn from the corner.
    const QImage shot = m_window->grab().toImage();
    // Three steps per channel allow for rounding in the painting.
    const auto near = [](QColor seen, QColor wanted) {
        return qAbs(seen.red() - wanted.red()) <= 3 && qAbs(seen.green() - wanted.green()) <= 3
            && qAbs(seen.blue() - wanted.blue()) <= 3;
    };
    // Offsets are taken from the control's top-left corner in the grabbed window image.
    const auto pixelOf = [&](const char *name, int x, int y) {
        return shot.pixelColor(control<QWidget>(name)->geometry().topLeft() + QPoint(x, y));
    };
    const QColor controlColour(220, 223, 239);
    // The rows and columns tested are the last ones inside each control (330 twips = 22 px high,
    // so y 21; Check2 is 97 px wide, so x 96), so the background must reach the far edges.
    QVERIFY(near(pixelOf("Label1", 0, 21), controlColour));
    QVERIFY(near(pixelOf("Label3", 400, 21), controlColour));
    QVERIFY2(near(pixelOf("Check2", 96, 0), controlColour), qPrintable(pixelOf("Check2", 96, 0).name()));
    // The top-left corner is where the gradient starts.
    QVERIFY(near(shot.pixelColor(0, 0), QColor(216, 223, 232)));
    // (486, 296) lies 0.566 of the way along the diagonal.
    QVERIFY2(near(shot.pixelColor(486, 296), QColor(119, 225, 153)), qPrintable(shot.pixelColor(486, 296).name()));
}

void TestMainWindow::tabOrder()
{
    QStringList seen;
    // Eleven presses visit ten controls and come back to Text1, so the list box must give up focus
    // on Tab instead of taking a tab character; the disabled Char and the labels are skipped.
    for (int i = 0; i < 11; ++i) {
        seen << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(seen, QStringList({"Text1", "GetTitle", "GetKey", "GetDes", "GetAll", "help", "StopGet", "Check1",
                                "Command1", "Check2", "Text1"}));

    // Char takes the focus only while enabled, between StopGet and Check1.
    control<QCheckBox>("Check1")->setChecked(true);
    // The walk starts from StopGet because Char must come right after it once enabled.
    control<QPushButton>("StopGet")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Char"));
}

void TestMainWindow::staysFixedSize()
{
    // 7305 / 15 = 487 and 4455 / 15 = 297.
    const QSize fixed(487, 297); // 7305 x 4455 twips
    QCOMPARE(m_window->size(), fixed);
    m_window->resize(800, 600);
    QCOMPARE(m_window->size(), fixed);
    // As the window manager would after a drag on the border.
    m_window->windowHandle()->resize(700, 500);
    QTRY_COMPARE(m_window->size(), fixed);
    // A minimise and restore must bring back the same size.
    m_window->showMinimized();
    m_window->showNormal();
    QTRY_COMPARE(m_window->size(), fixed);
    // Holding the size must not show the user anything.
    QVERIFY(m_desktop->messages.isEmpty());
}

void TestMainWindow::counter_data()
{
    // Pasting before first lets a row test what an edit does to an existing caption.
    QTest::addColumn<QString>("before"); // pasted first, unless empty
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    // The ASCII comma and the full-width comma both separate addresses.
    QTest::newRow("ASCII comma") << QString() << QStringLiteral("a.com,b.com") << countCaption(2);
    QTest::newRow("full-width comma") << QString() << QStringLiteral("a.com，b.com") << countCaption(2);
    QTest::newRow("three lines") << QString() << QStringLiteral("a\nb\nc") << countCaption(3);
    QTest::newRow("three lines, final break") << QString() << QStringLiteral("a\nb\nc\n") << countCaption(3);
    // Empty and space-only lines are not counted, but lines holding only a tab or U+3000 are.
    QTest::newRow("empty and space lines") << QString() << QStringLiteral("a\n\n   \nb\n\nc") << countCaption(3);
    QTest::newRow("tab-only line counts") << QString() << QStringLiteral("a\n\t\nb") << countCaption(3);
    QTest::newRow("full-width space counts") << QString() << QStringLiteral("a\n\u3000") << countCaption(2);
    // 40000 lies past 32767, the largest signed 16-bit count, and must still be shown in full.
    QTest::newRow("beyond 16 bits") << QString() << QStringLiteral("a\n").repeated(40000) << countCaption(40000);
    // A text with no address leaves the caption of the list before, here 2.
    QTest::newRow("only line breaks keep the caption") << QStringLiteral("a,b") << QStringLiteral("\n\n \n") << countCaption(2);
    QTest::newRow("only commas keep the welcome") << QString() << QStringLiteral(",，,") << u' ' + Welcome;
    // Only ASCII spaces bring back the welcome, and without its leading space.
    QTest::newRow("spaces restore the welcome") << QStringLiteral("a") << QStringLiteral("   ") << Welcome;
    QTest::newRow("emptied list restores the welcome") << QStringLiteral("a") << QString() << Welcome;
}

void TestMainWindow::counter()
{
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    // Empty rows start from the fresh window, which still has the welcome caption.
    if (!before.isEmpty())
        pasteList(before);
    pasteList(text);
    QCOMPARE(status(), caption);
}

void TestMainWindow::typedLines()
{
    QTest::keyClicks(list(), QStringLiteral("a.com"));
    QCOMPARE(status(), countCaption(1));
    QTest::keyClick(list(), Qt::Key_Return);
    QTest::keyClicks(list(), QStringLiteral("b.com"));
    // Shift+Return must give the same CR LF in listText as Return.
    QTest::keyClick(list(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(list(), QStringLiteral("c.com"));
    QCOMPARE(m_window->listText(), QStringLiteral("a.com\r\nb.com\r\nc.com"));
    QCOMPARE(status(), countCaption(3));

    // Six backspaces take "c.com" and the break before it, which is one character in the box.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(list(), Qt::Key_Backspace);
    QCOMPARE(m_window->listText(), QStringLiteral("a.com\r\nb.com"));
    QCOMPARE(status(), countCaption(2));
    // Undo grouping decides what comes back, so after undo the test only checks the CR LF mirror
    // and a recount.
    list()->undo();
    QCOMPARE(m_window->listText(), list()->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
    QCOMPARE(status(), countCaption(countedAsWritten(m_window->listText())));
}

void TestMainWindow::setListTextShowsLineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("listText");
    // Every break form is shown as LF in the box and given back as CR LF.
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb\r\n") << QStringLiteral("a\nb\n") << QStringLiteral("a\r\nb\r\n");
    QTest::newRow("LF alone") << QStringLiteral("a\nb") << QStringLiteral("a\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("CR alone") << QStringLiteral("a\rb") << QStringLiteral("a\nb") << QStringLiteral("a\r\nb");
    // A leading marker passes through untouched, only its break converted.
    QTest::newRow("head marker") << QStringLiteral("v@o@r@d@a@b\r\nc") << QStringLiteral("v@o@r@d@a@b\nc")
                                 << QStringLiteral("v@o@r@d@a@b\r\nc");
}

void TestMainWindow::setListTextShowsLineBreaks()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, listText);
    // An old list first, so setListText replaces text and the counter must change.
    pasteList(QStringLiteral("old\nlist"));
    m_window->setListText(text);
    QCOMPARE(list()->toPlainText(), shown);
    QCOMPARE(m_window->listText(), listText);
    // The counter has run before setListText returned.
    QCOMPARE(status(), countCaption(countedAsWritten(listText)));
}

// Edits of every origin, against the counter run over the whole text.
void TestMainWindow::randomEditsMatchTheFullCounter()
{
    // Separators, blanks, CR LF and U+3000 are mixed so that every counter case comes up.
    const QStringList alphabet = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" "), QStringLiteral("\t"),
                                  QStringLiteral(","), QStringLiteral("，"), QStringLiteral("\r\n"),
                                  QStringLiteral("\u3000")};
    // The fixed seed makes the 3000 steps the same on every run.
    QRandomGenerator random(2024);
    const auto randomText = [&](int maxLength) {
        QString text;
        // Draws 0 to maxLength pieces; a CR LF piece adds two units.
        for (int n = random.bounded(maxLength + 1); n > 0; --n)
            text += alphabet[random.bounded(int(alphabet.size()))];
        return text;
    };

    // The expected caption is kept as a model; it moves only when the list text changes.
    QString caption = status();
    for (int step = 0; step < 3000; ++step) {
        const QString before = m_window->listText();
        QString shownBefore = before;
        switch (random.bounded(5)) {
        case 0: { // the batch or Command1: a new text, mostly close to the old one
            QString text = before;
            const qsizetype at = random.bounded(int(text.size()) + 1);
            // Replaces 0 to 8 units at a random place; with size 3 and at 1, bounded(3) removes 0
            // to 2.
            text.replace(at, random.bounded(int(std::min<qsizetype>(text.size() - at, 8)) + 1), randomText(8));
            // One time in ten the new text is unrelated to the old.
            m_window->setListText(random.bounded(10) == 0 ? randomText(30) : text);
            break;
        }
        case 1: { // typing or pasting at some place of the box
            QTextCursor cursor(list()->document());
            // characterCount includes the final paragraph separator, which no cursor position lies
            // beyond.
            const int end = list()->document()->characterCount() - 1;
            cursor.setPosition(random.bounded(end + 1));
            cursor.setPosition(random.bounded(end + 1), QTextCursor::KeepAnchor);
            cursor.insertText(randomText(5));
            break;
        }
        case 2:
            list()->undo();
            break;
        case 3: // the editor's own reset: it empties the box, then fills it
            if (random.bounded(20) == 0) {
                list()->setPlainText(randomText(10));
                // setPlainText first empties the box, so a non-empty list passes through empty and
                // the welcome shows; clearing shownBefore makes the fill count as a change from
                // empty.
                if (!before.isEmpty()) {
                    caption = Welcome;
                    shownBefore.clear();
                }
            }
            break;
        default:
            // Emptying only lists over 60 units lets the text grow between resets.
            if (before.size() > 60)
                pasteList(QString());
            break;
        }

        const QString after = m_window->listText();
        // After every kind of edit, listText must be the box text with LF turned into CR LF.
        QCOMPARE(after, list()->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
        if (after != shownBefore) {
            // Only ASCII spaces are removed here, so tabs and U+3000 keep the text from counting
            // as blank; a zero count, as from commas alone, keeps the old caption.
            if (QString(after).remove(u' ').isEmpty())
                caption = Welcome;
            else if (const qsizetype count = countedAsWritten(after))
                caption = countCaption(count);
        }
        QCOMPARE(status(), caption);
    }
}

void TestMainWindow::check1SwitchesChar()
{
    auto *check1 = control<QCheckBox>("Check1");
    auto *charset = control<QLineEdit>("Char");
    // The click lands 8 pixels in, on the box part of the control.
    QTest::mouseClick(check1, Qt::LeftButton, {}, QPoint(8, check1->height() / 2));
    QVERIFY(check1->isChecked());
    QVERIFY(charset->isEnabled());
    QVERIFY(m_window->manualCharset());

    charset->selectAll();
    QTest::keyClicks(charset, QStringLiteral("utf-8"));
    QTest::mouseClick(check1, Qt::LeftButton, {}, QPoint(8, check1->height() / 2));
    QVERIFY(!charset->isEnabled());
    QVERIFY(!m_window->manualCharset());
    // Unticking keeps the typed name, and charsetName still returns it.
    QCOMPARE(charset->text(), QStringLiteral("utf-8"));
    QCOMPARE(m_window->charsetName(), QStringLiteral("utf-8"));
}

void TestMainWindow::helpMessage()
{
    QTest::mouseClick(control<QPushButton>("help"), Qt::LeftButton);
    const QString expected = QStringLiteral(
        "软件功能：批量获取网址的标题、关键词、描述信息，帮助管理员快速发现问题网站。\r\n"
        "                   当然，也可以用来做为SEO工具，需要怎么用，就看您的需要了！\r\n"
        "\r\n"
        "使用方法：请在文本框内输入您要查询的网址，选择相应的查询即可，每个URL超时时间为10秒，生成txt文件在当前目录！\r\n"
        "\r\n"
        "查询结果窗口列出每个网址及其问题，关掉后按Ctrl+R可以再打开。\r\n"
        "\r\n"
        "软件来自：Vorda（http://www.vorda.example/），个人网站：blog.example.org");
    QCOMPARE(m_desktop->messages, QStringList{expected});
    // The second line is indented by 19 spaces; the check holds that indent.
    QCOMPARE(expected.split(QStringLiteral("\r\n"))[1].indexOf(u'当'), 19);

    // The time limit is the one in force.
    m_window->engine().setFetchTimeout(std::chrono::seconds(25));
    QTest::mouseClick(control<QPushButton>("help"), Qt::LeftButton);
    QVERIFY2(m_desktop->messages.last().contains(u"每个URL超时时间为25秒"), qPrintable(m_desktop->messages.last()));
}

void TestMainWindow::enterPressesTheFocusedButton()
{
    QPushButton *help = control<QPushButton>("help");
    help->setFocus();
    // Return and the keypad Enter each press the focused button once, so each adds one help
    // message.
    QTest::keyClick(help, Qt::Key_Return);
    QCOMPARE(m_desktop->messages.size(), 1);
    QTest::keyClick(help, Qt::Key_Enter);
    QCOMPARE(m_desktop->messages.size(), 2);
}

void TestMainWindow::longPastedLine_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("list");
    QTest::addColumn<qsizetype>("messages");
    QString addresses;
    // Entries like "site000000.example," are 19 characters each; about 55189 of them fill 1 MiB.
    for (int i = 0; addresses.size() < 1024 * 1024; ++i)
        addresses += QStringLiteral("site%1.example,").arg(i, 6, 10, QLatin1Char('0'));
    const QString lines = QString(addresses).replace(u',', QStringLiteral("\r\n"));
    QTest::newRow("1 MB of addresses on one line: broken at the commas") << addresses << lines << qsizetype(0);
    // With no comma the line cannot be broken, so it is refused with one message and the list
    // stays empty.
    const QString word(1024 * 1024, u'x');
    QTest::newRow("1 MB without a separator: refused") << word << QString() << qsizetype(1);
    const QString line = QStringLiteral("a.example,b.example");
    QTest::newRow("an ordinary line stays as it is") << line << line << qsizetype(0);
}

// Qt's layout of one line of megabytes took minutes: the box never takes
// such a line in, and loses no address of it.
void TestMainWindow::longPastedLine()
{
    QFETCH(QString, pasted);
    QFETCH(QString, list);
    QFETCH(qsizetype, messages);
    auto *box = control<QPlainTextEdit>("Text1");
    box->setFocus();
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    // Sizes are compared first so a failure prints two numbers instead of megabytes of text.
    QCOMPARE(m_window->listText().size(), list.size());
    QVERIFY(m_window->listText() == list);
    QCOMPARE(m_desktop->messages.size(), messages);
    if (messages)
        QVERIFY2(m_desktop->messages[0].contains(QStringLiteral("超过65536个字符")), qPrintable(m_desktop->messages[0]));
    // A block's length counts its separator, hence 64 KiB plus one.
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next())
        QVERIFY(block.length() <= 64 * 1024 + 1);
}

void TestMainWindow::hoverCursor()
{
    auto *label3 = control<QLabel>("Label3");
    QCOMPARE(control<QLabel>("Image1")->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(label3->cursor().shape(), Qt::PointingHandCursor);

    QTest::keyClicks(list(), QStringLiteral("a.com"));
    // With a count caption Label3 sets no cursor of its own and shows the window's arrow.
    QVERIFY(!label3->testAttribute(Qt::WA_SetCursor)); // the window's arrow
    QCOMPARE(label3->cursor().shape(), Qt::ArrowCursor);

    // A status naming the vendor site gets the hand again; one that only says VORDA does not.
    m_window->setStatus(QStringLiteral("共1个，正查第1个URL，URL：www.vorda.example，请稍等……"));
    QCOMPARE(label3->cursor().shape(), Qt::PointingHandCursor);
    m_window->setStatus(QStringLiteral("VORDA"));
    QCOMPARE(label3->cursor().shape(), Qt::ArrowCursor);

    // Emptying the list restores the welcome and, with it, the hand.
    pasteList(QString());
    QCOMPARE(label3->cursor().shape(), Qt::PointingHandCursor);
}

void TestMainWindow::vendorLink_data()
{
    QTest::addColumn<bool>("canOpen");
    QTest::newRow("opened") << true;
    QTest::newRow("desktop fails") << false;
}

void TestMainWindow::vendorLink()
{
    QFETCH(bool, canOpen);
    m_desktop->canOpen = canOpen;
    pasteList(QStringLiteral("a.com"));
    QTest::mouseClick(control<QLabel>("Image1"), Qt::LeftButton);
    // The same URL is opened whether or not the desktop succeeds, no message is shown either way,
    // and the list and caption stay as they were.
    QCOMPARE(m_desktop->opened, QList<QUrl>{QUrl(QStringLiteral("http://www.vorda.example/?ads=70041"))});
    QVERIFY(m_desktop->messages.isEmpty());
    QCOMPARE(status(), countCaption(1));
    QCOMPARE(m_window->listText(), QStringLiteral("a.com"));
}

void TestMainWindow::resultFileOpening_data()
{
    QTest::addColumn<bool>("canOpen");
    QTest::newRow("opened") << true;
    QTest::newRow("desktop fails") << false;
}

void TestMainWindow::resultFileOpening()
{
    QFETCH(bool, canOpen);
    m_desktop->canOpen = canOpen;
    // Brackets, an ampersand, angle brackets and non-ASCII text must reach the file URL unchanged.
    const QString name = QStringLiteral("查询结果(2026-12-12) & <b>.txt");
    const QString path = QDir::current().absoluteFilePath(name);
    // A bare name is resolved against the current directory.
    m_window->openResultFile(name);
    QCOMPARE(m_desktop->opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    if (canOpen) {
        QVERIFY(m_desktop->messages.isEmpty());
    } else {
        QCOMPARE(m_desktop->messages.size(), 1);
        // When opening fails, the message names the full path.
        QVERIFY2(m_desktop->messages[0].contains(path), qPrintable(m_desktop->messages[0]));
    }
}

void TestMainWindow::textsStayPlain()
{
    // Markup in the status must be shown literally, not rendered.
    const QString marked = QStringLiteral("共1个，正查第1个URL，URL：<b>a&amp;b</b>.com，请稍等……");
    m_window->setStatus(marked);
    auto *label3 = control<QLabel>("Label3");
    QCOMPARE(label3->textFormat(), Qt::PlainText);
    QCOMPARE(label3->text(), marked);

    // The test owns the returned box and deletes it at the end of the scope.
    std::unique_ptr<QMessageBox> box(newMessageBox(m_window.get(), marked));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->text(), marked);
    QCOMPARE(box->windowTitle(), QStringLiteral("Mirelo"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->buttons().size(), 1);
}

void TestMainWindow::localSites_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("messages");

    const QString old = QStringLiteral("old.example\r\nb.example");
    QTest::newRow("names in front of the list")
            << QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")} << QString()
            << QStringLiteral("a.example\r\nb.example\r\nold.example\r\nb.example") << QStringList();
    QTest::newRow("no web server") << QStringList() << QString() << old << QStringList();
    // A reader error leaves the list as it was and is shown once, behind a prefix.
    QTest::newRow("configuration unreadable")
            << QStringList() << QStringLiteral("/etc/nginx/nginx.conf:3: unclosed quote") << old
            << QStringList{QStringLiteral("无法读取本机网站配置：/etc/nginx/nginx.conf:3: unclosed quote")};
}

void TestMainWindow::localSites()
{
    QFETCH(QStringList, names);
    QFETCH(QString, error);
    QFETCH(QString, expected);
    QFETCH(QStringList, messages);

    int reads = 0;
    // The counter shows the click reads the source exactly once.
    m_window->setLocalSitesSource([&] {
        ++reads;
        return LocalSites{names, error};
    });
    m_window->setListText(QStringLiteral("old.example\r\nb.example"));
    QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);

    QCOMPARE(reads, 1);
    QCOMPARE(m_desktop->messages, messages);
    QCOMPARE(m_window->listText(), expected);
    // The box shows LF where listText has CR LF.
    QCOMPARE(list()->toPlainText(), QString(expected).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TestMainWindow::settings_data()
{
    QTest::addColumn<QByteArray>("ini");
    // The settings path changes on every run, so messages hold a placeholder that is replaced at
    // comparison.
    QTest::addColumn<QString>("message"); // @FILE@: the settings file; empty: none shown
    QTest::addColumn<QByteArray>("userAgent");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("jobs");

    // The file gives the timeout in seconds: 4 becomes 4000 ms.
    QTest::newRow("good values") << QByteArray("user_agent = Agent/7\ntimeout = 4\nretries = 2\njobs = 3\n") << QString()
                                 << QByteArray("Agent/7") << 4000 << 2 << 3;
    QTest::newRow("bad values keep their defaults")
            << QByteArray("user_agent = Agent/7\ntimeout = abc\nretries = lots\njobs = 3\n")
            << QStringLiteral("以下设置无法使用，已改用默认值：\n\n"
                              "@FILE@:2: timeout = \"abc\"：不是 1 到 600 之间的秒数\n\n"
                              "@FILE@:3: retries = \"lots\"：不是 0 到 10 之间的整数")
            << QByteArray("Agent/7") << 10000 << 0 << 3;
}

// The window reads the settings file once at start; a bad value is shown
// in one message and its default used.
void TestMainWindow::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, message);
    QFETCH(QByteArray, userAgent);
    QFETCH(int, timeoutMs);
    QFETCH(int, retries);
    QFETCH(int, jobs);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mirelo.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size());
    file.close();

    // Everything read from the file, problems included, reaches the window in one call, which
    // shows at most one message.
    m_window->useSettings(readSettingsFile(path));
    QCOMPARE(m_desktop->messages,
             message.isEmpty() ? QStringList() : QStringList{message.replace(QStringLiteral("@FILE@"), path)});
    // The engine's fetch request must carry the values that were read.
    const FetchRequest &request = m_window->engine().fetchRequest();
    QCOMPARE(request.userAgent, userAgent);
    QCOMPARE(request.timeout.count(), timeoutMs);
    QCOMPARE(request.retries, retries);
    QCOMPARE(m_window->engine().fetchLimits().jobs, jobs);
}

// QTEST_MAIN makes a QApplication, which the widgets need.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
