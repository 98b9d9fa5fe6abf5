// Pages fetched ahead of their turn: limits, memory, dead hosts, order.

#include "batchengine.h"
#include "batchtesting.h"
#include "batchfixture.h"
#include "fetchqueue.h"
#include "testserver.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace mirelo;
using namespace mirelo::test;

namespace {

Route delayedPage(std::chrono::milliseconds delay, const QByteArray &body = ShopPage)
{
    Route route;
    route.body = body;
    route.delay = delay;
    return route;
}

// A page of about size bytes whose title names it.
QByteArray sizedPage(int n, qsizetype size)
{
    QByteArray page = "<title>p" + QByteArray::number(n) + "</title>";
    page += QByteArray(size - page.size(), 'x');
    return page;
}

} // namespace

class TestFetchAhead final : public QObject, private BatchFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fetchAheadKeepsListOrder();
    void reverseAnswersKeepListOrder();
    void bufferStaysWithinItsBudget();
    void jobLimit();
    void perHostLimitIsSettable();
    void redirectsCountOnTheHostTheyLeadTo();
    void stopFromProgressSendsEachRequestOnce();
    void compressedPagesAtTheCapSideBySide();
};

void TestFetchAhead::init()
{
    QVERIFY(setUpBatch());
}

void TestFetchAhead::cleanup()
{
    tearDownBatch();
}

void TestFetchAhead::fetchAheadKeepsListOrder()
{
    m_server->setRoute(u"/0"_s, heldPage());
    QStringList entries{at(u"/0"_s)};
    for (int i = 1; i < 6; ++i) {
        m_server->setPage(u"/%1"_s.arg(i), ShopPage);
        entries.append(at(u"/%1"_s.arg(i)));
    }
    m_host->list = entries.join(u"\r\n"_s);

    QSignalSpy written(m_engine.get(), &BatchEngine::entryWritten);
    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::All));
    QVERIFY(!startBatch(QueryCommand::Title)); // one batch at a time

    // Every page is asked for while the first is still loading, yet nothing
    // is written and the list stays at the first entry's turn.
    QTRY_COMPARE(m_server->totalRequests(), 6);
    QCOMPARE(written.count(), 0);
    QCOMPARE(m_host->listTexts.size(), 1);
    QCOMPARE(m_host->captions.size(), 1);

    m_server->release(u"/0"_s);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), entries);
    QCOMPARE(m_host->captions.size(), 7);
}

// The later an entry, the sooner its page comes: what the user sees still
// goes entry by entry.
void TestFetchAhead::reverseAnswersKeepListOrder()
{
    for (int i = 0; i < 4; ++i)
        m_server->setRoute(u"/%1"_s.arg(i), delayedPage(std::chrono::milliseconds(450 - 150 * i)));
    const QString a = at(u"/0"_s), b = at(u"/1"_s), c = at(u"/2"_s), d = at(u"/3"_s);
    m_host->list = a + u"\r\n"_s + b + u","_s + c + u"\r\n"_s + d;
    std::vector<qsizetype> order;
    connect(m_engine.get(), &BatchEngine::entryWritten, this, [&](const BatchEntryReport &report) {
        order.push_back(QStringList{a, b, c, d}.indexOf(report.address));
    });
    QVERIFY(runBatch(QueryCommand::Title));

    QCOMPARE(order, (std::vector<qsizetype>{0, 1, 2, 3}));
    QCOMPARE(m_host->listTexts, (QStringList{b + u"\r\n"_s + c + u"\r\n"_s + d, c + u"\r\n"_s + d, d,
                                             HeadMarker + d, QString()}));
    QCOMPARE(m_host->captions.mid(0, 4),
             (QStringList{u"共4个，正查第1个URL，URL："_s + a + u"，请稍等……"_s,
                          u"共4个，正查第2个URL，URL："_s + b + u"，请稍等……"_s,
                          u"共4个，正查第3个URL，URL："_s + c + u"，请稍等……"_s,
                          u"共4个，正查第4个URL，URL："_s + d + u"，请稍等……"_s}));
    QCOMPARE(resultFile(), u"网址:"_s + a + u"\r\n标题:my shop\r\n\r\n\r\n"_s //
                               + u"网址:"_s + b + u"\r\n标题:my shop\r\n\r\n\r\n"_s //
                               + u"网址:"_s + c + u"\r\n标题:my shop\r\n\r\n\r\n"_s //
                               + u"网址:"_s + d + u"\r\n标题:my shop\r\n\r\n\r\n"_s);
}

// While the first page is held, later ones answer; what waits for its turn,
// in flight or in, never holds more body bytes than the budget, and the
// pages that find no room wait for it rather than being asked for again.
void TestFetchAhead::bufferStaysWithinItsBudget()
{
    constexpr qsizetype PageBytes = 64 * 1024;
    FetchLimits limits;
    limits.bufferBytes = 200 * 1024; // room for three pages ahead, not four
    m_engine->setFetchLimits(limits);

    m_server->setRoute(u"/0"_s, heldPage(sizedPage(0, PageBytes)));
    QStringList entries{at(u"/0"_s)};
    for (int i = 1; i <= 12; ++i) {
        m_server->setPage(u"/%1"_s.arg(i), sizedPage(i, PageBytes));
        entries.append(at(u"/%1"_s.arg(i)));
    }
    m_host->list = entries.join(u"\r\n"_s);

    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));
    const FetchQueue &queue = m_engine->fetchQueue();
    QTRY_VERIFY(queue.heldBytes() > 0);
    QVERIFY(queue.peakHeldBytes() <= limits.bufferBytes);

    m_server->release(u"/0"_s);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QVERIFY2(queue.peakHeldBytes() <= limits.bufferBytes, qPrintable(QString::number(queue.peakHeldBytes())));
    QString expected;
    for (int i = 0; i <= 12; ++i)
        expected += u"网址:"_s + entries[i] + u"\r\n标题:p%1\r\n\r\n\r\n"_s.arg(i);
    QCOMPARE(resultFile(), expected);
    QCOMPARE(m_server->totalRequests(), 13);
}

// Three hosts of eight held pages each: sixteen requests at once, six at
// most to one host.
void TestFetchAhead::jobLimit()
{
    FetchLimits limits;
    limits.stallAfter = 1h; // held pages must keep counting here
    m_engine->setFetchLimits(limits);
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    QStringList entries;
    for (int s = 0; s < 3; ++s) {
        auto server = std::make_unique<TestHttpServer>();
        QVERIFY(server->start());
        for (int i = 0; i < 8; ++i) {
            server->setRoute(u"/%1"_s.arg(i), heldPage());
            entries.append(server->url(u"/%1"_s.arg(i)).toString());
        }
        servers.push_back(std::move(server));
    }
    m_host->list = entries.join(u"\r\n"_s);
    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));

    const auto total = [&] {
        int sum = 0;
        for (const auto &server : servers)
            sum += server->totalRequests();
        return sum;
    };
    QTRY_COMPARE(total(), 16);
    // The queue starts its requests at once when it decides to: sixteen open
    // is all it started.
    QCOMPARE(m_engine->fetchQueue().openRequests(), 16);
    for (const auto &server : servers)
        QVERIFY(server->totalRequests() <= 6);

    for (const auto &server : servers) {
        for (int i = 0; i < 8; ++i)
            server->release(u"/%1"_s.arg(i));
    }
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), entries);
    for (const auto &server : servers)
        QVERIFY(server->maxOpenConnections() <= 6);
}

void TestFetchAhead::perHostLimitIsSettable()
{
    QStringList entries;
    for (int i = 0; i < 8; ++i) {
        m_server->setRoute(u"/%1"_s.arg(i), delayedPage(100ms));
        entries.append(at(u"/%1"_s.arg(i)));
    }
    m_host->list = entries.join(u"\r\n"_s);
    m_engine->setMaxPerHost(2);
    QVERIFY(runBatch(QueryCommand::Title));

    QCOMPARE(m_server->maxOpenConnections(), 2);
    QCOMPARE(resultFile().count(u"标题:my shop"_s), 8);
}

// Twelve entries on three hosts all redirect to a fourth: there, as on any
// host, no more than six requests run at once.
void TestFetchAhead::redirectsCountOnTheHostTheyLeadTo()
{
    TestHttpServer target;
    QVERIFY(target.start());
    target.setRoute(u"/page"_s, heldPage());
    std::vector<std::unique_ptr<TestHttpServer>> sources;
    QStringList entries;
    for (int s = 0; s < 3; ++s) {
        auto source = std::make_unique<TestHttpServer>();
        QVERIFY(source->start());
        for (int i = 0; i < 4; ++i) {
            source->setRedirect(u"/%1"_s.arg(i), target.url(u"/page"_s).toEncoded());
            entries.append(source->url(u"/%1"_s.arg(i)).toString());
        }
        sources.push_back(std::move(source));
    }
    m_host->list = entries.join(u"\r\n"_s);
    QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
    QVERIFY(startBatch(QueryCommand::Title));

    QTRY_COMPARE(target.requestCount(u"/page"_s), 6);
    QTRY_COMPARE(sources[0]->totalRequests() + sources[1]->totalRequests() + sources[2]->totalRequests(), 12);
    target.release(u"/page"_s);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(target.requestCount(u"/page"_s), 12);
    QVERIFY(target.maxOpenConnections() <= 6);
    QCOMPARE(resultFile().count(u"标题:my shop"_s), 12);
}

// A stop asked for while the entry's turn is being announced keeps that
// entry's request: it is sent once and its page written.
void TestFetchAhead::stopFromProgressSendsEachRequestOnce()
{
    m_server->setPage(u"/a"_s, ShopPage);
    m_server->setRoute(u"/b"_s, delayedPage(200ms));
    m_server->setPage(u"/c"_s, ShopPage);
    m_host->list = at(u"/a"_s) + u"\r\n"_s + at(u"/b"_s) + u"\r\n"_s + at(u"/c"_s);
    connect(m_engine.get(), &BatchEngine::progress, this, [this](qsizetype index) {
        if (index == 1)
            m_engine->requestStop();
    });
    QVERIFY(runBatch(QueryCommand::All));

    QCOMPARE(m_engine->lastOutcome(), BatchOutcome::Stopped);
    QCOMPARE(m_server->requestCount(u"/a"_s), 1);
    QCOMPARE(m_server->requestCount(u"/b"_s), 1);
    QVERIFY(m_server->requestCount(u"/c"_s) <= 1);
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), (QStringList{at(u"/a"_s), at(u"/b"_s)}));
    QCOMPARE(m_host->list, at(u"/c"_s));
}

// Gzip bombs fetched two at a time: they take turns at each pass of the
// event loop and reach their cap while curl hands over again what it kept
// during a pause. Each is read, cut at the cap, none waits for its time limit.
void TestFetchAhead::compressedPagesAtTheCapSideBySide()
{
    Route bomb;
    bomb.body = "<title>bomb</title>" + QByteArray(qint64(64) << 20, ' ');
    bomb.encoding = Route::Encoding::Gzip;
    m_server->setRoute(u"/bomb"_s, bomb);
    m_host->list = QStringList(4, at(u"/bomb"_s)).join(u"\r\n"_s);
    m_engine->setMaxInFlight(2);
    // A bomb left waiting would end at this limit and be written "超时".
    m_engine->setFetchTimeout(20s);
    QVERIFY(runBatch(QueryCommand::Title));

    QCOMPARE(resultFile().count(u"标题:bomb"_s), 4);
}

QTEST_GUILESS_MAIN(TestFetchAhead)
#include "test_fetchahead.moc"
