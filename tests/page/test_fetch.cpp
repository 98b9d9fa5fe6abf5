/*
 * Drives PageFetcher against local test HTTP servers (one plain, one acting as a proxy, one on
 * TLS) and checks the fields of FetchResult for answers, redirects, refused schemes, network
 * failures, time limits, body caps, content codings, cancellation, proxies, certificates and
 * retries. Most tests go through the fetch helper, which starts one fetcher and waits for a single
 * finished signal. Tests of time limits use a second client built on MockClock, so a limit passes
 * only when the test advances that clock. Gates derived from FetchGate let a test hold a fetch
 * before it enters a host, or while its body waits for room. init gives each test fresh clients
 * and zeroed server counters once the servers report no open connections.
 */
#include "batchtesting.h"
#include "fetch.h"
#include "fetchclient.h"
#include "mockclock.h"
#include "testserver.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using mirelo::FetchRequest;
using mirelo::FetchResult;
using mirelo::PageFetcher;
using mirelo::test::Route;
using mirelo::test::deflateCompress;
using mirelo::test::gzipCompress;
using mirelo::test::rawDeflateCompress;

namespace {

// Runs one fetch to its end; nullopt when finished never came.
std::optional<FetchResult> fetch(mirelo::FetchClient &client, const FetchRequest &request)
{
    // The fetcher lives on this stack frame, so a fetch is finished or abandoned by the time the
    // helper returns.
    PageFetcher fetcher(client, request);
    std::optional<FetchResult> result;
    int emitted = 0;
    // The lambda counts emissions as well as storing the result, so a second finished signal makes
    // the helper return nullopt instead of a result.
    QObject::connect(&fetcher, &PageFetcher::finished, [&](const FetchResult &r) {
        result = r;
        ++emitted;
    });
    fetcher.start();
    if (result) // finished must never come from inside start()
        return std::nullopt;
    // The wait allows the request's own time limit plus five seconds, so a fetch that runs to its
    // limit still ends inside it; with the default limit the helper waits that default plus 5000
    // ms.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, int(request.timeout.count()) + 5000))
        return std::nullopt;
    // One more pass of the event loop gives a stray second emission the chance to arrive before
    // the count is checked.
    QCoreApplication::processEvents();
    return emitted == 1 ? result : std::nullopt;
}

// Only the URL is set; every other field keeps FetchRequest's defaults until a test changes it.
FetchRequest requestFor(const QUrl &url)
{
    FetchRequest request;
    request.url = url;
    return request;
}

// System leaves request.proxy at its default so the environment decides, None sets it to an empty
// string, and Explicit names the test proxy, as proxies() shows.
enum class Proxy { System, None, Explicit };

// Sets a variable of the environment for the life of the object, and puts
// back what was there before.
class ScopedEnvironment final
{
public:
    // The earlier value, or nullopt when the variable was unset, is saved before the overwrite, so
    // the destructor can tell an empty variable from an absent one.
    void set(const char *name, const QByteArray &value)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    // Saves in the same way as set, so a variable removed here comes back with its old value, or
    // stays removed if it never existed.
    void unset(const char *name)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // Restores in reverse order. A name changed twice, as proxies() does when it unsets
        // http_proxy and then sets it, therefore ends with the first saved value, the one from
        // before this object.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    // Each pair holds a name and its value from before the change. The name is kept as a pointer,
    // so it must outlive this object; every caller shown passes a string literal.
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

// Records a fetch's comings and goings at the gate, with the number of
// requests the server had seen for the path at each.
class RecordingGate final : public mirelo::FetchGate
{
public:
    // Keeps only a reference to the server, so the server must outlive the gate.
    RecordingGate(const mirelo::test::TestHttpServer &server, const QString &path) : m_server(server), m_path(path) {}

    // Always admits the fetch. Each event carries the server's request count for the path at that
    // moment, so the test can check afterwards whether a request went out between entering and
    // leaving.
    bool enter(mirelo::FetchJob &, const mirelo::HostKey &) override
    {
        events << u"enter after %1"_s.arg(m_server.requestCount(m_path));
        return true;
    }
    void leave(mirelo::FetchJob &, const mirelo::HostKey &) override
    {
        events << u"leave after %1"_s.arg(m_server.requestCount(m_path));
    }
    // Never holds the body back, so only entering and leaving shape what is recorded.
    bool mayGrow(mirelo::FetchJob &, qint64) override { return true; }

    QStringList events;

private:
    const mirelo::test::TestHttpServer &m_server;
    QString m_path;
};

// Lets a fetch in and its body grow only when the test says so.
class ControlledGate final : public mirelo::FetchGate
{
public:
    // Counts every request to enter and admits only while open is true. A refused fetch waits
    // until the test sets open and calls proceed on the fetcher.
    bool enter(mirelo::FetchJob &, const mirelo::HostKey &) override
    {
        ++asked;
        return open;
    }
    void leave(mirelo::FetchJob &, const mirelo::HostKey &) override {}
    // While room is false, a growing body is held and the fetcher reports isWaitingForRoom until
    // the test sets room and calls makeRoom.
    bool mayGrow(mirelo::FetchJob &, qint64) override { return room; }

    bool open = true;
    bool room = true;
    // Number of calls to enter, refused ones included; tests poll it to know the fetch has reached
    // the gate.
    int asked = 0;
};

} // namespace

// Both types become storable in QVariant, which QTest needs to use them as columns in the
// data-driven tests.
Q_DECLARE_METATYPE(Proxy)
Q_DECLARE_METATYPE(mirelo::test::Route::Framing)

class TestFetch final : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once before all tests, and init runs before each data row of each test.
    void initTestCase();
    void init();

    void answers_data();
    void answers();
    void redirects_data();
    void redirects();
    void refusedSchemes_data();
    void refusedSchemes();
    void networkFailures_data();
    void networkFailures();
    void timeouts_data();
    void timeouts();
    void timeLimitHeldWhileWaiting_data();
    void timeLimitHeldWhileWaiting();
    void bodyCap_data();
    void bodyCap();
    void inflatingTakesTurnsWithOtherEvents();
    void eachPassHasItsShareOfBytes();
    void waitsForAFreeSocket();
    void contentEncodings_data();
    void contentEncodings();
    void messagesNameTheThing_data();
    void messagesNameTheThing();
    void cancel_data();
    void cancel();
    void receiverDeletesFetcher_data();
    void receiverDeletesFetcher();
    void connectionsAreKeptAlive();
    void headersOnEveryHop_data();
    void headersOnEveryHop();
    void proxies_data();
    void proxies();
    void certificates_data();
    void certificates();
    void retries_data();
    void retries();
    void retryLeavesTheHostWhileWaiting();
    void bodyWaitingForRoom_data();
    void bodyWaitingForRoom();

private:
    void setRedirectChain(const QString &prefix, int hops, int status, bool relative);

    // Started once in initTestCase. Routes set on it persist across tests, and data functions add
    // more, while the counters are reset in init.
    mirelo::test::TestHttpServer m_server;
    mirelo::test::TestHttpServer m_proxy; // answers whole-URL requests from its own routes
    mirelo::test::TestHttpServer m_tlsServer;
    std::unique_ptr<mirelo::FetchClient> m_client;
    // For time limits: a client whose clock moves only when a test moves it.
    mirelo::test::MockClock m_clock;
    // Rebuilt with m_clock in init, so only calls to m_clock.advance move its time limits and
    // elapsed times.
    std::unique_ptr<mirelo::FetchClient> m_clockedClient;
};

// Sets up the routes that several tests share: /final ends every redirect chain, and /never is
// never released, so only a time limit ends a fetch of it.
void TestFetch::initTestCase()
{
    QVERIFY(m_server.start());
    m_server.setPage(u"/final"_s, "<title>final</title>", "text/html; charset=gbk");
    Route never; // answered by no release: the time limit ends it
    never.held = true;
    never.body = "late";
    m_server.setRoute(u"/never"_s, never);

    QVERIFY(m_proxy.start());
    m_proxy.setPage(u"/page"_s, "<title>from the proxy</title>");

    // Static, so the directory and the certificate files in it remain for the rest of the run
    // after this function returns.
    static QTemporaryDir certificateDir;
    QString error;
    // When it fails, identity is empty and error holds the reason that QVERIFY2 prints.
    const auto identity = mirelo::test::makeSelfSignedIdentity(certificateDir.path(), &error);
    QVERIFY2(identity, qPrintable(error));
    QVERIFY(m_tlsServer.startTls(*identity));
    m_tlsServer.setPage(u"/secure"_s, "<title>secure</title>");
}

void TestFetch::init()
{
    // A fresh client per test: no connection or state carries over.
    m_client = std::make_unique<mirelo::FetchClient>();
    // The clocked client is replaced as well, so no fetch state tied to the mock clock carries
    // over between tests.
    m_clockedClient = std::make_unique<mirelo::FetchClient>(m_clock);
    // Waits for the previous test's connections to close, so connection counts such as
    // maxOpenConnections start from nothing.
    QTRY_COMPARE(m_server.openConnections(), 0);
    QTRY_COMPARE(m_proxy.openConnections(), 0);
    m_server.resetCounters();
    m_proxy.resetCounters();
    m_tlsServer.resetCounters();
}

// /<prefix>/0 -> /<prefix>/1 -> ... -> /final
void TestFetch::setRedirectChain(const QString &prefix, int hops, int status, bool relative)
{
    // With prefix p and hops 3, /p/0 points to /p/1, /p/1 to /p/2 and /p/2 to /final; with hops of
    // zero no route is set.
    for (int i = 0; i < hops; ++i) {
        const QString next = i + 1 < hops ? u"/%1/%2"_s.arg(prefix).arg(i + 1) : u"/final"_s;
        Route route;
        route.status = status;
        // relative writes the bare path into Location; otherwise it writes the test server's full
        // encoded URL.
        route.headers.emplaceBack("Location", relative ? next.toUtf8() : m_server.url(next).toEncoded());
        m_server.setRoute(u"/%1/%2"_s.arg(prefix).arg(i), route);
    }
}

// Every status here, 404 and 500 included, must come back as an ok result with the server's page
// as its body rather than as an error.
void TestFetch::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Route::Encoding>("encoding");
    QTest::addColumn<QByteArray>("contentType");

    // The title holds bytes outside ASCII and the declared charset is not UTF-8; the test expects
    // exactly these bytes back, so the body must not be converted.
    const QByteArray page = "<html><head><title>\xb2\xe2\xca\xd4</title></head><body>"
            + QByteArray(3000, 'p') + "</body></html>";
    QTest::newRow("200 page") << 200 << page << Route::Encoding::Identity << QByteArray("text/html; charset=gb2312");
    QTest::newRow("404 page is a page") << 404 << QByteArray("<title>not here</title>") << Route::Encoding::Identity << QByteArray("text/html");
    QTest::newRow("500 page is a page") << 500 << QByteArray("<title>broken</title>") << Route::Encoding::Identity << QByteArray("text/html");
    // Qt files these statuses under different error groups.
    QTest::newRow("400 page is a page") << 400 << QByteArray("<title>bad</title>") << Route::Encoding::Identity << QByteArray("text/html");
    QTest::newRow("401 page is a page") << 401 << QByteArray("<title>log in</title>") << Route::Encoding::Identity << QByteArray("text/html");
    QTest::newRow("403 page is a page") << 403 << QByteArray("<title>forbidden</title>") << Route::Encoding::Identity << QByteArray("text/html");
    QTest::newRow("gzip") << 200 << page << Route::Encoding::Gzip << QByteArray("text/html");
    QTest::newRow("deflate") << 200 << page << Route::Encoding::Deflate << QByteArray("text/html");
    QTest::newRow("gzip 404") << 404 << page << Route::Encoding::Gzip << QByteArray("text/html");
    // An empty body is still ok, with bytes of zero.
    QTest::newRow("empty body") << 200 << QByteArray() << Route::Encoding::Identity << QByteArray("text/html");
    // With no Content-Type header, contentType must come back empty.
    QTest::newRow("no content type") << 200 << page << Route::Encoding::Identity << QByteArray();
}

// Whatever the coding on the wire, body and bytes must equal the uncompressed page, and the server
// must see exactly one request.
void TestFetch::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Route::Encoding, encoding);
    QFETCH(QByteArray, contentType);

    Route route;
    route.status = status;
    route.body = body;
    route.encoding = encoding;
    // An empty contentType adds no header at all rather than an empty one, which is what the no
    // content type row relies on.
    if (!contentType.isEmpty())
        route.headers.emplaceBack("Content-Type", contentType);
    m_server.setRoute(u"/page"_s, route);

    const auto result = fetch(*m_client, requestFor(m_server.url(u"/page"_s)));
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->error));
    QVERIFY(result->error.isEmpty());
    QCOMPARE(result->status, status);
    QCOMPARE(result->body.toByteArray(), body);
    QCOMPARE(result->bytes, qint64(body.size()));
    QVERIFY(!result->truncated);
    QVERIFY(result->redirects.isEmpty());
    QCOMPARE(result->contentType, contentType);
    QCOMPARE(result->finalUrl, m_server.url(u"/page"_s));
    QCOMPARE(m_server.requestCount(u"/page"_s), 1);
}

// Ten hops still succeed and eleven fail, which places the limit at ten redirects.
void TestFetch::redirects_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("ok");

    QTest::newRow("301 absolute") << 1 << 301 << false << true;
    QTest::newRow("302 relative chain") << 3 << 302 << true << true;
    QTest::newRow("303") << 2 << 303 << true << true;
    QTest::newRow("307") << 1 << 307 << false << true;
    QTest::newRow("308") << 1 << 308 << true << true;
    QTest::newRow("10 redirects, the limit") << 10 << 302 << true << true;
    QTest::newRow("11 redirects") << 11 << 302 << true << false;
}

void TestFetch::redirects()
{
    QFETCH(int, hops);
    QFETCH(int, status);
    QFETCH(bool, relative);
    QFETCH(bool, ok);

    // The data tag, stripped of spaces and commas, gives each row its own paths; "10 redirects,
    // the limit" becomes "10redirectsthelimit", so rows do not overwrite each other's routes.
    const QString prefix = QString::fromLatin1(QTest::currentDataTag()).remove(u' ').remove(u',');
    setRedirectChain(prefix, hops, status, relative);

    const auto result = fetch(*m_client, requestFor(m_server.url(u"/%1/0"_s.arg(prefix))));
    QVERIFY(result);
    QCOMPARE(result->ok, ok);
    if (ok) {
        QCOMPARE(result->status, 200);
        QCOMPARE(result->body.toByteArray(), QByteArray("<title>final</title>"));
        QCOMPARE(result->contentType, QByteArray("text/html; charset=gbk"));
        QCOMPARE(result->finalUrl, m_server.url(u"/final"_s));
        QCOMPARE(m_server.requestCount(u"/final"_s), 1);
        // Each Redirect entry holds the status of a hop and the URL that gave it, not the Location
        // it pointed to; entry i is /prefix/i.
        QCOMPARE(result->redirects.size(), hops);
        for (int i = 0; i < hops; ++i)
            QCOMPARE(result->redirects[i], (mirelo::Redirect{status, m_server.url(u"/%1/%2"_s.arg(prefix).arg(i))}));
    } else {
        QVERIFY(result->body.isEmpty());
        QVERIFY2(result->error.contains(u"redirect"_s), qPrintable(result->error));
        QCOMPARE(failureKindCode(result->failure), u"too_many_redirects"_s);
        // /final is never asked: with eleven hops the fetch stops at the eleventh redirect without
        // following it.
        QCOMPARE(m_server.requestCount(u"/final"_s), 0);
    }
    // qMin(hops, 11) covers every hop in every row. Each hop was asked exactly once, including
    // /prefix/10, whose redirect broke the limit.
    for (int i = 0; i < qMin(hops, 11); ++i)
        QCOMPARE(m_server.requestCount(u"/%1/%2"_s.arg(prefix).arg(i)), 1);
}

void TestFetch::refusedSchemes_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("failure");

    // A real file, so that reading it would show in the body.
    static QTemporaryFile secret;
    // Static, so the file still exists when the test function runs after this data function has
    // returned.
    QVERIFY(secret.open());
    secret.write("<title>secret</title>");
    secret.flush();

    QTest::newRow("file") << QUrl::fromLocalFile(secret.fileName()) << u"file"_s << u"bad_address"_s;
    QTest::newRow("data") << QUrl(u"data:text/html,<title>inline</title>"_s) << u"data"_s << u"bad_address"_s;
    QTest::newRow("ftp") << QUrl(u"ftp://127.0.0.1:%1/page"_s.arg(m_server.serverPort())) << u"ftp"_s << u"bad_address"_s;
    QTest::newRow("qrc") << QUrl(u"qrc:/page.html"_s) << u"qrc"_s << u"bad_address"_s;

    // /to-file keeps setRedirect's default status and /to-data uses 301. Both must fail as
    // bad_redirect rather than bad_address, because the refused address came from the server.
    m_server.setRedirect(u"/to-file"_s, QUrl::fromLocalFile(secret.fileName()).toEncoded());
    m_server.setRedirect(u"/to-data"_s, "data:text/html,<title>inline</title>", 301);
    QTest::newRow("redirect to file") << m_server.url(u"/to-file"_s) << u"file"_s << u"bad_redirect"_s;
    QTest::newRow("redirect to data") << m_server.url(u"/to-data"_s) << u"data"_s << u"bad_redirect"_s;
}

void TestFetch::refusedSchemes()
{
    QFETCH(QUrl, url);
    QFETCH(QString, scheme);
    QFETCH(QString, failure);

    // status 0 and an empty body show that nothing was read. The error quotes the scheme, as in:
    // scheme "file".
    const auto result = fetch(*m_client, requestFor(url));
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->status, 0);
    QVERIFY(result->body.isEmpty());
    QVERIFY2(result->error.contains(u"scheme \"%1\""_s.arg(scheme)), qPrintable(result->error));
    QCOMPARE(failureKindCode(result->failure), failure);
    QVERIFY(!result->error.startsWith(u"timed out"_s));
    // The ftp row points at the test server's own port and path, so a count of zero shows that
    // nothing was sent there in any protocol.
    QCOMPARE(m_server.requestCount(u"/page"_s), 0);
}

void TestFetch::networkFailures_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure");

    // Listening and then closing frees a port on the local host, so the refused connection row
    // connects to a port where nothing listens.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    // Claims gzip but sends plain text, so inflating fails after the 200 status has arrived; that
    // row expects status 200 together with bad_content.
    Route corrupt;
    corrupt.headers.emplaceBack("Content-Encoding", "gzip");
    corrupt.body = "<title>not gzip at all</title>";
    m_server.setRoute(u"/corrupt"_s, corrupt);

    QTest::newRow("refused connection") << QUrl(u"http://127.0.0.1:%1/"_s.arg(closedPort)) << 0 << u"refused"_s;
    QTest::newRow("unknown host") << QUrl(u"http://no-such-host.invalid/"_s) << 0 << u"dns"_s;
    QTest::newRow("no host") << QUrl(u"http:///page"_s) << 0 << u"bad_address"_s;
    // A TLS handshake against the plain HTTP server must fail as tls rather than as a timeout or a
    // refused connection.
    QTest::newRow("TLS to a plain HTTP server") << QUrl(u"https://127.0.0.1:%1/final"_s.arg(m_server.serverPort())) << 0
                                                  << u"tls"_s;
    QTest::newRow("body that does not decompress") << m_server.url(u"/corrupt"_s) << 200 << u"bad_content"_s;
}

// In every row, finalUrl stays the requested URL and the body stays empty.
void TestFetch::networkFailures()
{
    QFETCH(QUrl, url);
    QFETCH(int, status);
    QFETCH(QString, failure);

    const auto result = fetch(*m_client, requestFor(url));
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->status, status);
    QVERIFY(result->body.isEmpty());
    QVERIFY(!result->error.isEmpty());
    // None of these may be reported as a timeout; each must fail for its own reason, named by the
    // failure column.
    QVERIFY2(!result->error.startsWith(u"timed out"_s), qPrintable(result->error));
    QCOMPARE(failureKindCode(result->failure), failure);
    QCOMPARE(result->finalUrl, url);
}

void TestFetch::timeouts_data()
{
    QTest::addColumn<QString>("heldHop"); // answered once 300 ms have passed; empty: none

    // A 302 to /never that is held until the test releases it, so the time spent on the redirect
    // counts toward the limit.
    Route heldRedirect;
    heldRedirect.held = true;
    heldRedirect.status = 302;
    heldRedirect.headers.emplaceBack("Location", "/never");
    m_server.setRoute(u"/held-redirect"_s, heldRedirect);

    QTest::newRow("no answer") << QString();
    QTest::newRow("redirects count too") << u"/held-redirect"_s;
}

// The limit counts from the start of the fetch, redirects included, to the
// millisecond.
void TestFetch::timeouts()
{
    QFETCH(QString, heldHop);

    // The direct row asks /never itself; the other row starts at the held redirect, which leads to
    // /never.
    FetchRequest request = requestFor(m_server.url(heldHop.isEmpty() ? u"/never"_s : heldHop));
    request.timeout = 400ms;
    PageFetcher fetcher(*m_clockedClient, request);
    QSignalSpy finished(&fetcher, &PageFetcher::finished);
    fetcher.start();
    // left is what remains of the 400 ms: all of it in the direct row, and 100 ms after the held
    // redirect has used 300.
    auto left = request.timeout;
    if (!heldHop.isEmpty()) {
        QTRY_COMPARE(m_server.requestCount(heldHop), 1);
        m_clock.advance(300ms);
        left -= 300ms;
        m_server.release(heldHop);
    }
    // Once /never has been asked, the clock goes to one millisecond short of the limit, and even
    // after a pass of the event loop nothing may have finished.
    QTRY_COMPARE(m_server.requestCount(u"/never"_s), 1);
    m_clock.advance(left - 1ms);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    // The check follows advance with no pass of the event loop between them, so the last
    // millisecond must end the fetch within advance itself.
    m_clock.advance(1ms);
    QCOMPARE(finished.count(), 1);

    const auto result = finished.at(0).at(0).value<FetchResult>();
    QVERIFY(!result.ok);
    // The message gives the limit in seconds, 400 ms as 0.4 s. elapsedMs is exactly 400 because
    // only the mock clock moved.
    QCOMPARE(result.error, u"timed out after 0.4 s"_s);
    QCOMPARE(failureKindCode(result.failure), u"timeout"_s);
    QCOMPARE(result.status, 0);
    QVERIFY(result.body.isEmpty());
    QCOMPARE(result.elapsedMs, 400);
}

// The limit counts the fetch's own time: not while it waits to enter a full
// host, nor while its body waits for room.
void TestFetch::timeLimitHeldWhileWaiting_data()
{
    // Each row holds the fetch in one place only: true means a shut gate with room, false an open
    // gate with no room.
    QTest::addColumn<bool>("atGate"); // else for room
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("elapsedMs");

    m_server.setPage(u"/waited"_s, "<title>waited</title>");
    // Ten seconds held at the gate plus the full 400 ms limit give 10400. The page rows end at
    // 10000 because no mock time passes after the wait.
    QTest::newRow("at a full host, then no answer") << true << u"/never"_s << false << qint64(10400);
    QTest::newRow("at a full host, then the page") << true << u"/waited"_s << true << qint64(10000);
    QTest::newRow("for room for the body") << false << u"/waited"_s << true << qint64(10000);
}

void TestFetch::timeLimitHeldWhileWaiting()
{
    QFETCH(bool, atGate);
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(qint64, elapsedMs);

    FetchRequest request = requestFor(m_server.url(path));
    request.timeout = 400ms;
    PageFetcher fetcher(*m_clockedClient, request);
    ControlledGate gate;
    // A shut gate with room, or an open gate without it, so that exactly one kind of wait happens
    // in each row.
    gate.open = !atGate;
    gate.room = atGate;
    fetcher.setGate(&gate);
    QSignalSpy finished(&fetcher, &PageFetcher::finished);
    fetcher.start();
    if (atGate)
        QTRY_COMPARE(gate.asked, 1);
    else
        QTRY_VERIFY(fetcher.isWaitingForRoom());

    // Ten seconds, far past the 400 ms limit, pass during the wait; the fetch must not end, and at
    // the gate the request has not even gone out.
    m_clock.advance(10s);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_server.requestCount(path), atGate ? 0 : 1);

    // proceed makes the fetcher ask the gate again, and makeRoom lets the held body grow.
    if (atGate) {
        gate.open = true;
        fetcher.proceed();
    } else {
        gate.room = true;
        fetcher.makeRoom();
    }
    if (!ok) { // its time runs again, from where it was held
        QTRY_COMPARE(m_server.requestCount(path), 1);
        // 399 ms pass without ending the fetch, and the last millisecond times it out. None of the
        // limit was used before the gate opened, so all 400 ms remained.
        m_clock.advance(399ms);
        QCOMPARE(finished.count(), 0);
        m_clock.advance(1ms);
    }
    QTRY_COMPARE(finished.count(), 1);
    const auto result = finished.at(0).at(0).value<FetchResult>();
    QCOMPARE(result.ok, ok);
    if (ok)
        QCOMPARE(result.body.toByteArray(), QByteArray("<title>waited</title>"));
    QCOMPARE(result.elapsedMs, elapsedMs);
}

void TestFetch::bodyCap_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("truncated");

    // Decimal numbers separated by spaces, at least 100000 bytes in all, so the content shows at
    // which byte a cut fell.
    QByteArray counting;
    for (int i = 0; counting.size() < 100000; ++i)
        counting += QByteArray::number(i) + ' ';
    m_server.setPage(u"/big"_s, counting);
    // Exactly 10000 bytes: reaching the cap without passing it must not count as truncated.
    m_server.setPage(u"/exact"_s, counting.left(10000));

    Route endless;
    // Repeats "abc" without end, so the expected body is the first MiB of that repetition.
    endless.endless = true;
    endless.body = "abc";
    m_server.setRoute(u"/endless"_s, endless);

    // Zeros inflate about a thousandfold: a small answer, a huge body.
    Route bomb;
    // 48 MiB of zeros, gzip-compressed on the wire.
    bomb.body = QByteArray(qint64(48) << 20, '\0');
    bomb.encoding = Route::Encoding::Gzip;
    m_server.setRoute(u"/bomb"_s, bomb);

    QTest::newRow("body over the cap") << u"/big"_s << qint64(10000) << counting.left(10000) << true;
    QTest::newRow("body exactly at the cap") << u"/exact"_s << qint64(10000) << counting.left(10000) << false;
    QTest::newRow("endless stream") << u"/endless"_s << qint64(1 << 20) << QByteArray("abc").repeated(1 << 20).left(1 << 20)
                                    << true;
    QTest::newRow("gzip bomb, small cap") << u"/bomb"_s << qint64(1 << 20) << QByteArray(1 << 20, '\0') << true;
    // The row expects truncation, so it relies on the default cap lying below the 48 MiB body;
    // inflatingTakesTurnsWithOtherEvents shows that default as 32 MiB.
    QTest::newRow("gzip bomb, default cap") << u"/bomb"_s << FetchRequest().maxBodyBytes
                                            << QByteArray(FetchRequest().maxBodyBytes, '\0') << true;
}

// A body cut at the cap still counts as ok and status 200. truncated tells it apart, and bytes
// counts what was kept, not what the server sent.
void TestFetch::bodyCap()
{
    QFETCH(QString, path);
    QFETCH(qint64, cap);
    QFETCH(QByteArray, expected);
    QFETCH(bool, truncated);

    FetchRequest request = requestFor(m_server.url(path));
    request.maxBodyBytes = cap;
    const auto result = fetch(*m_client, request);
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->error));
    QCOMPARE(result->status, 200);
    QCOMPARE(result->body.size(), expected.size());
    // Compared with == inside QVERIFY, which prints no megabytes of body on a mismatch; the sizes
    // were already compared with QCOMPARE.
    QVERIFY(result->body.toByteArray() == expected);
    QCOMPARE(result->bytes, qint64(expected.size()));
    QCOMPARE(result->truncated, truncated);
}

// A small compressed answer that stands for a huge body is inflated a few
// MiB per pass of the event loop: a timer keeps firing meanwhile.
void TestFetch::inflatingTakesTurnsWithOtherEvents()
{
    Route bomb;
    // 64 MiB of spaces, which gzip shrinks to a small answer.
    bomb.body = QByteArray(qint64(64) << 20, ' ');
    bomb.encoding = Route::Encoding::Gzip;
    m_server.setRoute(u"/bomb"_s, bomb);
    FetchRequest request = requestFor(m_server.url(u"/bomb"_s));
    // Thirty seconds, so the helper waits long enough for the slow inflating of a large body.
    request.timeout = 30s;

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A zero-interval timer fires on the passes of the event loop, so ticks counts how many passes
    // were taken while the fetch ran.
    ticker.start(0);
    const auto result = fetch(*m_client, request);
    ticker.stop();

    QVERIFY(result);
    // The default cap keeps 32 MiB of the 64, so this check also fixes that default.
    QCOMPARE(result->bytes, qint64(32) << 20);
    QVERIFY(result->truncated);
    // 32 MiB at 2 MiB a pass: sixteen passes at the least.
    QVERIFY2(ticks >= 16, qPrintable(QString::number(ticks)));
}

void TestFetch::eachPassHasItsShareOfBytes()
{
    // spend counts bytes against the current pass. The pass fills at exactly 2 MiB, 2097152 bytes,
    // and not one byte earlier.
    m_client->spend((qint64(2) << 20) - 1);
    QVERIFY(!m_client->passIsFull());
    m_client->spend(1);
    QVERIFY(m_client->passIsFull());
    QEventLoop loop; // waits for the timer: the next pass begins
    QTimer::singleShot(1ms, &loop, &QEventLoop::quit);
    loop.exec();
    // After the timer fires in a later pass, the count starts again from zero.
    QVERIFY(!m_client->passIsFull());
}

// With every file of the process in use, a fetch waits for a socket, its
// time limit running, and goes on once one is free: no connection failure.
void TestFetch::waitsForAFreeSocket()
{
    m_server.setPage(u"/page"_s, "<title>t</title>");
    // The soft limit is lowered to at most 1024, so the dup loop below, which takes every free
    // descriptor, stays short.
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
    std::vector<int> taken;
    // Duplicates stdin until dup fails for lack of a descriptor; every descriptor taken is kept
    // for giveBack.
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        taken.push_back(fd);
    // giveBack closes the descriptors and restores the limit. It runs before any check below, so a
    // failing QVERIFY, which returns at once, cannot leave the process without descriptors.
    const auto giveBack = [&] {
        for (int fd : taken)
            close(fd);
        taken.clear();
        setrlimit(RLIMIT_NOFILE, &saved);
    };

    FetchRequest request = requestFor(m_server.url(u"/page"_s));
    request.timeout = 5s;
    PageFetcher fetcher(*m_client, request);
    std::optional<FetchResult> result;
    QObject::connect(&fetcher, &PageFetcher::finished, [&](const FetchResult &r) { result = r; });
    fetcher.start();
    QTest::qWait(300); // tries, and finds no file free
    // Read now, while no descriptor is free, but checked only after giveBack.
    const bool endedWithoutSocket = result.has_value();
    giveBack();

    QVERIFY(!endedWithoutSocket);
    // The fetch goes on by itself once descriptors are free; the test calls nothing on it.
    QTRY_VERIFY(result.has_value());
    QVERIFY2(result->ok, qPrintable(result->error));
    QCOMPARE(result->body.toByteArray(), QByteArray("<title>t</title>"));
}

// Codings as browsers and curl read them: a list in one header or in
// repeated ones, undone last first; raw deflate; anything else named.
void TestFetch::contentEncodings_data()
{
    QTest::addColumn<QByteArrayList>("encodings"); // one Content-Encoding header each
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("failure");

    const QByteArray page = "<html><head><title>coded</title></head><body>" + QByteArray(100000, 'x') + "</body></html>";
    const qint64 noCap = FetchRequest().maxBodyBytes;
    // A coding named twice in one header: two layers of gzip, and both are removed.
    QTest::newRow("gzip, gzip") << QByteArrayList{"gzip, gzip"} << gzipCompress(gzipCompress(page)) << noCap << page
                                << false << QString() << QString();
    // The headers give the order in which the codings were applied, so the last one, gzip, is
    // undone first and deflate after it.
    QTest::newRow("repeated headers: deflate, then gzip")
            << QByteArrayList{"deflate", "gzip"} << gzipCompress(deflateCompress(page)) << noCap << page << false
            << QString() << QString();
    // identity in the list changes nothing and is skipped.
    QTest::newRow("gzip, identity") << QByteArrayList{"gzip, identity"} << gzipCompress(page) << noCap << page << false
                                    << QString() << QString();
    // Deflate data without a zlib wrapper must still be read as deflate.
    QTest::newRow("raw deflate") << QByteArrayList{"deflate"} << rawDeflateCompress(page) << noCap << page << false
                                 << QString() << QString();
    // An unknown coding anywhere in the list fails the fetch as bad_content; the error quotes its
    // name and the body is empty.
    QTest::newRow("brotli is named") << QByteArrayList{"gzip", "br"} << QByteArray("\x0b\x02\x80") << noCap
                                     << QByteArray() << false << u"unknown content encoding \"br\""_s
                                     << u"bad_content"_s;

    // The check fails only after the whole page has come out: past the cap
    // the page is cut, as it is when the data comes in small pieces.
    QByteArray badCheck = gzipCompress(page);
    // Flips bits in the first byte of the gzip trailer's CRC, eight bytes from the end; the
    // inflated data is whole and only the check fails.
    badCheck[badCheck.size() - 8] = char(badCheck[badCheck.size() - 8] ^ 0x55);
    // With a cap of 80000 the fetch stops before it reaches the trailer, so the first 80000 bytes
    // come back as a truncated success.
    QTest::newRow("bad check past the cap") << QByteArrayList{"gzip"} << badCheck << qint64(80000) << page.first(80000)
                                            << true << QString() << QString();
    // Without a cap the whole page is inflated, the check fails, and none of the body is kept.
    QTest::newRow("bad check inside the cap") << QByteArrayList{"gzip"} << badCheck << noCap << QByteArray() << false
                                              << u"the body does not decompress: incorrect data check"_s
                                              << u"bad_content"_s;
}

void TestFetch::contentEncodings()
{
    QFETCH(QByteArrayList, encodings);
    QFETCH(QByteArray, wire);
    QFETCH(qint64, cap);
    QFETCH(QByteArray, body);
    QFETCH(bool, truncated);
    QFETCH(QString, error);
    QFETCH(QString, failure);

    Route route;
    route.headers.emplaceBack("Content-Type", "text/html");
    // One Content-Encoding header per list entry, in the given order.
    for (const QByteArray &encoding : std::as_const(encodings))
        route.headers.emplaceBack("Content-Encoding", encoding);
    route.body = wire;
    m_server.setRoute(u"/coded"_s, route);

    FetchRequest request = requestFor(m_server.url(u"/coded"_s));
    request.maxBodyBytes = cap;
    const auto result = fetch(*m_client, request);
    QVERIFY(result);
    QCOMPARE(result->error, error);
    QCOMPARE(failureKindCode(result->failure), failure);
    // ok follows the expected error alone: an empty message means success.
    QCOMPARE(result->ok, error.isEmpty());
    QCOMPARE(result->truncated, truncated);
    QVERIFY(result->body.toByteArray() == body);
}

// A failure names what the user typed or what the server did, not what
// the URL parser or libcurl made of it.
void TestFetch::messagesNameTheThing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("failure");

    Route bigHeader;
    // A single header line of 1 MiB, more than the 100 KiB that the error names.
    bigHeader.headers.emplaceBack("X-Padding", QByteArray(1 << 20, 'a'));
    bigHeader.body = "<title>never read</title>";
    m_server.setRoute(u"/big-header"_s, bigHeader);

    QTest::newRow("port out of range")
            << u"http://e.example:99999/"_s
            << u"invalid address \"http://e.example:99999/\": Invalid port or port number out of range"_s << u"bad_address"_s;
    QTest::newRow("bracket left open")
            << u"http://[::1/"_s << u"invalid address \"http://[::1/\": Expected ']' to match '[' in hostname"_s << u"bad_address"_s;
    QTest::newRow("at sign in the password")
            << u"http://user:p@ss@"_s
            << u"invalid address \"http://user:p@ss@\": Invalid hostname (contains invalid characters)"_s << u"bad_address"_s;
    // The address holds NUL characters. The message writes each one as \x00, so the address as
    // typed stays readable in the text.
    QTest::newRow("NULs of a UTF-16 list")
            << QString(u"http://e\0.\0e\0x\0:\0"_s)
            << u"invalid address \"http://e\\x00.\\x00e\\x00x\\x00:\\x00\": Invalid port or port number out of range"_s << u"bad_address"_s;
    QTest::newRow("address of 9 MB")
            << QString(u"http://e.example/"_s + QString(9000000, u'a')) << u"address too long: 9000017 bytes, at most 8000000"_s << u"bad_address"_s;
    QTest::newRow("header line of 1 MiB")
            << m_server.url(u"/big-header"_s).toString() << u"the answer's header is too large (a line of more than 100 KiB)"_s
            << u"too_large"_s;
}

void TestFetch::messagesNameTheThing()
{
    QFETCH(QString, address);
    QFETCH(QString, error);
    QFETCH(QString, failure);

    // Each address is passed through QUrl as typed; the message must quote that text, not the form
    // the parser made of it.
    const auto result = fetch(*m_client, requestFor(QUrl(address)));
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->error, error);
    QCOMPARE(failureKindCode(result->failure), failure);
}

void TestFetch::cancel_data()
{
    QTest::addColumn<bool>("waitForRequest");
    QTest::addColumn<bool>("destroy");

    QTest::newRow("abort before the request goes out") << false << false;
    QTest::newRow("abort while the answer is held") << true << false;
    QTest::newRow("destroy while the answer is held") << true << true;
}

void TestFetch::cancel()
{
    QFETCH(bool, waitForRequest);
    QFETCH(bool, destroy);

    Route held;
    held.held = true;
    held.body = "<title>held</title>";
    m_server.setRoute(u"/held"_s, held);

    FetchRequest request = requestFor(m_server.url(u"/held"_s));
    // 300 ms, so that the witness below, which uses the same limit, times out only after this
    // fetch's limit would have passed.
    request.timeout = 300ms;
    auto fetcher = std::make_unique<PageFetcher>(*m_client, request);
    QSignalSpy spy(fetcher.get(), &PageFetcher::finished);
    fetcher->start();
    // Rows that wait cancel while the server holds the request; the first row cancels right after
    // start, before the request goes out.
    if (waitForRequest)
        QTRY_COMPARE(m_server.requestCount(u"/held"_s), 1);

    // Destroying the fetcher must cancel it just as abort does; in both cases the spy must record
    // nothing.
    if (destroy)
        fetcher.reset();
    else
        fetcher->abort();
    // The held answer is released after cancelling, so a late answer is on its way and must not be
    // delivered.
    m_server.release(u"/held"_s);

    // Past both the answer and the time limit nothing may arrive: a second
    // fetch with the same limit, started after both, times out later than
    // the first one's limit would have.
    QTRY_COMPARE(m_server.openConnections(), 0);
    // The same held route under another path, so its request count stays apart from /held.
    m_server.setRoute(u"/witness"_s, held);
    FetchRequest witnessRequest = requestFor(m_server.url(u"/witness"_s));
    witnessRequest.timeout = request.timeout;
    PageFetcher timing(*m_client, witnessRequest);
    QSignalSpy timedOut(&timing, &PageFetcher::finished);
    timing.start();
    QTRY_COMPARE(timedOut.count(), 1);
    // Even with the answer released and the first limit passed, the cancelled fetch emitted
    // nothing.
    QCOMPARE(spy.count(), 0);
    // In the first row the request never reached the server at all.
    QCOMPARE(m_server.requestCount(u"/held"_s), waitForRequest ? 1 : 0);
}

// Each way of ending delivers from a different place; none may touch the
// fetcher after finished.
void TestFetch::receiverDeletesFetcher_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<bool>("ok");

    Route endless;
    endless.endless = true;
    m_server.setRoute(u"/stream"_s, endless);
    Route slow;
    // A three-second delay against the 1500 ms limit makes this row time out.
    slow.delay = 3s;
    m_server.setRoute(u"/late"_s, slow);

    QTest::newRow("page") << m_server.url(u"/final"_s) << qint64(1000) << true;
    QTest::newRow("cut at the cap") << m_server.url(u"/stream"_s) << qint64(1000) << true;
    // A refused scheme ends before any network step, which is yet another place that finished can
    // come from.
    QTest::newRow("refused scheme") << QUrl(u"file:///etc/hostname"_s) << qint64(1000) << false;
    QTest::newRow("timed out") << m_server.url(u"/late"_s) << qint64(1000) << false;
    QTest::newRow("no connection") << QUrl(u"http://no-such-host.invalid/"_s) << qint64(1000) << false;
}

void TestFetch::receiverDeletesFetcher()
{
    QFETCH(QUrl, url);
    QFETCH(qint64, cap);
    QFETCH(bool, ok);

    FetchRequest request = requestFor(url);
    request.maxBodyBytes = cap;
    request.timeout = 1500ms; // the ok rows must end well inside it, even on a loaded machine
    // Created with new because the slot deletes it; the test owns it only through that slot.
    auto *fetcher = new PageFetcher(*m_client, request);
    std::optional<bool> outcome;
    // The context object is the test rather than the fetcher, so the connection does not depend on
    // the fetcher that the slot deletes.
    connect(fetcher, &PageFetcher::finished, this, [&](const FetchResult &result) {
        outcome = result.ok;
        delete fetcher;
    });
    fetcher->start();
    QTRY_VERIFY(outcome.has_value());
    QCOMPARE(*outcome, ok);
}

void TestFetch::connectionsAreKeptAlive()
{
    // Three fetches in turn from one client; each must finish before the next begins.
    for (int i = 0; i < 3; ++i) {
        const auto result = fetch(*m_client, requestFor(m_server.url(u"/final"_s)));
        QVERIFY(result && result->ok);
    }
    QCOMPARE(m_server.requestCount(u"/final"_s), 3);
    // The server never saw more than one connection open, so all three fetches shared it; init's
    // wait for zero open connections keeps this count clean.
    QCOMPARE(m_server.maxOpenConnections(), 1);
}

void TestFetch::headersOnEveryHop_data()
{
    QTest::addColumn<QByteArray>("userAgent");
    QTest::addColumn<QByteArray>("acceptLanguage");

    // The neither row expects both headers to read back empty on every hop.
    QTest::newRow("both") << QByteArray("Mozilla/5.0 (X11; Linux x86_64) Mirelo/9.9") << QByteArray("zh-CN,zh;q=0.9");
    QTest::newRow("neither") << QByteArray() << QByteArray();
}

void TestFetch::headersOnEveryHop()
{
    QFETCH(QByteArray, userAgent);
    QFETCH(QByteArray, acceptLanguage);

    // One relative 302, from /headers/0 to /final.
    setRedirectChain(u"headers"_s, 1, 302, true);
    FetchRequest request = requestFor(m_server.url(u"/headers/0"_s));
    request.userAgent = userAgent;
    request.acceptLanguage = acceptLanguage;
    const auto result = fetch(*m_client, request);
    QVERIFY(result && result->ok);

    // Both the redirect and its target are checked, so the headers must be sent again on the
    // second hop.
    for (const QString &path : {u"/headers/0"_s, u"/final"_s}) {
        const QList<mirelo::test::ReceivedRequest> received = m_server.receivedRequests(path);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].header("User-Agent"), userAgent);
        QCOMPARE(received[0].header("Accept-Language"), acceptLanguage);
    }
}

void TestFetch::proxies_data()
{
    QTest::addColumn<QString>("url"); // @ORIGIN@: the origin server
    QTest::addColumn<bool>("environmentProxy"); // http_proxy names the test proxy
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<Proxy>("proxy");
    QTest::addColumn<QByteArray>("proxyTarget"); // empty: the origin server is asked directly

    const QString origin = u"http://@ORIGIN@/page"_s;
    // A name in the .invalid domain never resolves, so a success for this URL can only have come
    // through the proxy.
    const QString unresolvable = u"http://site.invalid/page"_s;
    QTest::newRow("explicit proxy") << unresolvable << false << QByteArray() << Proxy::Explicit
                                    << QByteArray("http://site.invalid/page");
    // A non-ASCII host must reach the proxy in its ASCII form, with the query kept.
    QTest::newRow("Chinese host, by its ASCII form") << u"http://测试.invalid/page?q=1"_s << false << QByteArray()
                                                     << Proxy::Explicit
                                                     << QByteArray("http://xn--0zwm56d.invalid/page?q=1");
    QTest::newRow("proxy of the environment") << unresolvable << true << QByteArray() << Proxy::System
                                              << QByteArray("http://site.invalid/page");
    QTest::newRow("no_proxy of the environment") << origin << true << QByteArray("localhost,127.0.0.1")
                                                 << Proxy::System << QByteArray();
    // no_proxy from the environment applies to an explicitly named proxy as well.
    QTest::newRow("no_proxy with an explicit proxy") << origin << false << QByteArray("127.0.0.1") << Proxy::Explicit
                                                     << QByteArray();
    // An empty request.proxy turns off the proxy named by http_proxy.
    QTest::newRow("none despite the environment") << origin << true << QByteArray() << Proxy::None << QByteArray();
}

void TestFetch::proxies()
{
    QFETCH(QString, url);
    QFETCH(bool, environmentProxy);
    QFETCH(QByteArray, noProxy);
    QFETCH(Proxy, proxy);
    QFETCH(QByteArray, proxyTarget);

    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(m_proxy.serverPort());
    ScopedEnvironment environment;
    // Every proxy variable, in both cases, is cleared first so the machine's own settings cannot
    // steer the fetch; the environment object puts them back when the test ends.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        environment.unset(name);
    if (environmentProxy)
        environment.set("http_proxy", proxyUrl);
    if (!noProxy.isEmpty())
        environment.set("no_proxy", noProxy);

    m_server.setPage(u"/page"_s, "<title>from the origin</title>");
    FetchRequest request = requestFor(QUrl(url.replace(u"@ORIGIN@"_s, u"127.0.0.1:%1"_s.arg(m_server.serverPort()))));
    if (proxy == Proxy::None)
        request.proxy = QString();
    else if (proxy == Proxy::Explicit)
        request.proxy = QString::fromLatin1(proxyUrl);
    const auto result = fetch(*m_client, request);
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->error));

    // The proxy counts the request under /page, while its target holds the whole URL it was asked
    // for.
    const QList<mirelo::test::ReceivedRequest> proxied = m_proxy.receivedRequests(u"/page"_s);
    if (proxyTarget.isEmpty()) {
        QCOMPARE(proxied.size(), 0);
        QCOMPARE(m_server.requestCount(u"/page"_s), 1);
        QCOMPARE(result->body.toByteArray(), QByteArray("<title>from the origin</title>"));
    } else {
        QCOMPARE(proxied.size(), 1);
        QCOMPARE(proxied[0].target, proxyTarget);
        QCOMPARE(m_server.requestCount(u"/page"_s), 0);
        QCOMPARE(result->body.toByteArray(), QByteArray("<title>from the proxy</title>"));
    }
}

void TestFetch::certificates_data()
{
    QTest::addColumn<bool>("insecure");
    QTest::addColumn<int>("requests"); // seen by the server: none without a handshake

    QTest::newRow("self-signed, refused") << false << 0;
    QTest::newRow("self-signed, insecure") << true << 1;
}

void TestFetch::certificates()
{
    QFETCH(bool, insecure);
    QFETCH(int, requests);

    FetchRequest request = requestFor(m_tlsServer.url(u"/secure"_s));
    // Only insecure decides the outcome; the certificate is self-signed in both rows.
    request.insecure = insecure;
    request.retries = 2; // a certificate does not get better by asking again
    request.retryDelay = 20ms;
    const auto result = fetch(*m_client, request);
    QVERIFY(result);
    QCOMPARE(result->ok, insecure);
    // One attempt in both rows, even with two retries allowed.
    QCOMPARE(result->attempts, 1);
    if (insecure) {
        QCOMPARE(result->status, 200);
        QCOMPARE(result->body.toByteArray(), QByteArray("<title>secure</title>"));
    } else {
        QVERIFY2(result->error.contains(u"certificate"_s), qPrintable(result->error));
        QCOMPARE(failureKindCode(result->failure), u"certificate"_s);
        QVERIFY(result->body.isEmpty());
    }
    QCOMPARE(m_tlsServer.requestCount(u"/secure"_s), requests);
}

void TestFetch::retries_data()
{
    QTest::addColumn<QString>("url"); // @SERVER@: the test server
    QTest::addColumn<int>("failFirst");
    QTest::addColumn<int>("failStatus"); // 0: the connection is closed unanswered
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("requests"); // of /flaky, counted by the server
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("error"); // the end of the error text
    QTest::addColumn<QString>("failure");

    const QString flaky = u"http://@SERVER@/flaky"_s;
    // Two 503s, then the page: three requests, using both retries.
    QTest::newRow("503 twice, two retries") << flaky << 2 << 503 << 2 << true << 200 << 3 << 3 << QString() << QString();
    // When the retries run out on a 503, that 503 itself is the result, and it still counts as ok.
    QTest::newRow("503 three times, two retries") << flaky << 3 << 503 << 2 << true << 503 << 3 << 3 << QString() << QString();
    QTest::newRow("502, no retries") << flaky << 1 << 502 << 0 << true << 502 << 1 << 1 << QString() << QString();
    // A connection closed unanswered is retried like a 503.
    QTest::newRow("closed unanswered, then 200") << flaky << 1 << 0 << 1 << true << 200 << 2 << 2 << QString() << QString();
    // A connection closed unanswered with no retries left fails as empty_reply with status 0.
    QTest::newRow("closed unanswered, no retries") << flaky << 1 << 0 << 0 << false << 0 << 1 << 1 << QString() << u"empty_reply"_s;
    // A 404 is final: it is not retried, although three retries are allowed.
    QTest::newRow("404 is not retried") << flaky << 1 << 404 << 3 << true << 404 << 1 << 1 << QString() << QString();
    // After a redirect the retry repeats only the failing hop: /to-flaky is asked once and /flaky
    // twice.
    QTest::newRow("after a redirect, the hop again") << u"http://@SERVER@/to-flaky"_s << 1 << 503 << 1 << true << 200
                                                     << 2 << 2 << QString() << QString();
    // A refused connection is retried, so three attempts are made and the error ends by counting
    // them; no route sees a request.
    QTest::newRow("refused connection") << u"http://127.0.0.1:%1/"_s.arg(mirelo::test::closedPort()) << 0 << 0 << 2 << false << 0
                                        << 0 << 3 << u" (3 attempts)"_s << u"refused"_s;
    // A failure to resolve the host ends at the first attempt.
    QTest::newRow("unknown host is not retried") << u"http://no-such-host.invalid/"_s << 0 << 0 << 2 << false << 0
                                                 << 0 << 1 << QString() << u"dns"_s;
}

void TestFetch::retries()
{
    QFETCH(QString, url);
    QFETCH(int, failFirst);
    QFETCH(int, failStatus);
    QFETCH(int, retries);
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(int, requests);
    QFETCH(int, attempts);
    QFETCH(QString, error);
    QFETCH(QString, failure);

    Route route;
    route.body = "<title>flaky</title>";
    route.failFirst = failFirst;
    route.failStatus = failStatus;
    m_server.setRoute(u"/flaky"_s, route);
    // The redirect is set in every row, but only the to-flaky row follows it.
    m_server.setRedirect(u"/to-flaky"_s, "/flaky");

    FetchRequest request = requestFor(QUrl(url.replace(u"@SERVER@"_s, u"127.0.0.1:%1"_s.arg(m_server.serverPort()))));
    request.retries = retries;
    request.retryDelay = 20ms;
    const auto result = fetch(*m_client, request);
    QVERIFY(result);
    QCOMPARE(result->ok, ok);
    QCOMPARE(result->status, status);
    QCOMPARE(result->attempts, attempts);
    QCOMPARE(m_server.requestCount(u"/flaky"_s), requests);
    QCOMPARE(m_server.requestCount(u"/to-flaky"_s), url.endsWith(u"/to-flaky"_s) ? 1 : 0);
    if (ok && status == 200)
        QCOMPARE(result->body.toByteArray(), QByteArray("<title>flaky</title>"));
    if (ok)
        QVERIFY(result->error.isEmpty());
    else
        QVERIFY2(result->error.endsWith(error), qPrintable(result->error));
    QCOMPARE(failureKindCode(result->failure), failure);
    // The pauses before the retries: 20 ms, 40 ms, ...
    QVERIFY(result->elapsedMs >= 20 * (attempts - 1) * attempts / 2);
}

void TestFetch::retryLeavesTheHostWhileWaiting()
{
    Route flaky;
    // The first request to /flaky gets a connection closed unanswered, as the comment in the else
    // branch below notes.
    flaky.failFirst = 1;
    m_server.setRoute(u"/flaky"_s, flaky);

    for (const QString &path : {u"/never"_s, u"/flaky"_s}) {
        // Counters are reset on each pass, since the gate's events quote the request count of the
        // path.
        m_server.resetCounters();
        FetchRequest request = requestFor(m_server.url(path));
        request.timeout = 300ms;
        request.retries = 2;
        request.retryDelay = 100ms;
        PageFetcher fetcher(*m_clockedClient, request);
        RecordingGate gate(m_server, path);
        fetcher.setGate(&gate);
        QSignalSpy finished(&fetcher, &PageFetcher::finished);
        fetcher.start();
        if (path == u"/never") {
            // Each attempt has its own limit, and the pauses come between.
            for (int attempt = 1; attempt <= 3; ++attempt) {
                QTRY_COMPARE(m_server.requestCount(path), attempt);
                // Each attempt times out after its own 300 ms. The pauses before attempts two and
                // three are 100 and 200 ms, so each pause doubles the one before.
                m_clock.advance(300ms);
                if (attempt < 3)
                    m_clock.advance(100ms * attempt);
            }
            QCOMPARE(finished.count(), 1);
            const FetchResult result = finished.at(0).at(0).value<FetchResult>();
            QCOMPARE(result.error, u"timed out after 0.3 s (3 attempts)"_s);
            // 3 * 300 + 100 + 200 = 1200 ms in all.
            QCOMPARE(result.elapsedMs, 3 * 300 + 100 + 200);
            // After each request the fetch leaves the gate, and it enters again only once the
            // pause has passed, so it never holds its place at the host while waiting.
            QCOMPARE(gate.events, (QStringList{u"enter after 0"_s, u"leave after 1"_s, u"enter after 1"_s,
                                               u"leave after 2"_s, u"enter after 2"_s, u"leave after 3"_s}));
        } else {
            QTRY_COMPARE(gate.events.size(), 2); // closed unanswered: it left to wait
            // 99 ms into the 100 ms pause no second request has gone out; the last millisecond
            // starts it.
            m_clock.advance(99ms);
            QCOMPARE(m_server.requestCount(path), 1);
            m_clock.advance(1ms);
            QTRY_COMPARE(finished.count(), 1);
            const FetchResult result = finished.at(0).at(0).value<FetchResult>();
            QVERIFY(result.ok);
            QCOMPARE(result.status, 200);
            // Only the pause moved the mock clock, so the whole fetch took 100 ms of it.
            QCOMPARE(result.elapsedMs, 100);
            QCOMPARE(gate.events, (QStringList{u"enter after 0"_s, u"leave after 1"_s, u"enter after 1"_s,
                                               u"leave after 2"_s}));
        }
    }
}

// Bytes that no coding makes smaller: a gzip stream of them is as long.
QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run. Each step multiplies and adds, and the top
    // eight bits of the state become the byte.
    quint32 state = 12345;
    for (char &byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = char(state >> 24);
    }
    return bytes;
}

// A body refused room waits with its connection idle, and the server may
// give up on it: close the connection, the rest unsent. Where only the
// close marks the end of the page, that end is not certain once the body
// has waited, unless its compressed data came to its own end; the fetch
// fails rather than report what came as the whole page.
void TestFetch::bodyWaitingForRoom_data()
{
    QTest::addColumn<Route::Framing>("framing");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<qsizetype>("bytes");
    QTest::addColumn<bool>("serverGivesUp"); // after 100 ms without way
    QTest::addColumn<QString>("error"); // its start; empty: the whole page is in
    QTest::addColumn<QString>("failure");

    using F = Route::Framing;
    const QString uncertain = u"the server closed the connection after the page waited: its end is uncertain"_s;
    const qsizetype large = 8000000; // more than the connection holds while the body waits
    // With a length or chunked framing, the client can see that the transfer ended short, so it
    // fails as cut_short.
    QTest::newRow("length, cut by the server") << F::Length << false << large << true << u"transfer closed with"_s
                                               << u"cut_short"_s;
    QTest::newRow("chunked, cut by the server") << F::Chunked << false << large << true << u"transfer closed with"_s
                                               << u"cut_short"_s;
    QTest::newRow("ended by the close, cut by the server") << F::Close << false << large << true << uncertain << u"cut_short"_s;
    QTest::newRow("gzip ended by the close, cut by the server") << F::Close << true << large << true << uncertain << u"cut_short"_s;
    QTest::newRow("length, sent whole") << F::Length << false << large << false << QString() << QString();
    QTest::newRow("chunked, sent whole") << F::Chunked << false << large << false << QString() << QString();
    // 65536 bytes fit while the body waits, so the server sends the whole page and closes. With
    // plain close framing the close alone cannot prove the end, so even this whole page fails.
    QTest::newRow("ended by the close, sent whole") << F::Close << false << qsizetype(65536) << false << uncertain << u"cut_short"_s;
    // Here gzip's own end marks the page as whole, so the same case succeeds.
    QTest::newRow("gzip ended by the close, sent whole") << F::Close << true << qsizetype(65536) << false << QString() << QString();
}

void TestFetch::bodyWaitingForRoom()
{
    QFETCH(Route::Framing, framing);
    QFETCH(bool, gzip);
    QFETCH(qsizetype, bytes);
    QFETCH(bool, serverGivesUp);
    QFETCH(QString, error);
    QFETCH(QString, failure);

    Route route;
    route.body = noise(bytes);
    route.framing = framing;
    route.encoding = gzip ? Route::Encoding::Gzip : Route::Encoding::Identity;
    // Only rows where the server gives up set a send timeout, of 100 ms.
    if (serverGivesUp)
        route.sendTimeout = 100ms;
    m_server.setRoute(u"/waiting"_s, route);
    // Taken as a starting value, so that only closes during this row are counted below.
    const int closedBefore = m_server.stalledConnectionsClosed();

    PageFetcher fetcher(*m_client, requestFor(m_server.url(u"/waiting"_s)));
    ControlledGate gate;
    // No room from the start: the body waits as soon as it begins to grow.
    gate.room = false;
    fetcher.setGate(&gate);
    QSignalSpy finished(&fetcher, &PageFetcher::finished);
    fetcher.start();
    QTRY_VERIFY(fetcher.isWaitingForRoom());
    // The server is done with the page: it closed the connection, having
    // sent the whole of it or given up.
    if (serverGivesUp || framing == Route::Framing::Close)
        QTRY_COMPARE(m_server.openConnections(), 0);
    // Exactly one stalled connection is closed when the server gives up, and none otherwise.
    QCOMPARE(m_server.stalledConnectionsClosed() - closedBefore, serverGivesUp ? 1 : 0);

    gate.room = true;
    fetcher.makeRoom();
    QTRY_COMPARE(finished.count(), 1);
    const auto result = finished.at(0).at(0).value<FetchResult>();
    QCOMPARE(result.ok, error.isEmpty());
    if (error.isEmpty()) {
        QVERIFY(result.body.toByteArray() == route.body);
        QVERIFY(!result.truncated);
    } else {
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
        // On failure, no part of the body is reported.
        QCOMPARE(result.body.size(), 0);
    }
    QCOMPARE(failureKindCode(result.failure), failure);
    QCOMPARE(m_server.requestCount(u"/waiting"_s), 1);
}

// Runs the tests with a QCoreApplication and no GUI; its event loop drives every fetch.
QTEST_GUILESS_MAIN(TestFetch)
#include "test_fetch.moc"
