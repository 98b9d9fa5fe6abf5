/*
 * Runs whole batches through BatchEngine against the local test server and a FakeHost window,
 * checking both result-file layouts, page decoding, how the list box is split and emptied entry by
 * entry, and the refusals, stop, unwritable file and withdrawn entry. init runs the fixture's
 * setUpBatch before each slot and cleanup runs tearDownBatch after it. Data-driven slots keep
 * their expectations in _data rows and swap in real server addresses before comparing. Most slots
 * end by reading today's result file, byte for byte or by the addresses written into it.
 */
#include "batchtesting.h"
#include "batchfixture.h"
#include "batchengine.h"
#include "batchtext.h"
#include "charset.h"
#include "testserver.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using namespace mirelo;
using namespace mirelo::test;
using mirelo::test::Route;
using mirelo::test::TestHttpServer;

// Private inheritance lets the slots use the fixture's members, such as m_engine, m_server,
// m_host, m_dir and m_outputDirectory, directly.
class TestBatchEngine final : public QObject, private BatchFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resultFileLayouts_data();
    void resultFileLayouts();
    void charsets_data();
    void charsets();
    void listHandling_data();
    void listHandling();
    void listEditedDuringBatch();
    void emptyList_data();
    void emptyList();
    void getKeyFirstCharacter_data();
    void getKeyFirstCharacter();
    void stopMidList_data();
    void stopMidList();
    void appendingKeepsOneByteOrderMark_data();
    void appendingKeepsOneByteOrderMark();
    void settingsReadAtEachTurn();
    void unwritableResultFile_data();
    void unwritableResultFile();
    void withdrawnEntry();

private:
    // Runs a batch to its end; false when it did not start.
    bool run(QueryCommand command, int maxInFlight = 16);
};

void TestBatchEngine::init()
{
    // A failed setUpBatch fails the test here, so no slot body runs on a batch that was not set
    // up.
    QVERIFY(setUpBatch());
}

void TestBatchEngine::cleanup()
{
    tearDownBatch();
}

bool TestBatchEngine::run(QueryCommand command, int maxInFlight)
{
    // The in-flight cap is set before each run, so a row can compare one fetch at a time with the
    // default of 16; the result is whatever the fixture's runBatch reports.
    m_engine->setMaxInFlight(maxInFlight);
    return runBatch(command);
}

// Block rows give each entry a 网址 line, one labelled line per queried field and two blank lines.
// Tab rows start with a byte order mark and hold one line per entry, with fields separated by
// tabs. Keywords and description keep two leading spaces; the title has none.
void TestBatchEngine::resultFileLayouts_data()
{
    QTest::addColumn<QueryCommand>("command");
    QTest::addColumn<bool>("xls");
    QTest::addColumn<QString>("expected"); // %1 the page, %2 the failing address

    // The failing entry gets the same failure text in every field the command asks for, in place
    // of the page's values.
    QTest::newRow("title, blocks") << QueryCommand::Title << false
                                   << u"网址:%1\r\n标题:my shop\r\n\r\n\r\n网址:%2\r\n标题:超时\r\n\r\n\r\n"_s;
    QTest::newRow("keywords, blocks") << QueryCommand::Keywords << false
                                      << u"网址:%1\r\n关键词:  shoes, bags\r\n\r\n\r\n网址:%2\r\n关键词:超时\r\n\r\n\r\n"_s;
    QTest::newRow("description, blocks") << QueryCommand::Description << false
                                         << u"网址:%1\r\n描述:  cheap shoes\r\n\r\n\r\n网址:%2\r\n描述:超时\r\n\r\n\r\n"_s;
    QTest::newRow("all, blocks") << QueryCommand::All << false
                                 << u"网址:%1\r\n标题:my shop\r\n关键词:  shoes, bags\r\n描述:  cheap shoes\r\n\r\n\r\n"
                                    u"网址:%2\r\n标题:超时\r\n关键词:超时\r\n描述:超时\r\n\r\n\r\n"_s;
    // U+FEFF becomes the three bytes EF BB BF once the expected text is encoded with toUtf8 at the
    // comparison.
    QTest::newRow("title, tabs") << QueryCommand::Title << true << u"\uFEFF%1\tmy shop\r\n%2\t超时\r\n"_s;
    QTest::newRow("keywords, tabs") << QueryCommand::Keywords << true << u"\uFEFF%1\t  shoes, bags\r\n%2\t超时\r\n"_s;
    QTest::newRow("description, tabs") << QueryCommand::Description << true
                                       << u"\uFEFF%1\t  cheap shoes\r\n%2\t超时\r\n"_s;
    QTest::newRow("all, tabs") << QueryCommand::All << true
                               << u"\uFEFF%1\tmy shop\t  shoes, bags\t  cheap shoes\r\n%2\t超时\t超时\t超时\r\n"_s;
}

void TestBatchEngine::resultFileLayouts()
{
    QFETCH(QueryCommand, command);
    QFETCH(bool, xls);
    QFETCH(QString, expected);

    m_server->setPage(u"/shop"_s, ShopPage);
    const QString failing = u"http://127.0.0.1:%1/gone"_s.arg(closedPort());
    m_host->list = typed(u"/shop"_s) + u"\r\n"_s + failing;
    m_host->xls = xls;
    QVERIFY(run(command));

    // readAll returns raw bytes, so this also checks the encoding: UTF-8 text and, in tab rows,
    // the leading mark.
    QCOMPARE(readAll(todaysFile(m_dir->path(), xls)), expected.arg(at(u"/shop"_s), failing).toUtf8());
    QCOMPARE(m_engine->lastOutcome(), BatchOutcome::Finished);
    // Entries leave the list box as their turns come, so a finished batch leaves it empty.
    QCOMPARE(m_host->list, QString());
    QCOMPARE(m_host->messages.size(), 1);
    // Only one message is shown, the completion notice; the failing entry adds none of its own.
    QVERIFY(m_host->messages.first().startsWith(u"分析完成，耗时："_s));
    // The finished file is opened unless it is the tab-separated one.
    QCOMPARE(m_host->opened, xls ? QStringList() : QStringList{todaysFile(m_dir->path(), false)});
}

// Each row pairs a way the page declares its charset (http-equiv meta, meta charset, Content-Type
// header or nothing) with the host's manual choice, and gives the title expected after decoding.
void TestBatchEngine::charsets_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("title");

    const QByteArray gbkTitle = QByteArray::fromHex("d6d0cec4b1eacce2"); // 中文标题
    const QByteArray big5Title = QByteArray::fromHex("c163c5e9bcd0c344"); // 繁體標題
    const QByteArray utf8Title = "中文标题";
    auto page = [](const QByteArray &head, const QByteArray &title) -> QByteArray {
        return "<html><head>" + head + "<title>" + title + "</title></head><body></body></html>";
    };
    // %1 is swapped with QByteArray::replace on a copy of the pattern, so every row starts from
    // the same placeholder.
    const QByteArray equiv = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=%1\">";

    QTest::newRow("gbk, http-equiv") << page(QByteArray(equiv).replace("%1", "gbk"), gbkTitle) << QByteArray("text/html")
                                     << false << QString() << u"中文标题"_s;
    // With no declaration and no manual choice, the row expects the gb2312 fallback to read the
    // GBK title correctly.
    QTest::newRow("gbk, default gb2312") << page("", gbkTitle) << QByteArray("text/html") << false << QString()
                                         << u"中文标题"_s;
    QTest::newRow("utf-8, http-equiv") << page(QByteArray(equiv).replace("%1", "UTF-8"), utf8Title)
                                       << QByteArray("text/html") << false << QString() << u"中文标题"_s;
    QTest::newRow("utf-8, meta charset") << page("<meta charset=utf-8>", utf8Title) << QByteArray("text/html") << false
                                         << QString() << u"中文标题"_s;
    QTest::newRow("utf-8, header only") << page("", utf8Title) << QByteArray("text/html; charset=utf-8") << false
                                        << QString() << u"中文标题"_s;
    QTest::newRow("big5, http-equiv") << page(QByteArray(equiv).replace("%1", "big5"), big5Title)
                                      << QByteArray("text/html") << false << QString() << u"繁體標題"_s;
    QTest::newRow("big5, meta charset") << page("<meta charset=big5>", big5Title) << QByteArray("text/html") << false
                                        << QString() << u"繁體標題"_s;
    QTest::newRow("big5, header only") << page("", big5Title) << QByteArray("text/html; charset=big5") << false
                                       << QString() << u"繁體標題"_s;
    // A manual choice is expected to win over the page's own utf-8 declaration.
    QTest::newRow("manual big5 over a wrong declaration")
        << page(QByteArray(equiv).replace("%1", "utf-8"), big5Title) << QByteArray("text/html") << true << u"big5"_s
        << u"繁體標題"_s;
    // A manual name of only spaces counts as gb2312, so the GBK title decodes despite the utf-8
    // declaration.
    QTest::newRow("manual blank means gb2312") << page(QByteArray(equiv).replace("%1", "utf-8"), gbkTitle)
                                               << QByteArray("text/html") << true << u"  "_s << u"中文标题"_s;
}

void TestBatchEngine::charsets()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, manual);
    QFETCH(QString, charset);
    QFETCH(QString, title);

    m_server->setPage(u"/p"_s, body, contentType);
    m_host->list = at(u"/p"_s);
    m_host->manual = manual;
    m_host->charset = charset;
    QVERIFY(run(QueryCommand::Title));
    // The file is decoded as UTF-8 before comparing, so a title read with the wrong charset shows
    // up as different characters.
    QCOMPARE(QString::fromUtf8(readAll(todaysFile(m_dir->path(), false))),
             u"网址:"_s + at(u"/p"_s) + u"\r\n标题:"_s + title + u"\r\n\r\n\r\n"_s);
}

void TestBatchEngine::listHandling_data()
{
    // In the lists, A and B stand for two pages of the test server, written
    // without a scheme; the expected texts use the same names.
    QTest::addColumn<QueryCommand>("command");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("listTexts"); // what the box shows, entry by entry
    QTest::addColumn<QStringList>("captions"); // the progress captions; the final one is checked apart
    QTest::addColumn<QStringList>("addresses"); // as written to the result file
    QTest::addColumn<int>("total");

    // In every row the marked text is the one set just before the final empty text.
    const QString m = HeadMarker;
    // A comma separates entries like a line break, so A,B gives two entries, each with a progress
    // caption and a written address.
    QTest::newRow("comma, no final break") << QueryCommand::Title << u"A,B"_s << QStringList{u"B"_s, m + u"B"_s, u""_s}
                                           << QStringList{u"共2个，正查第1个URL，URL：A，请稍等……"_s,
                                                          u"共2个，正查第2个URL，URL：B，请稍等……"_s}
                                           << QStringList{u"http://A"_s, u"http://B"_s} << 2;
    // The trailing break leaves an empty third entry, so the total is 3 while only two addresses
    // are written.
    QTest::newRow("final break") << QueryCommand::All << u"A\r\nB\r\n"_s
                                 << QStringList{u"B\r\n"_s, u""_s, m, u""_s}
                                 << QStringList{u"共3个，正查第1个URL，URL：A，请稍等……"_s,
                                                u"共3个，正查第2个URL，URL：B，请稍等……"_s}
                                 << QStringList{u"http://A"_s, u"http://B"_s} << 3;
    // The list splits into five entries: two spaces, empty, A, one space, and the empty one after
    // the last break. Only A gets a caption and a written address, yet the final caption counts
    // all five.
    QTest::newRow("blank entries count") << QueryCommand::Description << u"  \r\n,A, \r\n"_s
                                         << QStringList{u"\r\nA\r\n \r\n"_s, u"A\r\n \r\n"_s, u" \r\n"_s, u""_s, m, u""_s}
                                         << QStringList{u"共5个，正查第3个URL，URL：A，请稍等……"_s}
                                         << QStringList{u"http://A"_s} << 5;
    // Four empty entries: nothing is fetched or written and no progress caption appears, but the
    // final caption still reports 4.
    QTest::newRow("only blanks, not yielding") << QueryCommand::Keywords << u",\r\n,"_s
                                               << QStringList{u"\r\n\r\n"_s, u"\r\n"_s, u""_s, m, u""_s}
                                               << QStringList{} << QStringList{} << 4;
    QTest::newRow("spaces around entries") << QueryCommand::Title << u" A ,B  "_s
                                           << QStringList{u"B  "_s, m + u"B  "_s, u""_s}
                                           << QStringList{u"共2个，正查第1个URL，URL： A ，请稍等……"_s,
                                                          u"共2个，正查第2个URL，URL：B  ，请稍等……"_s}
                                           << QStringList{u"http://A"_s, u"http://B"_s} << 2;
    // An entry that already starts with a scheme, in any letter case, is written as typed, with no
    // second prefix.
    QTest::newRow("schemes in any case") << QueryCommand::Title << u"HTTP://A\r\nhttp://B"_s
                                         << QStringList{u"http://B"_s, m + u"http://B"_s, u""_s}
                                         << QStringList{u"共2个，正查第1个URL，URL：HTTP://A，请稍等……"_s,
                                                        u"共2个，正查第2个URL，URL：http://B，请稍等……"_s}
                                         << QStringList{u"HTTP://A"_s, u"http://B"_s} << 2;
    // U+FF0C, the full-width comma, splits entries just as an ASCII comma does.
    QTest::newRow("full-width comma") << QueryCommand::Title << u"A\uFF0CB"_s << QStringList{u"B"_s, m + u"B"_s, u""_s}
                                      << QStringList{u"共2个，正查第1个URL，URL：A，请稍等……"_s,
                                                     u"共2个，正查第2个URL，URL：B，请稍等……"_s}
                                      << QStringList{u"http://A"_s, u"http://B"_s} << 2;
    // Duplicates are kept: A is queried and written twice, and the mixed commas give four entries,
    // counting the empty one after the final break.
    QTest::newRow("both kinds of comma") << QueryCommand::All << u"A\uFF0CB,A\r\n"_s
                                         << QStringList{u"B\r\nA\r\n"_s, u"A\r\n"_s, u""_s, m, u""_s}
                                         << QStringList{u"共4个，正查第1个URL，URL：A，请稍等……"_s,
                                                        u"共4个，正查第2个URL，URL：B，请稍等……"_s,
                                                        u"共4个，正查第3个URL，URL：A，请稍等……"_s}
                                         << QStringList{u"http://A"_s, u"http://B"_s, u"http://A"_s} << 4;
    QTest::newRow("http:// further in") << QueryCommand::Title << u"A?u=http://x"_s << QStringList{m + u"A?u=http://x"_s, u""_s}
                                        << QStringList{u"共1个，正查第1个URL，URL：A?u=http://x，请稍等……"_s}
                                        << QStringList{u"http://A?u=http://x"_s} << 1;
}

void TestBatchEngine::listHandling()
{
    QFETCH(QueryCommand, command);
    QFETCH(QString, list);
    QFETCH(QStringList, listTexts);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, addresses);
    QFETCH(int, total);

    m_server->setPage(u"/a"_s, ShopPage);
    m_server->setPage(u"/b"_s, ShopPage);
    // Replacement goes by capital letter, so the expected texts must hold no other A or B; the URL
    // and HTTP in the captions contain neither.
    const auto place = [this](QString text) {
        return text.replace(u"A"_s, typed(u"/a"_s)).replace(u"B"_s, typed(u"/b"_s));
    };
    for (QString &text : listTexts)
        text = place(text);
    for (QString &caption : captions)
        caption = place(caption);
    for (QString &address : addresses)
        address = place(address);

    m_host->list = place(list);
    QVERIFY(run(command));

    QCOMPARE(m_host->listTexts, listTexts);
    QVERIFY(!m_host->captions.isEmpty());
    // The final caption carries a measured time, so it is taken off and checked by its prefix and
    // its 秒 suffix. The other captions must match the row exactly.
    const QString final = m_host->captions.takeLast();
    QVERIFY2(final.startsWith(u"共查询完%1个域名，耗时："_s.arg(total)) && final.endsWith(u"秒"_s), qPrintable(final));
    QCOMPARE(m_host->captions, captions);
    // The completion message repeats the final caption's time, which is everything after its first
    // full-width colon.
    QCOMPARE(m_host->messages, QStringList{u"分析完成，耗时："_s + final.mid(final.indexOf(u'：') + 1)});
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), addresses);
}

void TestBatchEngine::listEditedDuringBatch()
{
    // The entries stay those split at the start; only the head removal sees
    // what the user typed meanwhile.
    for (const QString &path : {u"/a"_s, u"/b"_s, u"/c"_s})
        m_server->setPage(path, ShopPage);
    const QString a = typed(u"/a"_s), b = typed(u"/b"_s), c = typed(u"/c"_s);
    m_host->list = a + u"\r\n"_s + b + u"\r\n"_s + c;
    // The edits land between removals. The first turns the head into x, so b's removal leaves the
    // text whole with the marker in front. The second puts the marker before c, and c's removal
    // leaves the marker alone.
    m_host->onListSet = [&](FakeHost &host) {
        if (host.listTexts.size() == 1)
            host.list = u"x\r\n"_s + b + u"\r\n"_s + c; // b no longer at the head
        else if (host.listTexts.size() == 2)
            host.list = HeadMarker + c + u"\r\n"_s; // the marker typed back in front of c
    };
    QVERIFY(run(QueryCommand::Title));

    QCOMPARE(m_host->listTexts, (QStringList{b + u"\r\n"_s + c, HeadMarker + u"x\r\n"_s + b + u"\r\n"_s + c,
                                             HeadMarker, QString()}));
    // All three are still fetched and written, because the edits change only the list box, not the
    // entries split at the start.
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), (QStringList{at(u"/a"_s), at(u"/b"_s), at(u"/c"_s)}));
}

void TestBatchEngine::emptyList_data()
{
    QTest::addColumn<QString>("list");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << u"   "_s;
}

void TestBatchEngine::emptyList()
{
    QFETCH(QString, list);
    m_host->list = list;
    m_engine->requestStop(); // a stop clicked while no batch runs

    // An empty or blank list refuses to start; the only effects are one prompt message and the
    // EmptyList outcome.
    QVERIFY(!startBatch(QueryCommand::All));
    QCOMPARE(m_host->messages, QStringList{u"请输入要查询的URL"_s});
    QCOMPARE(m_engine->lastOutcome(), BatchOutcome::EmptyList);
    QVERIFY(m_host->listTexts.isEmpty());
    QVERIFY(m_host->captions.isEmpty());
    QVERIFY(m_engine->stopRequested()); // nothing else changes
    // No result file is created for an empty list, unlike the refused first character below, which
    // creates an empty one.
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void TestBatchEngine::getKeyFirstCharacter_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("refused");
    QTest::newRow("chinese") << u"中"_s << true;
    QTest::newRow("full-width comma") << u"，"_s << true;
    QTest::newRow("leading space") << u" "_s << false;
    QTest::newRow("ascii, chinese further in") << u"h"_s << false;
}

void TestBatchEngine::getKeyFirstCharacter()
{
    QFETCH(QString, first);
    QFETCH(bool, refused);

    // The page's path is Chinese too, so only the first character decides.
    m_server->setPage(u"/%E4%B8%AD"_s, ShopPage);
    const QString page = at(u"/中"_s);
    // In the ascii row the list is just the page's address, whose first character is h. The other
    // rows put the character on a line of its own before it.
    const QString list = first == u"h" ? page : first + u"\r\n"_s + page;
    m_host->list = list;

    if (!refused) {
        QVERIFY(run(QueryCommand::Keywords));
        QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)).size(), 1);
        return;
    }
    // A refused start still creates today's file, empty, but leaves the list untouched and sends
    // no request.
    QVERIFY(!startBatch(QueryCommand::Keywords));
    QCOMPARE(m_host->messages, QStringList{u"抱歉，请不要输入中文域名！"_s});
    QCOMPARE(m_engine->lastOutcome(), BatchOutcome::DoubleByteStart);
    QCOMPARE(m_host->list, list);
    QVERIFY(m_host->listTexts.isEmpty());
    QVERIFY(m_host->captions.isEmpty());
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)), QByteArray()); // created, empty
    QCOMPARE(m_server->totalRequests(), 0);
}

void TestBatchEngine::stopMidList_data()
{
    QTest::addColumn<QueryCommand>("command");
    QTest::addColumn<bool>("xls");
    QTest::addColumn<int>("maxInFlight");
    QTest::addColumn<bool>("opensFile");

    QTest::newRow("title") << QueryCommand::Title << false << 16 << false;
    QTest::newRow("keywords") << QueryCommand::Keywords << false << 16 << true;
    QTest::newRow("description") << QueryCommand::Description << false << 16 << true;
    QTest::newRow("all") << QueryCommand::All << false << 16 << true;
    QTest::newRow("all, one at a time") << QueryCommand::All << false << 1 << true;
    QTest::newRow("all, tabs") << QueryCommand::All << true << 16 << false;
}

void TestBatchEngine::stopMidList()
{
    QFETCH(QueryCommand, command);
    QFETCH(bool, xls);
    QFETCH(int, maxInFlight);
    QFETCH(bool, opensFile);

    m_server->setPage(u"/a"_s, ShopPage);
    Route held;
    held.body = ShopPage;
    held.held = true;
    m_server->setRoute(u"/b"_s, held); // stopped while this one loads
    m_server->setPage(u"/c"_s, ShopPage);
    m_server->setPage(u"/d"_s, ShopPage);
    m_host->list = typed(u"/a"_s) + u","_s + typed(u"/b"_s) + u"\r\n"_s + typed(u"/c"_s) + u"\r\n"_s + typed(u"/d"_s);
    m_host->xls = xls;
    // Progress index 1 is b's turn. b is released at the same moment as the stop is requested, so
    // its fetch completes and b is written.
    connect(m_engine.get(), &BatchEngine::progress, this, [this](qsizetype index) {
        if (index == 1) {
            m_engine->requestStop();
            m_server->release(u"/b"_s);
        }
    });
    QVERIFY(run(command, maxInFlight));

    QCOMPARE(m_engine->lastOutcome(), BatchOutcome::Stopped);
    // b was being fetched: it is written. The stop is seen at c's turn,
    // before c leaves the list: c and d stay, unqueried.
    const QString file = todaysFile(m_dir->path(), xls);
    const QString written = QString::fromUtf8(readAll(file));
    QVERIFY(written.contains(at(u"/a"_s)));
    QVERIFY(written.contains(at(u"/b"_s)));
    QVERIFY(!written.contains(at(u"/c"_s)));
    QVERIFY(!written.contains(at(u"/d"_s)));
    QCOMPARE(m_host->list, typed(u"/c"_s) + u"\r\n"_s + typed(u"/d"_s));
    QCOMPARE(m_engine->unqueriedEntries(), (QStringList{typed(u"/c"_s), typed(u"/d"_s)}));
    QCOMPARE(m_host->messages.size(), 1);
    QVERIFY(m_host->messages.first().startsWith(u"程序已经成功停止，共耗时："_s));
    // The final caption counts all four entries, even though two stay unqueried.
    QVERIFY(m_host->captions.last().startsWith(u"共查询完4个域名，耗时："_s));
    // The rows decide whether the file is opened: after a stop, neither the title row nor the tab
    // layout opens it.
    QCOMPARE(m_host->opened, opensFile ? QStringList{file} : QStringList());
    // With one fetch at a time nothing is fetched ahead, so c and d never reach the server. With
    // 16 in flight they may already have been requested.
    if (maxInFlight == 1)
        QCOMPARE(m_server->requestCount(u"/c"_s) + m_server->requestCount(u"/d"_s), 0);
}

void TestBatchEngine::appendingKeepsOneByteOrderMark_data()
{
    QTest::addColumn<bool>("xls");
    QTest::newRow("txt") << false;
    QTest::newRow("xls") << true;
}

void TestBatchEngine::appendingKeepsOneByteOrderMark()
{
    QFETCH(bool, xls);
    m_server->setPage(u"/a"_s, ShopPage);
    m_host->xls = xls;

    // A batch that writes nothing leaves a new file empty, without a mark.
    m_host->list = u",,"_s;
    QVERIFY(run(QueryCommand::Title));
    QCOMPARE(readAll(todaysFile(m_dir->path(), xls)), QByteArray());

    // Two batches append to the same day's file: the tab layout gets its mark only once, at the
    // file's start, and the block layout gets none.
    for (int batch = 0; batch < 2; ++batch) {
        m_host->list = at(u"/a"_s);
        QVERIFY(run(QueryCommand::Title));
    }
    const QByteArray line = xls ? QByteArray(at(u"/a"_s).toUtf8() + "\tmy shop\r\n")
                                : QByteArray("网址:" + at(u"/a"_s).toUtf8() + "\r\n标题:my shop\r\n\r\n\r\n");
    // EF BB BF is the UTF-8 byte order mark, expected once before both lines.
    QCOMPARE(readAll(todaysFile(m_dir->path(), xls)), (xls ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + line + line);
}

void TestBatchEngine::settingsReadAtEachTurn()
{
    // Check1, Char and Check2 count as they stand at each entry's turn, even
    // for pages that were fetched ahead before the change.
    const QByteArray big5 = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                            "<title>" + QByteArray::fromHex("c163c5e9bcd0c344") + "</title></head></html>";
    // a is held, so b and c are fetched ahead while it waits. Their Big5 title sits behind a utf-8
    // declaration, so only a manual big5 choice decodes it correctly.
    Route first;
    first.body = ShopPage;
    first.held = true;
    m_server->setRoute(u"/a"_s, first);
    m_server->setPage(u"/b"_s, big5);
    m_server->setPage(u"/c"_s, big5);
    m_host->list = at(u"/a"_s) + u"\r\n"_s + at(u"/b"_s) + u"\r\n"_s + at(u"/c"_s);
    m_host->xls = true;
    // The second text set is b's removal, so the change comes after a's tab line is written and
    // before b's turn reads the settings.
    m_host->onListSet = [](FakeHost &host) {
        if (host.listTexts.size() == 2) { // b's turn
            host.xls = false;
            host.manual = true;
            host.charset = u"big5"_s;
        }
    };
    m_engine->setMaxInFlight(16);
    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));
    // Waiting for c's request makes sure c was fetched before the change, so the test covers a
    // page fetched ahead.
    QTRY_COMPARE(m_server->requestCount(u"/c"_s), 1);
    m_server->release(u"/a"_s);
    QTRY_COMPARE(finished.count(), 1);

    const QString xlsFile = todaysFile(m_dir->path(), true);
    // Both layouts land in the xls-named file: layout and charset switch mid-batch, but the file
    // stays the one opened at the start.
    QCOMPARE(readAll(xlsFile),
             QString(u"\uFEFF"_s + at(u"/a"_s) + u"\tmy shop\r\n"_s //
                 + u"网址:"_s + at(u"/b"_s) + u"\r\n标题:繁體標題\r\n\r\n\r\n"_s //
                 + u"网址:"_s + at(u"/c"_s) + u"\r\n标题:繁體標題\r\n\r\n\r\n"_s).toUtf8());
    QVERIFY(!QFile::exists(todaysFile(m_dir->path(), false)));
    QCOMPARE(m_host->opened, QStringList{xlsFile}); // Check2 cleared at the end
}

void TestBatchEngine::unwritableResultFile_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("missing directory") << u"missing"_s;
    QTest::newRow("a directory in the file's place") << u"directory"_s;
    QTest::newRow("disk full while writing") << u"full"_s;
}

void TestBatchEngine::unwritableResultFile()
{
    QFETCH(QString, obstacle);
    // The missing row points the output at a subdirectory that is never created; the other rows
    // use the test directory.
    const QString dir = obstacle == u"missing" ? m_dir->filePath(u"missing"_s) : m_dir->path();
    const QString file = todaysFile(dir, false);
    // A directory with the result file's name makes opening that file fail.
    if (obstacle == u"directory")
        QVERIFY(QDir().mkdir(file));
    if (obstacle == u"full") {
        if (!QFile::exists(u"/dev/full"_s))
            QSKIP("no /dev/full here");
        // A symlink to /dev/full opens for writing, but every write to it fails with no space
        // left, so the failure comes mid-batch.
        QVERIFY(QFile::link(u"/dev/full"_s, file));
    }
    m_outputDirectory = dir;
    m_server->setPage(u"/a"_s, ShopPage);
    m_server->setPage(u"/b"_s, ShopPage);
    const QString list = typed(u"/a"_s) + u"\r\n"_s + typed(u"/b"_s);
    m_host->list = list;

    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    // Only the full case starts and emits finished. The other two fail at open, before any turn,
    // so no caption, no finished signal and no change to the list.
    if (obstacle == u"full") {
        // Opening works; the first entry's lines cannot be written.
        QVERIFY(startBatch(QueryCommand::All));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(m_host->list, typed(u"/b"_s)); // as it stood when the batch ended
    } else {
        QVERIFY(!startBatch(QueryCommand::All));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(m_host->list, list);
        QVERIFY(m_host->captions.isEmpty());
    }
    QCOMPARE(m_engine->lastOutcome(), BatchOutcome::FileError);
    QCOMPARE(m_host->messages.size(), 1); // no success reported
    QVERIFY2(m_host->messages.first().startsWith(u"无法写入结果文件“"_s + file + u"”："_s),
             qPrintable(m_host->messages.first()));
    QVERIFY(m_host->opened.isEmpty());
    QVERIFY(!m_engine->isRunning());
    // Nothing is in the file, so nothing counts as queried.
    QCOMPARE(m_engine->unqueriedEntries(), (QStringList{typed(u"/a"_s), typed(u"/b"_s)}));
}

// A listener that cannot keep the second entry elsewhere: its lines leave
// the result file again, the batch ends there, and that entry is the first
// of the rest.
void TestBatchEngine::withdrawnEntry()
{
    for (const QString &path : {u"/a"_s, u"/b"_s, u"/c"_s})
        m_server->setPage(path, ShopPage);
    // The empty line between b and c makes a blank entry, yet the unqueried entries list only b
    // and c.
    m_host->list = typed(u"/a"_s) + u"\r\n"_s + typed(u"/b"_s) + u"\r\n\r\n"_s + typed(u"/c"_s);
    QStringList written;
    connect(m_engine.get(), &BatchEngine::entryWritten, this, [&](const BatchEntryReport &report) {
        written.append(report.address);
        // withdrawEntry is called from inside the entryWritten handler for b, the second entry
        // written.
        if (written.size() == 2)
            m_engine->withdrawEntry();
    });
    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));
    QTRY_COMPARE(finished.count(), 1);

    QCOMPARE(m_engine->lastOutcome(), BatchOutcome::Withdrawn);
    QCOMPARE(written, (QStringList{at(u"/a"_s), at(u"/b"_s)}));
    // b's block has left the file again, so only a's block remains.
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + at(u"/a"_s) + u"\r\n标题:my shop\r\n\r\n\r\n"_s).toUtf8());
    QCOMPARE(m_engine->unqueriedEntries(), (QStringList{typed(u"/b"_s), typed(u"/c"_s)}));
    QCOMPARE(m_host->messages, QStringList{QString()}); // the listener has said why
    QVERIFY(m_host->opened.isEmpty());
}

// QTEST_GUILESS_MAIN builds a main that runs the slots without a GUI application. The .moc include
// supplies the meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestBatchEngine)
#include "test_batchengine.moc"
