// The fetch-ahead queue against a local server, on a clock moved by hand:
// stalls and pauses to the millisecond.

#include "fetchclient.h"
#include "fetchqueue.h"
#include "mockclock.h"
#include "testserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace mirelo;
using namespace mirelo::test;

namespace {

Route heldRoute(const QByteArray &body)
{
    Route route;
    route.body = body;
    route.held = true;
    return route;
}

// Serves one gzip-compressed page. The first connection gets the head and
// the start of the body, then is reset when the test says; later ones get
// the whole page.
class ResettingServer final : public QTcpServer
{
public:
    explicit ResettingServer(const QByteArray &page) : m_compressed(gzipCompress(page))
    {
        listen(QHostAddress::LocalHost);
    }

    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/page"_s.arg(serverPort())); }
    int requests() const { return m_requests; }

    void resetFirst()
    {
        const linger now{1, 0}; // a reset, not an orderly close
        ::setsockopt(int(m_first->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        m_first->abort();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_received[socket] += socket->readAll();
            if (!m_received[socket].contains("\r\n\r\n"))
                return;
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                                    "Content-Length: " + QByteArray::number(m_compressed.size()) + "\r\n\r\n";
            if (++m_requests == 1) {
                m_first = socket;
                socket->write(head + m_compressed.first(m_compressed.size() / 2));
            } else {
                socket->write(head + m_compressed);
            }
        });
    }

private:
    QByteArray m_compressed;
    QHash<QTcpSocket *, QByteArray> m_received;
    QTcpSocket *m_first = nullptr;
    int m_requests = 0;
};

} // namespace

class TestFetchQueue final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stalledRequestGivesUpItsJob();
    void noPageStartsAheadWhileOneWaitsForRoom();
    void timeLimitStartsWithTheRequest();
    void nearerPageDisplacesTheFarthestPausedOne();
    void pausedPageWhoseConnectionWasResetIsFetchedAgain();

private:
    // Hands each entry its turn and takes its page; the bodies, in order.
    QList<QByteArray> takeInTurn(qsizetype from, qsizetype count);
    QStringList urls(const QStringList &paths) const;

    MockClock m_clock;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<FetchClient> m_client;
    std::unique_ptr<FetchQueue> m_queue;
};

void TestFetchQueue::init()
{
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->start());
    m_client = std::make_unique<FetchClient>(m_clock);
    m_queue = std::make_unique<FetchQueue>(*m_client);
    FetchRequest request;
    request.timeout = 10h; // the clock moves only where a test moves it
    m_queue->setRequestTemplate(request);
}

void TestFetchQueue::cleanup()
{
    m_queue.reset();
    m_client.reset();
    m_server.reset();
}

QList<QByteArray> TestFetchQueue::takeInTurn(qsizetype from, qsizetype count)
{
    QList<QByteArray> bodies;
    for (qsizetype index = from; index < from + count; ++index) {
        m_queue->setTurn(index);
        if (!QTest::qWaitFor([&] { return m_queue->isReady(index); }, 10000))
            return bodies;
        const FetchResult result = m_queue->take(index);
        bodies << (result.ok ? result.body.toByteArray() : "failed: " + result.error.toUtf8());
    }
    return bodies;
}

QStringList TestFetchQueue::urls(const QStringList &paths) const
{
    QStringList entries;
    for (const QString &path : paths)
        entries << m_server->url(path).toString();
    return entries;
}

// One job: a request that has had no byte for the stall time gives up its
// job, not a millisecond sooner, and the pages behind it are fetched.
void TestFetchQueue::stalledRequestGivesUpItsJob()
{
    m_server->setRoute(u"/hangs"_s, heldRoute("hung"));
    for (int i = 1; i <= 3; ++i)
        m_server->setPage(u"/%1"_s.arg(i), "page " + QByteArray::number(i));
    FetchLimits limits;
    limits.jobs = 1;
    limits.stallAfter = 100ms;
    m_queue->setLimits(limits);
    m_queue->start(urls({u"/hangs"_s, u"/1"_s, u"/2"_s, u"/3"_s}));
    m_queue->setTurn(0);
    QTRY_COMPARE(m_server->requestCount(u"/hangs"_s), 1);

    m_clock.advance(99ms);
    QCOMPARE(m_queue->openRequests(), 1);
    m_clock.advance(1ms);
    QCOMPARE(m_queue->openRequests(), 2);
    // The others take the job in turn, while the first still hangs.
    QTRY_COMPARE(m_server->requestCount(u"/3"_s), 1);
    QVERIFY(!m_queue->isReady(0));

    m_server->release(u"/hangs"_s);
    QCOMPARE(takeInTurn(0, 4), (QList<QByteArray>{"hung", "page 1", "page 2", "page 3"}));
    QCOMPARE(m_server->totalRequests(), 4);
}

// A page ahead paused for room keeps every farther page from starting,
// even with every job free: they could only pause too, or push it out.
void TestFetchQueue::noPageStartsAheadWhileOneWaitsForRoom()
{
    m_server->setRoute(u"/0"_s, heldRoute("first"));
    Route large;
    large.body = QByteArray(256 * 1024, 'x');
    large.encoding = Route::Encoding::Gzip; // inflated here 64 KiB at a time: the pause comes at a known count
    m_server->setRoute(u"/1"_s, large);
    for (int i = 2; i <= 4; ++i)
        m_server->setPage(u"/%1"_s.arg(i), "page " + QByteArray::number(i));
    FetchLimits limits;
    limits.bufferBytes = 100 * 1024; // one piece fits, the second does not
    limits.jobs = 2;
    limits.stallAfter = 50ms;
    m_queue->setLimits(limits);
    m_queue->start(urls({u"/0"_s, u"/1"_s, u"/2"_s, u"/3"_s, u"/4"_s}));
    m_queue->setTurn(0);
    QTRY_COMPARE(m_queue->heldBytes(), 64 * 1024);

    // Both stall: jobs are free and the budget is not full.
    m_clock.advance(50ms);
    QCOMPARE(m_queue->openRequests(), 2);
    QCOMPARE(m_server->totalRequests(), 2);

    m_server->release(u"/0"_s);
    const QList<QByteArray> bodies = takeInTurn(0, 5);
    QCOMPARE(bodies.size(), 5);
    QCOMPARE(bodies[1].size(), 256 * 1024);
    QCOMPARE(bodies.mid(2), (QList<QByteArray>{"page 2", "page 3", "page 4"}));
    QCOMPARE(m_server->requestCount(u"/1"_s), 1);
    QCOMPARE(m_queue->peakHeldBytes(), 64 * 1024);
}

// Twelve pages of one host, six at a time: those queued for the host begin
// their time limits when their requests go, not when the list does.
void TestFetchQueue::timeLimitStartsWithTheRequest()
{
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << u"/%1"_s.arg(i);
        m_server->setRoute(paths.last(), heldRoute("page"));
    }
    FetchRequest request;
    request.timeout = 1s;
    m_queue->setRequestTemplate(request);
    m_queue->start(urls(paths));
    m_queue->setTurn(0);
    QTRY_COMPARE(m_server->totalRequests(), 6);
    QCOMPARE(m_queue->openRequests(), 6);

    m_clock.advance(999ms);
    for (int i = 0; i < 6; ++i)
        m_server->release(paths[i]);
    QTRY_COMPARE(m_server->totalRequests(), 12);
    m_clock.advance(999ms);
    for (int i = 6; i < 12; ++i)
        m_server->release(paths[i]);
    QCOMPARE(takeInTurn(0, 12), QList<QByteArray>(12, "page"));
    QVERIFY(m_server->maxOpenConnections() <= 6);
}

// Pages paused for room hold their host; a nearer entry sent there by a
// redirect makes the farthest of them give way. That one is asked for
// again at its own turn, and only then.
void TestFetchQueue::nearerPageDisplacesTheFarthestPausedOne()
{
    TestHttpServer full;
    QVERIFY(full.start());
    full.setPage(u"/near"_s, "near");
    Route large;
    large.encoding = Route::Encoding::Gzip; // inflated 64 KiB at a time
    for (const char n : {'2', '3'}) {
        large.body = QByteArray(256 * 1024, n);
        full.setRoute(u"/"_s + QLatin1Char(n), large);
    }
    m_server->setRoute(u"/0"_s, heldRoute("first"));
    Route redirect = heldRoute({});
    redirect.status = 302;
    redirect.headers.emplaceBack("Location", full.url(u"/near"_s).toEncoded());
    m_server->setRoute(u"/1"_s, redirect);
    FetchLimits limits;
    limits.bufferBytes = 128 * 1024; // a piece of each, less than one page
    limits.perHost = 2;
    m_queue->setLimits(limits);
    m_queue->start({m_server->url(u"/0"_s).toString(), m_server->url(u"/1"_s).toString(),
                    full.url(u"/2"_s).toString(), full.url(u"/3"_s).toString()});
    m_queue->setTurn(0);
    QTRY_COMPARE(m_queue->heldBytes(), 128 * 1024); // both paused, inside their host

    m_server->release(u"/1"_s);
    QTRY_COMPARE(full.requestCount(u"/near"_s), 1);
    QCOMPARE(full.requestCount(u"/2"_s), 1);
    QCOMPARE(full.requestCount(u"/3"_s), 1);

    m_server->release(u"/0"_s);
    const QList<QByteArray> bodies = takeInTurn(0, 4);
    QCOMPARE(bodies.size(), 4);
    QCOMPARE(bodies.first(2), (QList<QByteArray>{"first", "near"}));
    QCOMPARE(bodies[2], QByteArray(256 * 1024, '2'));
    QCOMPARE(bodies[3], QByteArray(256 * 1024, '3'));
    QCOMPARE(full.requestCount(u"/2"_s), 1);
    QCOMPARE(full.requestCount(u"/3"_s), 2);
}

// A server may give up on a connection that a page paused for room keeps
// idle. The page is not failed for it: it is fetched again, once, at its turn.
void TestFetchQueue::pausedPageWhoseConnectionWasResetIsFetchedAgain()
{
    QByteArray page(1 << 20, 'x');
    page.prepend("<title>paused</title>");
    ResettingServer resetting(page);
    QVERIFY(resetting.isListening());
    m_server->setRoute(u"/0"_s, heldRoute("first"));
    FetchLimits limits;
    limits.bufferBytes = 100 * 1024; // one piece of 64 KiB inflated, not two
    m_queue->setLimits(limits);
    m_queue->start({m_server->url(u"/0"_s).toString(), resetting.url().toString()});
    m_queue->setTurn(0);
    QTRY_COMPARE(m_queue->heldBytes(), 64 * 1024);

    resetting.resetFirst();
    m_server->release(u"/0"_s);
    const QList<QByteArray> bodies = takeInTurn(0, 2);
    QCOMPARE(bodies.size(), 2);
    QCOMPARE(bodies[1], page);
    QCOMPARE(resetting.requests(), 2);
}

QTEST_GUILESS_MAIN(TestFetchQueue)
#include "test_fetchqueue.moc"
