// Pages analysed as they come in ahead of their turns: what is written, the
// charset choice changed before a page's turn, and what the queue holds.

#include "batchengine.h"
#include "batchfixture.h"
#include "batchtesting.h"
#include "fetchqueue.h"
#include "testserver.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;
using namespace mirelo::test;

namespace {

const QByteArray GbkTitle = QByteArray::fromHex("d6d0cec4b1eacce2"); // 中文标题 in GBK
const QByteArray Big5Title = QByteArray::fromHex("c163c5e9bcd0c344"); // 繁體標題 in Big5

// A page with that head and title, and a body of about padding bytes that
// ends in a hidden link to another site.
QByteArray page(const QByteArray &head, const QByteArray &title, qsizetype padding = 2000)
{
    return "<html><head>" + head + "<title>" + title + "</title>"
         + "<meta name=\"keywords\" content=\"k\"><meta name=\"description\" content=\"d\"></head><body>"
         + QByteArray(padding, 'x') + "<div style=\"display:none\"><a href=\"http://spam.example.net/\">Casino</a></div>"
         + "</body></html>";
}

QByteArray declared(const QByteArray &charset)
{
    return "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\">";
}

struct Charset final
{
    bool manual = false;
    QString name;
};

} // namespace

Q_DECLARE_METATYPE(Charset)

class TestAheadReports final : public QObject, private BatchFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageAnalysedAheadWritesWhatItsTurnWould_data();
    void pageAnalysedAheadWritesWhatItsTurnWould();
    void charsetChangedBeforeTheTurn_data();
    void charsetChangedBeforeTheTurn();
    void queueHoldsReportsNotPages();
    void lookaheadIsBoundedByEntries();
    void stopAtAnEntryAnalysedAhead();
};

void TestAheadReports::init()
{
    QVERIFY(setUpBatch());
}

void TestAheadReports::cleanup()
{
    tearDownBatch();
}

void TestAheadReports::pageAnalysedAheadWritesWhatItsTurnWould_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<Charset>("charset");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("charsetName"); // the report's
    QTest::addColumn<QByteArray>("encoding"); // the report's
    QTest::addColumn<bool>("keptWhole"); // the page waits for its turn as it came

    constexpr qsizetype Large = 300 * 1024;
    QTest::newRow("gbk, http-equiv") << page(declared("gbk"), GbkTitle) << "text/html"_ba << Charset{}
                                     << u"中文标题"_s << u"gbk"_s << "GB18030"_ba << false;
    QTest::newRow("gbk, undeclared") << page("", GbkTitle) << "text/html"_ba << Charset{} << u"中文标题"_s
                                     << u"gb2312"_s << "GB18030"_ba << false;
    QTest::newRow("utf-8, meta charset") << page("<meta charset=utf-8>", "中文标题") << "text/html"_ba
                                         << Charset{} << u"中文标题"_s << u"utf-8"_s << "UTF-8"_ba << false;
    QTest::newRow("big5, header only") << page("", Big5Title) << "text/html; charset=big5"_ba << Charset{}
                                       << u"繁體標題"_s << u"gb2312"_s << "Big5-HKSCS"_ba << false;
    QTest::newRow("manual big5 over a wrong declaration")
        << page(declared("utf-8"), Big5Title) << "text/html"_ba << Charset{true, u"big5"_s} << u"繁體標題"_s
        << u"big5"_s << "Big5-HKSCS"_ba << false;
    QTest::newRow("large gbk") << page(declared("gbk"), GbkTitle, Large) << "text/html"_ba << Charset{}
                               << u"中文标题"_s << u"gbk"_s << "GB18030"_ba << true;
    QTest::newRow("large, manual big5") << page(declared("utf-8"), Big5Title, Large) << "text/html"_ba
                                        << Charset{true, u"big5"_s} << u"繁體標題"_s << u"big5"_s << "Big5-HKSCS"_ba
                                        << true;
}

// The same page twice: first as the turn's own, then behind a page that is
// held back, so that it comes in long before its turn and is analysed then,
// unless it is large.
void TestAheadReports::pageAnalysedAheadWritesWhatItsTurnWould()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(Charset, charset);
    QFETCH(QString, title);
    QFETCH(QString, charsetName);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, keptWhole);

    m_server->setPage(u"/p"_s, body, contentType);
    m_server->setRoute(u"/held"_s, heldPage());
    m_host->list = at(u"/p"_s) + u"\r\n"_s + at(u"/held"_s) + u"\r\n"_s + at(u"/p"_s);
    m_host->manual = charset.manual;
    m_host->charset = charset.name;
    m_engine->setWatchWords({u"casino"_s});
    QList<BatchEntryReport> reports;
    connect(m_engine.get(), &BatchEngine::entryWritten, this,
            [&](const BatchEntryReport &report) { reports.append(report); });
    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::All));

    // The second /p is in: only its report's share is held, or the whole page.
    QTRY_COMPARE(m_server->requestCount(u"/p"_s), 2);
    QTRY_COMPARE(m_engine->fetchQueue().heldBytes(), keptWhole ? body.size() : FetchQueue::TakenAheadBytes);
    m_server->release(u"/held"_s);
    QTRY_COMPARE(finished.count(), 1);

    const QString block = u"网址:"_s + at(u"/p"_s) + u"\r\n标题:"_s + title + u"\r\n关键词:  k\r\n描述:  d\r\n\r\n\r\n"_s;
    QCOMPARE(resultFile(), block + u"网址:"_s + at(u"/held"_s)
                               + u"\r\n标题:my shop\r\n关键词:  shoes, bags\r\n描述:  cheap shoes\r\n\r\n\r\n"_s + block);
    QCOMPARE(m_server->requestCount(u"/p"_s), 2);
    QCOMPARE(reports.size(), 3);
    for (const qsizetype i : {0, 2}) {
        QCOMPARE(reports[i].charset, charsetName);
        QCOMPARE(reports[i].encoding, encoding);
        QCOMPARE(reports[i].bytes, body.size());
        QCOMPARE(reports[i].status, 200);
        QCOMPARE(reports[i].contentType, contentType);
        QCOMPARE(reports[i].error, QString());
        // The hijack signs, with the batch's watch words, whichever way the
        // page was analysed.
        QCOMPARE(reports[i].signs.spamLinkCount, 1);
        const SpamLink expected{u"http://spam.example.net/"_s, u"Casino"_s, u"casino"_s, u"display:none"_s};
        QVERIFY(reports[i].signs.spamLinks.value(0) == expected);
    }
}

void TestAheadReports::charsetChangedBeforeTheTurn_data()
{
    QTest::addColumn<qsizetype>("padding");
    QTest::addColumn<Charset>("atArrival");
    QTest::addColumn<Charset>("atTurn");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("requests"); // of the page
    QTest::addColumn<bool>("keptWhole"); // the page waits for its turn as it came

    // The page is in Big5 but declares GBK, which reads its title as 羉砰夹肈.
    QTest::newRow("manual ticked") << qsizetype(2000) << Charset{false, u"big5"_s} << Charset{true, u"big5"_s}
                                   << u"繁體標題"_s << 2 << false;
    // A large page is analysed at its turn only: it is not fetched again.
    QTest::newRow("manual ticked, large page") << qsizetype(300 * 1024) << Charset{false, u"big5"_s}
                                               << Charset{true, u"big5"_s} << u"繁體標題"_s << 1 << true;
    QTest::newRow("manual set changed") << qsizetype(2000) << Charset{true, u"gbk"_s} << Charset{true, u"big5"_s}
                                        << u"繁體標題"_s << 2 << false;
    QTest::newRow("manual unticked") << qsizetype(2000) << Charset{true, u"big5"_s} << Charset{false, u"big5"_s}
                                     << u"羉砰夹肈"_s << 2 << false;
    QTest::newRow("set changed, manual not ticked") << qsizetype(2000) << Charset{false, u"gbk"_s}
                                                    << Charset{false, u"big5"_s} << u"羉砰夹肈"_s << 1 << false;
    QTest::newRow("nothing changed") << qsizetype(2000) << Charset{true, u"big5"_s} << Charset{true, u"big5"_s}
                                     << u"繁體標題"_s << 1 << false;
}

// The window's user changes the charset choice while a page analysed ahead
// waits for its turn: a report made with another choice is not written,
// the page is fetched again and decoded as the choice stands at its turn.
void TestAheadReports::charsetChangedBeforeTheTurn()
{
    QFETCH(qsizetype, padding);
    QFETCH(Charset, atArrival);
    QFETCH(Charset, atTurn);
    QFETCH(QString, title);
    QFETCH(int, requests);
    QFETCH(bool, keptWhole);

    const QByteArray body = page(declared("gbk"), Big5Title, padding);
    m_server->setRoute(u"/held"_s, heldPage());
    m_server->setPage(u"/p"_s, body);
    m_host->list = at(u"/held"_s) + u"\r\n"_s + at(u"/p"_s);
    m_host->manual = atArrival.manual;
    m_host->charset = atArrival.name;
    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));
    QTRY_COMPARE(m_engine->fetchQueue().heldBytes(), keptWhole ? body.size() : FetchQueue::TakenAheadBytes);

    m_host->manual = atTurn.manual;
    m_host->charset = atTurn.name;
    m_server->release(u"/held"_s);
    QTRY_COMPARE(finished.count(), 1);

    QCOMPARE(resultFile(), u"网址:"_s + at(u"/held"_s) + u"\r\n标题:my shop\r\n\r\n\r\n网址:"_s + at(u"/p"_s)
                               + u"\r\n标题:"_s + title + u"\r\n\r\n\r\n"_s);
    QCOMPARE(m_server->requestCount(u"/p"_s), requests);
}

// Many pages wait behind a held one with a budget that holds only a few of
// their bodies: each is fetched once, and what waits is its report's share.
void TestAheadReports::queueHoldsReportsNotPages()
{
    constexpr int Pages = 120;
    FetchLimits limits;
    limits.bufferBytes = 128 * 1024; // sixteen of the pages' bodies
    m_engine->setFetchLimits(limits);
    m_server->setRoute(u"/held"_s, heldPage());
    QStringList entries{at(u"/held"_s)};
    for (int i = 0; i < Pages; ++i) {
        m_server->setPage(u"/%1"_s.arg(i), "<title>p" + QByteArray::number(i) + "</title>" + QByteArray(8000, 'x'));
        entries.append(at(u"/%1"_s.arg(i)));
    }
    m_host->list = entries.join(u"\r\n"_s);

    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));
    const FetchQueue &queue = m_engine->fetchQueue();
    QTRY_COMPARE(queue.heldBytes(), 120 * 512);
    QCOMPARE(m_server->totalRequests(), 121);
    QVERIFY2(queue.peakHeldBytes() <= limits.bufferBytes, qPrintable(QString::number(queue.peakHeldBytes())));

    m_server->release(u"/held"_s);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), entries);
    const QString written = resultFile();
    QVERIFY(written.contains(u"\r\n标题:p0\r\n"_s));
    QVERIFY(written.contains(u"\r\n标题:p119\r\n"_s));
    QCOMPARE(m_server->totalRequests(), 121);
    QCOMPARE(queue.heldBytes(), 0);
}

// Reports are small, yet no entry farther past the turn than the limit is
// fetched.
void TestAheadReports::lookaheadIsBoundedByEntries()
{
    FetchLimits limits;
    limits.aheadEntries = 5;
    m_engine->setFetchLimits(limits);
    m_server->setRoute(u"/held"_s, heldPage());
    QStringList entries{at(u"/held"_s)};
    for (int i = 1; i <= 12; ++i) {
        m_server->setPage(u"/%1"_s.arg(i), ShopPage);
        entries.append(at(u"/%1"_s.arg(i)));
    }
    m_host->list = entries.join(u"\r\n"_s);

    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));
    QTRY_COMPARE(m_engine->fetchQueue().heldBytes(), 5 * 512);
    QTest::qWait(200); // room for a wrong start to reach the server
    QCOMPARE(m_server->totalRequests(), 6);
    QCOMPARE(m_server->requestCount(u"/6"_s), 0);

    m_server->release(u"/held"_s);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), entries);
    QCOMPARE(m_server->totalRequests(), 13);
}

// A stop seen while the turn's entry has its report from ahead: that entry
// is still written, from its report, and the later ones stay unqueried.
void TestAheadReports::stopAtAnEntryAnalysedAhead()
{
    m_server->setRoute(u"/held"_s, heldPage());
    m_server->setPage(u"/b"_s, ShopPage);
    m_server->setPage(u"/c"_s, ShopPage);
    m_host->list = at(u"/held"_s) + u"\r\n"_s + at(u"/b"_s) + u"\r\n"_s + at(u"/c"_s);
    connect(m_engine.get(), &BatchEngine::progress, this, [this](qsizetype index) {
        if (index == 1)
            m_engine->requestStop();
    });
    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));
    QTRY_COMPARE(m_engine->fetchQueue().heldBytes(), 2 * 512);
    m_server->release(u"/held"_s);
    QTRY_COMPARE(finished.count(), 1);

    QCOMPARE(m_engine->lastOutcome(), BatchOutcome::Stopped);
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), (QStringList{at(u"/held"_s), at(u"/b"_s)}));
    QCOMPARE(m_engine->unqueriedEntries(), QStringList{at(u"/c"_s)});
    QCOMPARE(m_server->requestCount(u"/b"_s), 1);
}

QTEST_GUILESS_MAIN(TestAheadReports)
#include "test_aheadreports.moc"
