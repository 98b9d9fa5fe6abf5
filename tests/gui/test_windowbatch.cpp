#include "batchtesting.h"
#include "batchtext.h"
#include "fakedesktop.h"
#include "fetchqueue.h"
#include "mainwindow.h"
#include "testserver.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace mirelo;
using mirelo::test::Route;
using mirelo::test::TestHttpServer;

namespace {

const QByteArray Page = "<html><head><title>t1</title><meta name=\"keywords\" content=\"k1\">"
                        "<meta name=\"description\" content=\"d1\"></head><body></body></html>";

struct Turn
{
    QString list;
    QString caption;
};

} // namespace

// Batches started, watched and stopped through the window's controls,
// against pages served on 127.0.0.1.
class TestWindowBatch final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void eachButtonRunsItsCommand_data();
    void eachButtonRunsItsCommand();
    void wholeBatchSeenAtEachEntry();
    void stopClickedMidBatch();
    void listAfterEachTurnFollowsTheRule();
    void queryButtonsDisabledWhileRunning();
    void windowKeepsPaintingDuringBatch();
    void manualCharsetReachesTheBatch_data();
    void manualCharsetReachesTheBatch();
    void check1TickedWhileAPageWaitsForItsTurn();
    void check2ReadAtEachStage();
    void batchNotStarted_data();
    void batchNotStarted();

private:
    template<typename Widget>
    Widget *control(const char *name) const
    {
        return test::findControl<Widget>(m_window.get(), name);
    }
    void click(const char *name) const { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
    void typeList(const QString &text) const { QTest::keyClicks(control<QPlainTextEdit>("Text1"), text); }
    QString address(const QString &path) const { return m_server.url(path).toString(); }
    QString status() const { return control<QLabel>("Label3")->text(); }
    QString resultFile() const
    {
        QFile file(m_window->engine().resultFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void waitForEnd() const { QTRY_VERIFY_WITH_TIMEOUT(!m_window->engine().isRunning(), 10000); }

    TestHttpServer m_server;
    QTemporaryDir m_output;
    std::unique_ptr<FakeDesktop> m_desktop;
    std::unique_ptr<MainWindow> m_window;
};

void TestWindowBatch::init()
{
    QVERIFY(m_server.isListening() || m_server.start());
    QVERIFY(m_output.isValid());
    m_desktop = std::make_unique<FakeDesktop>();
    m_window = std::make_unique<MainWindow>(*m_desktop);
    m_window->setOutputDirectory(m_output.path());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestWindowBatch::cleanup()
{
    m_window.reset();
    m_desktop.reset();
    for (const QString &name : QDir(m_output.path()).entryList(QDir::Files))
        QFile::remove(QDir(m_output.path()).filePath(name));
}

void TestWindowBatch::eachButtonRunsItsCommand_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("xls");
    QTest::addColumn<QString>("lines"); // the address, then the title, keywords and description
    QTest::newRow("GetTitle") << "GetTitle" << false << "网址:%1\r\n标题:%2\r\n\r\n\r\n";
    QTest::newRow("GetKey") << "GetKey" << false << "网址:%1\r\n关键词:%3\r\n\r\n\r\n";
    QTest::newRow("GetDes") << "GetDes" << false << "网址:%1\r\n描述:%4\r\n\r\n\r\n";
    QTest::newRow("GetAll") << "GetAll" << false << "网址:%1\r\n标题:%2\r\n关键词:%3\r\n描述:%4\r\n\r\n\r\n";
    QTest::newRow("GetAll, Check2 ticked") << "GetAll" << true << "%1\t%2\t%3\t%4\r\n";
}

void TestWindowBatch::eachButtonRunsItsCommand()
{
    QFETCH(QString, button);
    QFETCH(bool, xls);
    QFETCH(QString, lines);
    m_server.setPage(QStringLiteral("/page"), Page);
    typeList(address(QStringLiteral("/page")));
    if (xls)
        click("Check2");
    click(button.toLatin1().constData());
    waitForEnd();

    QVERIFY(m_window->engine().resultFilePath().endsWith(xls ? u").xls" : u").txt"));
    QString written = resultFile();
    if (written.startsWith(u'\uFEFF'))
        written.remove(0, 1);
    lines.replace(QStringLiteral("%1"), address(QStringLiteral("/page")))
        .replace(QStringLiteral("%2"), QStringLiteral("t1"))
        .replace(QStringLiteral("%3"), QStringLiteral("  k1"))
        .replace(QStringLiteral("%4"), QStringLiteral("  d1"));
    QCOMPARE(written, lines);
    // The result file is opened only for the text layout.
    QCOMPARE(m_desktop->opened.size(), xls ? 0 : 1);
}

void TestWindowBatch::wholeBatchSeenAtEachEntry()
{
    m_server.setPage(QStringLiteral("/a"), Page);
    m_server.setPage(QStringLiteral("/b"), Page);
    const QString a = address(QStringLiteral("/a"));
    const QString b = address(QStringLiteral("/b"));
    // An address holding markup is shown as typed, never rendered.
    const QString c = address(QStringLiteral("/<b>&amp;"));
    typeList(a + u',' + b);
    QTest::keyClick(control<QPlainTextEdit>("Text1"), Qt::Key_Return);
    typeList(c);

    QList<Turn> turns;
    connect(&m_window->engine(), &BatchEngine::progress, this, [&] {
        turns.append({m_window->listText(), status()});
    });
    click("GetAll");
    waitForEnd();

    const auto progress = [](int position, const QString &entry) {
        return QStringLiteral("共3个，正查第%1个URL，URL：%2，请稍等……").arg(position).arg(entry);
    };
    QCOMPARE(turns.size(), 3);
    QCOMPARE(turns[0].list, b + QStringLiteral("\r\n") + c);
    QCOMPARE(turns[0].caption, progress(1, a));
    QCOMPARE(turns[1].list, c);
    QCOMPARE(turns[1].caption, progress(2, b));
    QCOMPARE(turns[2].list, QStringLiteral("v@o@r@d@a@") + c);
    QCOMPARE(turns[2].caption, progress(3, c));
    QCOMPARE(control<QLabel>("Label3")->textFormat(), Qt::PlainText);

    QCOMPARE(m_desktop->messages.size(), 1);
    QVERIFY2(m_desktop->messages[0].startsWith(u"分析完成，耗时："), qPrintable(m_desktop->messages[0]));
    const QString seconds = m_desktop->messages[0].section(u'：', 1).chopped(1);
    QCOMPARE(status(), QStringLiteral("共查询完3个域名，耗时：") + seconds + u'秒');
    QVERIFY(control<QPlainTextEdit>("Text1")->toPlainText().isEmpty());
    QCOMPARE(m_desktop->opened, QList<QUrl>{QUrl::fromLocalFile(m_window->engine().resultFilePath())});
    QCOMPARE(resultFile().count(u"网址:"), 3);
}

void TestWindowBatch::stopClickedMidBatch()
{
    m_server.setPage(QStringLiteral("/a"), Page);
    Route held;
    held.body = Page;
    held.held = true;
    m_server.setRoute(QStringLiteral("/slow"), held);
    m_server.setPage(QStringLiteral("/c"), Page);
    m_server.setPage(QStringLiteral("/d"), Page);
    const QString a = address(QStringLiteral("/a"));
    const QString slow = address(QStringLiteral("/slow"));
    const QString c = address(QStringLiteral("/c"));
    const QString d = address(QStringLiteral("/d"));
    typeList(QStringList{a, slow, c, d}.join(u','));

    click("GetAll");
    QTRY_COMPARE(status(), QStringLiteral("共4个，正查第2个URL，URL：%1，请稍等……").arg(slow));
    // The box catches up with the list while a page keeps the batch waiting.
    QTRY_COMPARE(control<QPlainTextEdit>("Text1")->toPlainText(), c + u'\n' + d);
    click("StopGet");
    // The stop does not wait for the page that hangs.
    QVERIFY(!m_window->engine().isRunning());
    m_server.release(QStringLiteral("/slow"));

    QCOMPARE(m_desktop->messages.size(), 1);
    QVERIFY2(m_desktop->messages[0].startsWith(u"程序已经成功停止，共耗时："), qPrintable(m_desktop->messages[0]));
    // Only a was queried.
    QVERIFY2(status().startsWith(u"共查询完1个域名，耗时："), qPrintable(status()));
    // The stop came at slow's turn: slow goes back to the list, unqueried.
    QCOMPARE(m_window->listText(), slow + QStringLiteral("\r\n") + c + QStringLiteral("\r\n") + d);
    QTRY_COMPARE(control<QPlainTextEdit>("Text1")->toPlainText(), slow + u'\n' + c + u'\n' + d);
    const QString written = resultFile();
    QVERIFY(written.contains(u"网址:" + a));
    QVERIFY(!written.contains(slow));
    QVERIFY(!written.contains(c));
    QVERIFY(!written.contains(d));
    QCOMPARE(m_desktop->opened.size(), 1);
}

// Thousands of entries, separated every way the list allows, with the user
// typing at both ends while the batch runs: after every turn the box holds
// what the rule as written gives, computed here from the texts alone.
void TestWindowBatch::listAfterEachTurnFollowsTheRule()
{
    m_server.setPage(QStringLiteral("/p"), Page);
    const QStringList separators{QStringLiteral("\r\n"), QStringLiteral(","), QStringLiteral("\uFF0C"),
                                 QStringLiteral("\r\n \r\n"), QStringLiteral(",\r\n")};
    QString list;
    for (int i = 0; i < 3000; ++i) {
        if (i > 0)
            list += separators[i % separators.size()];
        list += address(QStringLiteral("/p?n=%1").arg(i));
    }
    m_window->setListText(list);
    const QStringList entries = commasToLineBreaks(list).split(QStringLiteral("\r\n"));

    QString expected = list;
    qsizetype taken = 0;
    int mismatches = 0;
    bool shownAfterKey = false;
    auto *box = control<QPlainTextEdit>("Text1");
    connect(&m_window->engine(), &BatchEngine::progress, this, [&](qsizetype index) {
        for (; taken <= index; ++taken)
            expected = withoutHeadEntry(commasToLineBreaks(expected), entries[taken]);
        if (m_window->listText() != expected && mismatches++ == 0)
            qWarning("turn %lld: the list differs from the rule", qlonglong(index));
        if (index == 1000) {
            box->moveCursor(QTextCursor::End);
            box->insertPlainText(QStringLiteral("，y")); // as an input method commits it
            expected.append(QStringLiteral("，y"));
        } else if (index == 2900) {
            // A program's edit at the head, right after an entry has left it.
            QTextCursor(box->document()).insertText(QStringLiteral("w,"));
            expected.prepend(QStringLiteral("w,"));
        } else if (index == 2950) {
            // Typed at the head: from now on no entry stands right behind the
            // marker, and each turn puts one more in front.
            box->moveCursor(QTextCursor::Start);
            QTest::keyClicks(box, QStringLiteral("x,"));
            expected.prepend(QStringLiteral("x,"));
        } else if (index == 2990) {
            // A key in the box: it sees the list as it stands.
            QTest::keyClick(box, Qt::Key_End);
            shownAfterKey = box->toPlainText().replace(u'\n', QStringLiteral("\r\n")) == expected;
        }
    });
    click("GetTitle");
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->engine().isRunning(), 120000);

    QCOMPARE(taken, entries.size());
    QCOMPARE(mismatches, 0);
    QVERIFY(shownAfterKey);
    QCOMPARE(resultFile().count(u"标题:t1"), 3000);
}

void TestWindowBatch::queryButtonsDisabledWhileRunning()
{
    Route held;
    held.body = Page;
    held.held = true;
    m_server.setRoute(QStringLiteral("/held"), held);
    typeList(address(QStringLiteral("/held")));
    const QList<QPushButton *> queries = {control<QPushButton>("GetTitle"), control<QPushButton>("GetKey"),
                                          control<QPushButton>("GetDes"), control<QPushButton>("GetAll")};

    click("GetDes");
    QVERIFY(m_window->engine().isRunning());
    for (QPushButton *query : queries)
        QVERIFY2(!query->isEnabled(), qPrintable(query->objectName()));
    QVERIFY(control<QPushButton>("StopGet")->isEnabled());
    QVERIFY(control<QPushButton>("Command1")->isEnabled());
    click("GetAll"); // refused: one batch at a time

    m_server.release(QStringLiteral("/held"));
    waitForEnd();
    for (QPushButton *query : queries)
        QVERIFY2(query->isEnabled(), qPrintable(query->objectName()));
    QCOMPARE(resultFile().count(u"网址:"), 1);
    QCOMPARE(m_server.requestCount(QStringLiteral("/held")), 1);
}

// Paints are spaced out while a batch runs, never dropped: the caption of
// the entry being fetched shows while it is fetched, the final one after.
void TestWindowBatch::windowKeepsPaintingDuringBatch()
{
    struct PaintWatcher final : QObject
    {
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted = static_cast<QLabel *>(watched)->text();
            return false;
        }
        QString painted;
    } watcher;
    m_server.setPage(QStringLiteral("/a"), Page);
    Route held;
    held.body = Page;
    held.held = true;
    m_server.setRoute(QStringLiteral("/held"), held);
    typeList(address(QStringLiteral("/a")) + u',' + address(QStringLiteral("/held")));
    control<QLabel>("Label3")->installEventFilter(&watcher);

    click("GetTitle");
    QTRY_VERIFY(status().contains(u"/held"));
    QTRY_COMPARE(watcher.painted, status());
    QVERIFY(m_window->engine().isRunning());

    m_server.release(QStringLiteral("/held"));
    waitForEnd();
    QVERIFY(status().startsWith(u"共查询完"));
    QTRY_COMPARE(watcher.painted, status());
}

void TestWindowBatch::manualCharsetReachesTheBatch_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("readable");
    QTest::newRow("Check1 ticked, utf-8 typed") << true << false;
    QTest::newRow("Check1 unticked: the page's gb2312") << false << true;
}

void TestWindowBatch::manualCharsetReachesTheBatch()
{
    QFETCH(bool, manual);
    QFETCH(bool, readable);
    // "中文标题" in GBK, declared: the typed utf-8 must override the declaration.
    m_server.setPage(QStringLiteral("/gbk"),
                     "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                     "<title>\xD6\xD0\xCE\xC4\xB1\xEA\xCC\xE2</title></head></html>");
    typeList(address(QStringLiteral("/gbk")));
    click("Check1");
    control<QLineEdit>("Char")->selectAll();
    QTest::keyClicks(control<QLineEdit>("Char"), QStringLiteral("utf-8"));
    if (!manual)
        click("Check1");
    click("GetTitle");
    waitForEnd();
    QCOMPARE(resultFile().contains(u"标题:中文标题"), readable);
}

// A page that came in ahead was read by its own gb2312; Check1 ticked with
// utf-8 before its turn has it fetched again and read as utf-8 (where only
// C4 B1 of its GBK title makes a character, ı).
void TestWindowBatch::check1TickedWhileAPageWaitsForItsTurn()
{
    Route held;
    held.body = Page;
    held.held = true;
    m_server.setRoute(QStringLiteral("/held-first"), held);
    m_server.setPage(QStringLiteral("/gbk-ahead"),
                     "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                     "<title>\xD6\xD0\xCE\xC4\xB1\xEA\xCC\xE2</title></head></html>");
    typeList(address(QStringLiteral("/held-first")) + QStringLiteral(",") + address(QStringLiteral("/gbk-ahead")));
    click("Check1");
    control<QLineEdit>("Char")->selectAll();
    QTest::keyClicks(control<QLineEdit>("Char"), QStringLiteral("utf-8"));
    click("Check1");
    click("GetTitle");
    // Only the report of the page ahead waits.
    QTRY_COMPARE(m_window->engine().fetchQueue().heldBytes(), FetchQueue::TakenAheadBytes);
    click("Check1");
    m_server.release(QStringLiteral("/held-first"));
    waitForEnd();

    QCOMPARE(m_server.requestCount(QStringLiteral("/gbk-ahead")), 2);
    QCOMPARE(resultFile(), QStringLiteral("网址:") + address(QStringLiteral("/held-first"))
                               + QStringLiteral("\r\n标题:t1\r\n\r\n\r\n网址:") + address(QStringLiteral("/gbk-ahead"))
                               + QStringLiteral("\r\n标题:\uFFFD\uFFFD\uFFFD\u0131\uFFFD\uFFFD\uFFFD\r\n\r\n\r\n"));
}

// Check2 ticked at the start names the file; cleared while the first page
// loads, it gives that entry a block of lines and opens the file at the end.
void TestWindowBatch::check2ReadAtEachStage()
{
    Route held;
    held.body = Page;
    held.held = true;
    m_server.setRoute(QStringLiteral("/held-xls"), held);
    const QString page = address(QStringLiteral("/held-xls"));
    typeList(page);
    click("Check2");
    click("GetTitle");
    QTRY_COMPARE(m_server.requestCount(QStringLiteral("/held-xls")), 1);
    click("Check2");
    m_server.release(QStringLiteral("/held-xls"));
    waitForEnd();

    const QString file = m_window->engine().resultFilePath();
    QVERIFY2(file.endsWith(u").xls"), qPrintable(file));
    // A new ".xls" file begins with a byte-order mark, whatever its lines.
    QCOMPARE(test::readAll(file),
             QString(u'\uFEFF' + QStringLiteral("网址:") + page + QStringLiteral("\r\n标题:t1\r\n\r\n\r\n")).toUtf8());
    QCOMPARE(m_desktop->opened, QList<QUrl>{QUrl::fromLocalFile(file)});
}

void TestWindowBatch::batchNotStarted_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("missingDirectory");
    QTest::addColumn<QString>("message"); // how it begins
    QTest::newRow("blank list") << QStringLiteral("   ") << "GetAll" << false << QStringLiteral("请输入要查询的URL");
    QTest::newRow("GetKey, Chinese first") << QStringLiteral("中.example") << "GetKey" << false
                                           << QStringLiteral("抱歉，请不要输入中文域名！");
    QTest::newRow("result file cannot be made") << QStringLiteral("a.example") << "GetTitle" << true
                                                << QStringLiteral("无法写入结果文件“");
}

// The reason shows once; the list, the status line and the buttons stay as
// they were, and nothing opens.
void TestWindowBatch::batchNotStarted()
{
    QFETCH(QString, list);
    QFETCH(QString, button);
    QFETCH(bool, missingDirectory);
    QFETCH(QString, message);
    if (missingDirectory)
        m_window->setOutputDirectory(m_output.filePath(QStringLiteral("missing")));
    m_window->setListText(list); // typed key by key, Chinese would need an input method
    const QString before = status();

    click(button.toLatin1().constData());

    QVERIFY(!m_window->engine().isRunning());
    QCOMPARE(m_desktop->messages.size(), 1);
    QVERIFY2(m_desktop->messages[0].startsWith(message), qPrintable(m_desktop->messages[0]));
    QCOMPARE(m_window->listText(), list);
    QCOMPARE(status(), before);
    QVERIFY(m_desktop->opened.isEmpty());
    QVERIFY(control<QPushButton>("GetTitle")->isEnabled());
}

QTEST_MAIN(TestWindowBatch)
#include "test_windowbatch.moc"
