// The fetch-ahead queue: its own rules with stand-in fetches on a clock
// moved by hand, step by step; then with real fetches against a local
// server, stalls and pauses to the millisecond.

#include "fetchclient.h"
#include "fetchqueue.h"
#include "mockclock.h"
#include "testserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <map>

#include <sys/socket.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace mirelo;
using namespace mirelo::test;

Q_DECLARE_METATYPE(mirelo::FetchLimits)

namespace {

// A fetch that does what a scenario's steps tell it, and notes in the
// scenario's log what the queue asks of it. Entry N's address is
// "http://HOST/N".
class FakeJob final : public FetchJob
{
public:
    struct Scene final
    {
        MockClock &clock;
        QStringList &log;
        std::map<qsizetype, FakeJob *> jobs; // the latest of each entry
    };

    FakeJob(Scene &scene, const FetchRequest &request)
        : m_scene(scene), m_index(request.url.path().mid(1).toLongLong()), m_host(hostKey(request.url))
    {
        m_scene.jobs[m_index] = this;
    }
    ~FakeJob() override
    {
        if (const auto it = m_scene.jobs.find(m_index); it != m_scene.jobs.end() && it->second == this)
            m_scene.jobs.erase(it);
    }

    void setGate(FetchGate *gate) override { m_gate = gate; }
    void start() override
    {
        note(u"start"_s);
        m_heardAt = m_scene.clock.now();
        enter(m_host);
    }
    void abort() override
    {
        if (!m_done)
            note(u"abort"_s);
        m_done = true;
    }
    void proceed() override
    {
        if (m_done || !m_atGate)
            return;
        note(u"in"_s);
        m_atGate = false;
    }
    // As curl does, the data refused room comes again in a later pass.
    void makeRoom() override
    {
        if (m_done || m_refused == 0)
            return;
        note(u"room"_s);
        QMetaObject::invokeMethod(this, [this] {
            if (!m_done)
                grow(std::exchange(m_refused, 0));
        }, Qt::QueuedConnection);
    }
    qint64 idleMs() const override { return (m_scene.clock.now() - m_heardAt).count(); }

    // The steps
    void hear() { m_heardAt = m_scene.clock.now(); }
    void grow(qint64 bytes)
    {
        hear();
        if (m_gate && !m_gate->mayGrow(*this, bytes)) {
            m_refused = bytes;
            note(u"pause"_s);
            return;
        }
        m_body += bytes;
    }
    void redirect(const QString &host)
    {
        hear();
        const HostKey next = hostKey(QUrl(u"http://"_s + host + u"/"_s));
        if (next == m_host)
            return;
        if (m_gate)
            m_gate->leave(*this, m_host);
        m_host = next;
        enter(m_host);
    }
    void end(bool ok)
    {
        m_done = true;
        if (m_gate)
            m_gate->leave(*this, m_host);
        FetchResult result;
        result.ok = ok;
        if (ok)
            result.body = PageBody(QByteArray(m_body, 'x'));
        else
            result.error = u"Connection reset by peer"_s;
        emit finished(result);
    }

private:
    void note(const QString &what) { m_scene.log << what + u' ' + QString::number(m_index); }
    void enter(const HostKey &host)
    {
        m_atGate = m_gate && !m_gate->enter(*this, host);
        if (m_atGate)
            note(u"wait"_s);
    }

    Scene &m_scene;
    const qsizetype m_index;
    HostKey m_host;
    FetchGate *m_gate = nullptr;
    std::chrono::milliseconds m_heardAt{0};
    qint64 m_body = 0;
    qint64 m_refused = 0; // bytes refused room, to be asked for again
    bool m_atGate = false;
    bool m_done = false;
};

// "64K" or "100".
qint64 bytesOf(const QString &text)
{
    return text.endsWith(u'K') ? text.chopped(1).toLongLong() * 1024 : text.toLongLong();
}

// Runs a scenario: each line is a step, then ":", then what the queue and
// the fetches did in that step, in order ("turn 0: start 0 start 1"). Gives
// back the lines as they went, with an unknown step named.
//
// Entries are hosts ("-" for a blank one). Steps: "list" (the queue starts
// on the entries), "turn N", "take N",
// "again N" (fetch the turn's page again), "stop", "advance 60ms" and, for
// entry N's fetch, "grow N 64K" (more body), "hear N" (a byte that is not
// body), "redirect N HOST", "end N" and "fail N" (its connection reset).
// What happens: "start N", "wait N" (for room at a host), "in N" (let into
// the host), "pause N" (refused room for its body), "room N" (may ask
// again), "abort N", "ready N" and "arrived N".
QStringList runScenario(const FetchLimits &limits, const QStringList &hosts, const QStringList &script)
{
    MockClock clock;
    QStringList log;
    FakeJob::Scene scene{clock, log, {}};
    FetchQueue queue(clock, [&scene](FetchRequest request) -> std::unique_ptr<FetchJob> {
        return std::make_unique<FakeJob>(scene, request);
    });
    QObject::connect(&queue, &FetchQueue::ready, [&log](qsizetype index) { log << u"ready %1"_s.arg(index); });
    QObject::connect(&queue, &FetchQueue::arrived, [&log](qsizetype index) { log << u"arrived %1"_s.arg(index); });
    queue.setLimits(limits);
    QStringList entries;
    for (qsizetype i = 0; i < hosts.size(); ++i)
        entries << (hosts[i] == u"-" ? QString() : u"http://%1/%2"_s.arg(hosts[i]).arg(i));
    // What the queue and the fetches left for later passes: drops, bodies
    // asked for again and fetches ended, which may queue more of the same.
    const auto settle = [] {
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };

    QStringList ran;
    for (const QString &line : script) {
        const QString step = line.section(u':', 0, 0);
        const QStringList words = step.split(u' ');
        const QString &verb = words.first();
        const qsizetype index = words.value(1).toLongLong();
        FakeJob *job = scene.jobs.contains(index) ? scene.jobs.at(index) : nullptr;
        const bool forJob = QStringList{u"grow"_s, u"hear"_s, u"redirect"_s, u"end"_s, u"fail"_s}.contains(verb);
        log.clear();
        if (forJob && !job) {
            log << u"no fetch of entry %1"_s.arg(index);
        } else if (verb == u"list") {
            queue.start(entries);
        } else if (verb == u"turn") {
            queue.setTurn(index);
        } else if (verb == u"take") {
            queue.take(index);
        } else if (verb == u"again") {
            queue.fetchAgain(index);
        } else if (verb == u"stop") {
            queue.stopAhead();
        } else if (verb == u"advance") {
            clock.advance(std::chrono::milliseconds(words.value(1).chopped(2).toLongLong()));
        } else if (verb == u"grow") {
            job->grow(bytesOf(words.value(2)));
        } else if (verb == u"hear") {
            job->hear();
        } else if (verb == u"redirect") {
            job->redirect(words.value(2));
        } else if (verb == u"end" || verb == u"fail") {
            job->end(verb == u"end");
        } else {
            log << u"unknown step"_s;
        }
        settle();
        ran << (log.isEmpty() ? step + u":"_s : QString(step + u": "_s + log.join(u' ')));
    }
    queue.clear();
    settle();
    return ran;
}

FetchLimits limitsOf(int jobs, int perHost, qint64 bufferBytes, std::chrono::milliseconds stallAfter)
{
    FetchLimits limits;
    limits.jobs = jobs;
    limits.perHost = perHost;
    limits.bufferBytes = bufferBytes;
    limits.stallAfter = stallAfter;
    return limits;
}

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

    void rules_data();
    void rules();

    void stalledRequestGivesUpItsJob();
    void noPageStartsAheadWhileOneWaitsForRoom();
    void timeLimitStartsWithTheRequest();
    void nearerPageDisplacesTheFarthestPausedOne();
    void pausedPageWhoseConnectionWasResetIsFetchedAgain();
    void pausedPageEndedByTheClose_data();
    void pausedPageEndedByTheClose();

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
    m_queue = std::make_unique<FetchQueue>(m_clock, pageFetchers(*m_client));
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

void TestFetchQueue::rules_data()
{
    QTest::addColumn<FetchLimits>("limits");
    QTest::addColumn<QStringList>("hosts"); // of the entries, in list order
    QTest::addColumn<QStringList>("script");

    using Lines = QStringList;
    constexpr qint64 Plenty = qint64(32) << 20;

    // Four times jobs: one job, four open at most.
    QTest::newRow("stalled requests free their jobs, up to the open-request cap")
            << limitsOf(1, 6, Plenty, 100ms) << Lines{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}
            << Lines{u"list: start 0"_s, u"turn 0:"_s, u"advance 99ms:"_s, u"advance 1ms: start 1"_s,
                     u"advance 300ms: start 2 start 3"_s, u"advance 1000ms:"_s, u"end 0: ready 0 start 4"_s,
                     u"advance 1000ms:"_s};
    QTest::newRow("a request that hears again takes its job back")
            << limitsOf(1, 6, Plenty, 100ms) << Lines{u"a"_s, u"b"_s, u"c"_s}
            << Lines{u"list: start 0"_s, u"turn 0:"_s, u"advance 100ms: start 1"_s, u"advance 50ms:"_s,
                     u"hear 0:"_s, u"advance 50ms:"_s, u"advance 50ms: start 2"_s};

    // Stalls are looked for every quarter of stallAfter, at least every 10
    // and at most every 250 ms: one is seen at the first look past it.
    QTest::newRow("stall after 50 ms, looked for every 12 ms")
            << limitsOf(1, 6, Plenty, 50ms) << Lines{u"a"_s, u"b"_s}
            << Lines{u"list: start 0"_s, u"turn 0:"_s, u"advance 59ms:"_s, u"advance 1ms: start 1"_s};
    QTest::newRow("stall after 22 ms, looked for every 10 ms")
            << limitsOf(1, 6, Plenty, 22ms) << Lines{u"a"_s, u"b"_s}
            << Lines{u"list: start 0"_s, u"turn 0:"_s, u"advance 29ms:"_s, u"advance 1ms: start 1"_s};
    QTest::newRow("stall after 1.1 s, looked for every 250 ms")
            << limitsOf(1, 6, Plenty, 1100ms) << Lines{u"a"_s, u"b"_s}
            << Lines{u"list: start 0"_s, u"turn 0:"_s, u"advance 1249ms:"_s, u"advance 1ms: start 1"_s};
    QTest::newRow("a byte heard puts the stall off")
            << limitsOf(1, 6, Plenty, 100ms) << Lines{u"a"_s, u"b"_s}
            << Lines{u"list: start 0"_s, u"turn 0:"_s, u"advance 80ms:"_s, u"hear 0:"_s, u"advance 119ms:"_s,
                     u"advance 1ms: start 1"_s};

    // Every job free, the budget not full: still nothing starts behind a
    // page paused for room.
    QTest::newRow("no page starts ahead while one is paused for room")
            << limitsOf(2, 6, 100 * 1024, 50ms) << Lines{u"a"_s, u"b"_s, u"c"_s, u"d"_s}
            << Lines{u"list: start 0 start 1"_s, u"turn 0:"_s, u"grow 1 64K:"_s, u"grow 1 64K: pause 1"_s,
                     u"advance 60ms:"_s, u"end 0: ready 0"_s, u"take 0: room 1 pause 1"_s,
                     u"turn 1: room 1"_s, u"end 1: start 2 start 3 ready 1"_s};

    // Its host full, the turn's entry makes the farthest page paused there
    // give way.
    QTest::newRow("a paused page gives way to the turn's entry fetched again after a reset")
            << limitsOf(16, 2, 100 * 1024, 1500ms) << Lines{u"z"_s, u"a"_s, u"a"_s, u"a"_s}
            << Lines{u"list: start 0 start 1 start 2"_s, u"turn 0:"_s, u"grow 2 64K:"_s, u"grow 1 64K: pause 1"_s,
                     u"fail 1: start 3"_s, u"grow 3 64K: pause 3"_s, u"end 0: ready 0"_s,
                     u"take 0: room 3 pause 3"_s, u"turn 1: room 3 pause 3 abort 3 start 1"_s,
                     u"end 1: ready 1"_s, u"take 1:"_s, u"end 2: arrived 2"_s, u"turn 2:"_s, u"take 2:"_s,
                     u"turn 3: start 3"_s};
    QTest::newRow("a paused page gives way to the turn's entry fetched again")
            << limitsOf(16, 1, 100 * 1024, 1500ms) << Lines{u"z"_s, u"a"_s, u"a"_s}
            << Lines{u"list: start 0 start 1"_s, u"turn 0:"_s, u"end 1: start 2 arrived 1"_s, u"take 1:"_s,
                     u"grow 2 64K:"_s, u"grow 2 64K: pause 2"_s, u"end 0: ready 0"_s,
                     u"take 0: room 2 pause 2"_s, u"turn 1: room 2 pause 2"_s, u"again 1: abort 2 start 1"_s};

    // A redirect to a full host waits there; a slot come free goes to the
    // nearest entry held up, started or not.
    QTest::newRow("redirects wait at a full host, nearest first")
            << limitsOf(16, 1, Plenty, 1500ms) << Lines{u"a"_s, u"b"_s, u"c"_s}
            << Lines{u"list: start 0 start 1 start 2"_s, u"turn 0:"_s, u"redirect 2 a: wait 2"_s,
                     u"redirect 1 a: wait 1"_s, u"end 0: in 1 ready 0"_s, u"end 1: in 2 arrived 1"_s};
    QTest::newRow("a nearer entry not yet started goes before a redirect")
            << limitsOf(16, 1, Plenty, 1500ms) << Lines{u"a"_s, u"a"_s, u"c"_s}
            << Lines{u"list: start 0 start 2"_s, u"turn 0:"_s, u"redirect 2 a: wait 2"_s,
                     u"end 0: start 1 ready 0"_s, u"end 1: in 2 arrived 1"_s};
    QTest::newRow("a redirect to a host full of paused pages takes the farthest one's place")
            << limitsOf(16, 2, 100 * 1024, 1500ms) << Lines{u"z"_s, u"b"_s, u"a"_s, u"a"_s}
            << Lines{u"list: start 0 start 1 start 2 start 3"_s, u"turn 0:"_s, u"grow 2 64K:"_s,
                     u"grow 3 64K: pause 3"_s, u"redirect 1 a: wait 1 abort 3 in 1"_s};
}

// Each line of the script: a step, and what the queue and its fetches did.
void TestFetchQueue::rules()
{
    QFETCH(FetchLimits, limits);
    QFETCH(QStringList, hosts);
    QFETCH(QStringList, script);

    QCOMPARE(runScenario(limits, hosts, script), script);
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

    // Both stall, seen at the look for stalls at 60 ms (one every 12 ms):
    // jobs are free and the budget is not full.
    m_clock.advance(60ms);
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

// A page ahead paused for room whose end only the closing of the
// connection marks: a server that gives up on the idle connection closes it
// as it would at the page's end. Unless its compressed data came to its
// own end, the page is fetched again at its turn and comes in whole.
void TestFetchQueue::pausedPageEndedByTheClose_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<bool>("serverGivesUp"); // after 100 ms without way
    QTest::addColumn<int>("requests");

    QTest::newRow("cut by the server") << false << true << 2;
    QTest::newRow("sent whole") << false << false << 2;
    QTest::newRow("gzip sent whole") << true << false << 1;
}

void TestFetchQueue::pausedPageEndedByTheClose()
{
    QFETCH(bool, gzip);
    QFETCH(bool, serverGivesUp);
    QFETCH(int, requests);

    // Inflated 64 KiB at a time, or handed over in pieces of at most 16 KiB.
    QByteArray page = "<title>closed</title>" + QByteArray(gzip ? 256 * 1024 : 8000000, 'x');
    TestHttpServer closing;
    QVERIFY(closing.start());
    Route route;
    route.body = page;
    route.framing = Route::Framing::Close;
    route.encoding = gzip ? Route::Encoding::Gzip : Route::Encoding::Identity;
    if (serverGivesUp)
        route.sendTimeout = 100ms;
    else if (!gzip)
        route.body = page = page.first(100 * 1024); // all of it held while the page waits
    closing.setRoute(u"/page"_s, route);
    m_server->setRoute(u"/0"_s, heldRoute("first"));
    FetchLimits limits;
    limits.bufferBytes = 80 * 1024; // less than the page
    m_queue->setLimits(limits);
    m_queue->start({m_server->url(u"/0"_s).toString(), closing.url(u"/page"_s).toString()});
    m_queue->setTurn(0);
    QTRY_VERIFY(m_queue->heldBytes() > 0);
    QTRY_COMPARE(closing.openConnections(), 0); // sent, or given up on
    QCOMPARE(closing.stalledConnectionsClosed(), serverGivesUp ? 1 : 0);

    m_server->release(u"/0"_s);
    const QList<QByteArray> bodies = takeInTurn(0, 2);
    QCOMPARE(bodies.size(), 2);
    QCOMPARE(bodies[1].size(), page.size());
    QVERIFY(bodies[1] == page);
    QCOMPARE(closing.requestCount(u"/page"_s), requests);
}

QTEST_GUILESS_MAIN(TestFetchQueue)
#include "test_fetchqueue.moc"
