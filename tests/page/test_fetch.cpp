#include "fetch.h"
#include "fetchclient.h"
#include "testserver.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using mirelo::FetchRequest;
using mirelo::FetchResult;
using mirelo::PageFetcher;
using mirelo::test::Route;

namespace {

// Runs one fetch to its end; nullopt when finished never came.
std::optional<FetchResult> fetch(mirelo::FetchClient &client, const FetchRequest &request)
{
    PageFetcher fetcher(client, request);
    std::optional<FetchResult> result;
    int emitted = 0;
    QObject::connect(&fetcher, &PageFetcher::finished, [&](const FetchResult &r) {
        result = r;
        ++emitted;
    });
    fetcher.start();
    if (result) // finished must never come from inside start()
        return std::nullopt;
    if (!QTest::qWaitFor([&] { return result.has_value(); }, int(request.timeout.count()) + 5000))
        return std::nullopt;
    QCoreApplication::processEvents();
    return emitted == 1 ? result : std::nullopt;
}

FetchRequest requestFor(const QUrl &url)
{
    FetchRequest request;
    request.url = url;
    return request;
}

} // namespace

class TestFetch final : public QObject
{
    Q_OBJECT

private slots:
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
    void bodyCap_data();
    void bodyCap();
    void cancel_data();
    void cancel();
    void receiverDeletesFetcher_data();
    void receiverDeletesFetcher();
    void connectionsAreKeptAlive();

private:
    void setRedirectChain(const QString &prefix, int hops, int status, bool relative,
                          std::chrono::milliseconds delay = 0ms);

    mirelo::test::TestHttpServer m_server;
    std::unique_ptr<mirelo::FetchClient> m_client;
};

void TestFetch::initTestCase()
{
    QVERIFY(m_server.start());
    m_server.setPage(u"/final"_s, "<title>final</title>", "text/html; charset=gbk");
}

void TestFetch::init()
{
    // A fresh client per test: no connection or state carries over.
    m_client = std::make_unique<mirelo::FetchClient>();
    QTRY_COMPARE(m_server.openConnections(), 0);
    m_server.resetCounters();
}

// /<prefix>/0 -> /<prefix>/1 -> ... -> /final
void TestFetch::setRedirectChain(const QString &prefix, int hops, int status, bool relative,
                                 std::chrono::milliseconds delay)
{
    for (int i = 0; i < hops; ++i) {
        const QString next = i + 1 < hops ? u"/%1/%2"_s.arg(prefix).arg(i + 1) : u"/final"_s;
        Route route;
        route.status = status;
        route.delay = delay;
        route.headers.emplaceBack("Location", relative ? next.toUtf8() : m_server.url(next).toEncoded());
        m_server.setRoute(u"/%1/%2"_s.arg(prefix).arg(i), route);
    }
}

void TestFetch::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Route::Encoding>("encoding");
    QTest::addColumn<QByteArray>("contentType");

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
    QTest::newRow("empty body") << 200 << QByteArray() << Route::Encoding::Identity << QByteArray("text/html");
    QTest::newRow("no content type") << 200 << page << Route::Encoding::Identity << QByteArray();
}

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
        QCOMPARE(result->redirects.size(), hops);
        for (int i = 0; i < hops; ++i)
            QCOMPARE(result->redirects[i], (mirelo::Redirect{status, m_server.url(u"/%1/%2"_s.arg(prefix).arg(i))}));
    } else {
        QVERIFY(result->body.isEmpty());
        QVERIFY2(result->error.contains(u"redirect"_s), qPrintable(result->error));
        QCOMPARE(m_server.requestCount(u"/final"_s), 0);
    }
    for (int i = 0; i < qMin(hops, 11); ++i)
        QCOMPARE(m_server.requestCount(u"/%1/%2"_s.arg(prefix).arg(i)), 1);
}

void TestFetch::refusedSchemes_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("scheme");

    // A real file, so that reading it would show in the body.
    static QTemporaryFile secret;
    QVERIFY(secret.open());
    secret.write("<title>secret</title>");
    secret.flush();

    QTest::newRow("file") << QUrl::fromLocalFile(secret.fileName()) << u"file"_s;
    QTest::newRow("data") << QUrl(u"data:text/html,<title>inline</title>"_s) << u"data"_s;
    QTest::newRow("ftp") << QUrl(u"ftp://127.0.0.1:%1/page"_s.arg(m_server.serverPort())) << u"ftp"_s;
    QTest::newRow("qrc") << QUrl(u"qrc:/page.html"_s) << u"qrc"_s;

    m_server.setRedirect(u"/to-file"_s, QUrl::fromLocalFile(secret.fileName()).toEncoded());
    m_server.setRedirect(u"/to-data"_s, "data:text/html,<title>inline</title>", 301);
    QTest::newRow("redirect to file") << m_server.url(u"/to-file"_s) << u"file"_s;
    QTest::newRow("redirect to data") << m_server.url(u"/to-data"_s) << u"data"_s;
}

void TestFetch::refusedSchemes()
{
    QFETCH(QUrl, url);
    QFETCH(QString, scheme);

    const auto result = fetch(*m_client, requestFor(url));
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->status, 0);
    QVERIFY(result->body.isEmpty());
    QVERIFY2(result->error.contains(u"scheme \"%1\""_s.arg(scheme)), qPrintable(result->error));
    QVERIFY(!result->error.startsWith(u"timed out"_s));
    QCOMPARE(m_server.requestCount(u"/page"_s), 0);
}

void TestFetch::networkFailures_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("status");

    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    Route corrupt;
    corrupt.headers.emplaceBack("Content-Encoding", "gzip");
    corrupt.body = "<title>not gzip at all</title>";
    m_server.setRoute(u"/corrupt"_s, corrupt);

    QTest::newRow("refused connection") << QUrl(u"http://127.0.0.1:%1/"_s.arg(closedPort)) << 0;
    QTest::newRow("unknown host") << QUrl(u"http://no-such-host.invalid/"_s) << 0;
    QTest::newRow("no host") << QUrl(u"http:///page"_s) << 0;
    QTest::newRow("TLS to a plain HTTP server") << QUrl(u"https://127.0.0.1:%1/final"_s.arg(m_server.serverPort())) << 0;
    QTest::newRow("body that does not decompress") << m_server.url(u"/corrupt"_s) << 200;
}

void TestFetch::networkFailures()
{
    QFETCH(QUrl, url);
    QFETCH(int, status);

    const auto result = fetch(*m_client, requestFor(url));
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->status, status);
    QVERIFY(result->body.isEmpty());
    QVERIFY(!result->error.isEmpty());
    QVERIFY2(!result->error.startsWith(u"timed out"_s), qPrintable(result->error));
    QCOMPARE(result->finalUrl, url);
}

void TestFetch::timeouts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");

    Route slow;
    slow.delay = 3s;
    slow.body = "late";
    m_server.setRoute(u"/slow"_s, slow);
    // Each hop is well inside the limit; together they are not.
    setRedirectChain(u"slowchain"_s, 4, 302, true, 150ms);

    QTest::newRow("slow answer") << u"/slow"_s << 0;
    QTest::newRow("redirects add up") << u"/slowchain/0"_s << 0;
}

void TestFetch::timeouts()
{
    QFETCH(QString, path);
    QFETCH(int, status);

    FetchRequest request = requestFor(m_server.url(path));
    request.timeout = 400ms;
    const auto result = fetch(*m_client, request);
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->error, u"timed out after 0.4 s"_s);
    QCOMPARE(result->status, status);
    QVERIFY(result->body.isEmpty());
    QVERIFY(result->elapsedMs >= 400);
    QVERIFY2(result->elapsedMs < 2500, qPrintable(QString::number(result->elapsedMs)));
    QCOMPARE(m_server.requestCount(u"/final"_s), 0);
}

void TestFetch::bodyCap_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("truncated");

    QByteArray counting;
    for (int i = 0; counting.size() < 100000; ++i)
        counting += QByteArray::number(i) + ' ';
    m_server.setPage(u"/big"_s, counting);
    m_server.setPage(u"/exact"_s, counting.left(10000));

    Route endless;
    endless.endless = true;
    endless.body = "abc";
    m_server.setRoute(u"/endless"_s, endless);

    // Zeros inflate about a thousandfold: a small answer, a huge body.
    Route bomb;
    bomb.body = QByteArray(qint64(48) << 20, '\0');
    bomb.encoding = Route::Encoding::Gzip;
    m_server.setRoute(u"/bomb"_s, bomb);

    QTest::newRow("body over the cap") << u"/big"_s << qint64(10000) << counting.left(10000) << true;
    QTest::newRow("body exactly at the cap") << u"/exact"_s << qint64(10000) << counting.left(10000) << false;
    QTest::newRow("endless stream") << u"/endless"_s << qint64(1 << 20) << QByteArray("abc").repeated(1 << 20).left(1 << 20)
                                    << true;
    QTest::newRow("gzip bomb, small cap") << u"/bomb"_s << qint64(1 << 20) << QByteArray(1 << 20, '\0') << true;
    QTest::newRow("gzip bomb, default cap") << u"/bomb"_s << FetchRequest().maxBodyBytes
                                            << QByteArray(FetchRequest().maxBodyBytes, '\0') << true;
}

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
    QVERIFY(result->body.toByteArray() == expected);
    QCOMPARE(result->bytes, qint64(expected.size()));
    QCOMPARE(result->truncated, truncated);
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
    request.timeout = 300ms;
    auto fetcher = std::make_unique<PageFetcher>(*m_client, request);
    QSignalSpy spy(fetcher.get(), &PageFetcher::finished);
    fetcher->start();
    if (waitForRequest)
        QTRY_COMPARE(m_server.requestCount(u"/held"_s), 1);

    if (destroy)
        fetcher.reset();
    else
        fetcher->abort();
    m_server.release(u"/held"_s);

    // Past both the answer and the time limit: nothing may arrive.
    QTRY_COMPARE(m_server.openConnections(), 0);
    QVERIFY(!spy.wait(600));
    QCOMPARE(spy.count(), 0);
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
    slow.delay = 3s;
    m_server.setRoute(u"/late"_s, slow);

    QTest::newRow("page") << m_server.url(u"/final"_s) << qint64(1000) << true;
    QTest::newRow("cut at the cap") << m_server.url(u"/stream"_s) << qint64(1000) << true;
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
    auto *fetcher = new PageFetcher(*m_client, request);
    std::optional<bool> outcome;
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
    for (int i = 0; i < 3; ++i) {
        const auto result = fetch(*m_client, requestFor(m_server.url(u"/final"_s)));
        QVERIFY(result && result->ok);
    }
    QCOMPARE(m_server.requestCount(u"/final"_s), 3);
    QCOMPARE(m_server.maxOpenConnections(), 1);
}

QTEST_GUILESS_MAIN(TestFetch)
#include "test_fetch.moc"
