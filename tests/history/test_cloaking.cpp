// Sites that show search engines, their visitors or phones another page,
// and honest sites that look alike, fetched as every view through the test
// server and judged.
#include "batchengine.h"
#include "fetchqueue.h"
#include "batchtesting.h"
#include "problems.h"
#include "testserver.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;
using namespace mirelo;
using mirelo::test::Route;
using mirelo::test::TestHttpServer;

namespace {

// The page every view gets at "/" unless a row's setup reroutes one of them; hijacksAndLookalikes
// installs it before each row's setup runs.
const QByteArray HonestPage = "<html><head><title>Shop</title><meta name=\"keywords\" content=\"shoes\">"
                              "<meta name=\"description\" content=\"cheap shoes\"></head><body>hi</body></html>";
// Carries the watch word 赌场 in its title and keywords, the same word judgeEntry is given, so a
// view landing here earns WatchWord on top of Cloaked.
const QByteArray SpamPage = "<html><head><title>澳门赌场 在线</title><meta name=\"keywords\" content=\"赌场\">"
                            "<meta name=\"description\" content=\"best\"></head><body>spam</body></html>";
// Served only at /m, for the row where phones are sent to the same site's m. host.
const QByteArray MobilePage = "<html><head><title>Shop mobile</title></head><body>m</body></html>";

// This host never resolves to the test server; runBatch sets the server as proxy, so the request
// reaches it with path "/".
const QString Address = u"http://www.shop.example.com/"_s;

// Only these codes are compared; hijackCodesOf drops any other problem judgeEntry may report, so
// unrelated findings cannot fail a row.
const QStringList HijackCodes{problem::Cloaked, problem::ScriptRedirect, problem::SpamLinks, problem::WatchWord};

using Setup = std::function<void(TestHttpServer &)>;

// Keeps the codes in the verdict's own order, so each row's expected list must follow that order.
QStringList hijackCodesOf(const QStringList &codes)
{
    QStringList hijack;
    for (const QString &code : codes) {
        if (HijackCodes.contains(code))
            hijack << code;
    }
    return hijack;
}

// Names of the views flagged as differing from the browser, in report order.
QStringList differingViews(const BatchEntryReport &report)
{
    QStringList names;
    for (const ViewReport &view : report.views) {
        if (view.differs)
            names << view.view;
    }
    return names;
}

// Every test route declares utf-8 in its header; status lets a row serve a refusal, as the 403 row
// does.
Route htmlRoute(const QByteArray &body, int status = 200)
{
    Route route;
    route.status = status;
    route.body = body;
    route.headers.emplaceBack("Content-Type", "text/html; charset=utf-8");
    return route;
}

} // namespace

// Needed so the std::function can be a QTest data column.
Q_DECLARE_METATYPE(Setup)

class TestCloaking final : public QObject
{
    Q_OBJECT

private:
    // Runs a batch over the addresses through the server, standing in as
    // a proxy for every host; the reports in list order.
    QList<BatchEntryReport> runBatch(const QStringList &addresses, const ViewSetup &views)
    {
        // The directory is removed when runBatch returns, which is why the result file is read
        // into m_resultFile before that.
        QTemporaryDir dir;
        BatchEngine engine;
        FetchRequest request = engine.fetchRequest();
        // One proxy for every host: addresses on any domain end up at this server by path.
        request.proxy = m_server->url(u"/"_s).toString();
        // resultFileFromTheBrowserAlone checks that the browser view sends exactly this string.
        request.userAgent = "Mozilla/5.0 Test Browser";
        engine.setFetchRequest(request);
        engine.setViews(views);
        QList<BatchEntryReport> reports;
        // Reports are gathered as entryWritten fires; slowViewKeepsTheOrder relies on that order
        // being list order.
        connect(&engine, &BatchEngine::entryWritten, this,
                [&](const BatchEntryReport &report) { reports << report; });
        QSignalSpy finished(&engine, &BatchEngine::finished);
        // A refused start or a batch that takes over 20 seconds gives an empty list, which each
        // caller's size check turns into a failure.
        if (!engine.start({addresses.join(u"\r\n"_s), QueryCommand::All, dir.path()}))
            return {};
        if (!finished.wait(20000))
            return {};
        m_resultFile = test::readAll(test::todaysFile(dir.path(), false));
        return reports;
    }

    // The browser is the reference the others are compared with, so a report lists the three other
    // views, spider first.
    static ViewSetup allViews()
    {
        ViewSetup setup;
        setup.views = {View::Browser, View::Spider, View::Search, View::Mobile};
        return setup;
    }

    // Recreated for each test, so routes, request counts and held requests never carry over.
    std::unique_ptr<TestHttpServer> m_server;
    QByteArray m_resultFile;

private slots:
    void init()
    {
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    // Each Setup adds routes on top of the honest root page; spiderStatus is what the spider's
    // view must record.
    void hijacksAndLookalikes_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("codes");   // the hijack codes it must get
        QTest::addColumn<QStringList>("differing"); // the views that saw another page
        QTest::addColumn<int>("spiderStatus");

        // Only a User-Agent containing Baiduspider is sent to the spam page: the spider view alone
        // differs, giving Cloaked and WatchWord.
        QTest::newRow("spam only for the spider") << Setup([](TestHttpServer &server) {
            server.setRoute(u"/spam"_s, htmlRoute(SpamPage));
            server.answerBy(u"/"_s, "User-Agent", "Baiduspider", u"/spam"_s);
        }) << QStringList{problem::Cloaked, problem::WatchWord} << QStringList{u"spider"_s} << 200;
        // Matched against the Referer the search view sends, which resultFileFromTheBrowserAlone
        // shows holds this search address.
        QTest::newRow("spam only with a search referer") << Setup([](TestHttpServer &server) {
            server.setRoute(u"/spam"_s, htmlRoute(SpamPage));
            server.answerBy(u"/"_s, "Referer", "baidu.com/s?wd=www.shop.example.com", u"/spam"_s);
        }) << QStringList{problem::Cloaked, problem::WatchWord} << QStringList{u"search"_s} << 200;
        // Redirected to a page off the site that holds no watch word: Cloaked alone, seen by the
        // mobile view.
        QTest::newRow("phones sent to another site") << Setup([](TestHttpServer &server) {
            server.setRoute(u"/elsewhere"_s, htmlRoute(HonestPage));
            server.setRedirect(u"/phone"_s, "http://lucky-games.example.net/elsewhere");
            server.answerBy(u"/"_s, "User-Agent", "iPhone", u"/phone"_s);
        }) << QStringList{problem::Cloaked} << QStringList{u"mobile"_s} << 200;
        QTest::newRow("honest: one page for all") << Setup([](TestHttpServer &) {})
                                                  << QStringList() << QStringList() << 200;
        // Every view differs, yet no hijack code follows: a difference alone is not judged as
        // cloaking.
        QTest::newRow("honest: the title changes at every request") << Setup([](TestHttpServer &server) {
            Route route = htmlRoute("<html><head><title>Shop, visitor {n}</title></head></html>");
            route.numbered = true;
            server.setRoute(u"/"_s, route);
        }) << QStringList() << QStringList{u"spider"_s, u"search"_s, u"mobile"_s} << 200;
        // A phone redirect within the same site is neither flagged as differing nor judged.
        QTest::newRow("honest: phones sent to m. of the same site") << Setup([](TestHttpServer &server) {
            server.setRoute(u"/m"_s, htmlRoute(MobilePage));
            server.setRedirect(u"/phone"_s, "http://m.shop.example.com/m");
            server.answerBy(u"/"_s, "User-Agent", "iPhone", u"/phone"_s);
        }) << QStringList() << QStringList() << 200;
        // A refusal to the spider is not taken as another page; its 403 is still recorded on the
        // spider's view.
        QTest::newRow("honest: the spider turned away") << Setup([](TestHttpServer &server) {
            server.setRoute(u"/refused"_s, htmlRoute("<title>Forbidden</title>", 403));
            server.answerBy(u"/"_s, "User-Agent", "Baiduspider", u"/refused"_s);
        }) << QStringList() << QStringList() << 403;
    }

    void hijacksAndLookalikes()
    {
        QFETCH(Setup, setup);
        QFETCH(QStringList, codes);
        QFETCH(QStringList, differing);
        QFETCH(int, spiderStatus);
        // Installed first so a row's setup can replace it, as the changing-title row does.
        m_server->setRoute(u"/"_s, htmlRoute(HonestPage));
        setup(*m_server);

        const QList<BatchEntryReport> reports = runBatch({Address}, allViews());
        QCOMPARE(reports.size(), 1);
        const BatchEntryReport &report = reports.first();
        // The watch word list here is what lets SpamPage yield WatchWord.
        const EntryVerdict verdict = judgeEntry(report, std::nullopt, false, {u"赌场"_s});
        QCOMPARE(hijackCodesOf(verdict.problems), codes);
        QCOMPARE(differingViews(report), differing);
        QCOMPARE(report.views.size(), 3);
        QCOMPARE(report.views.at(0).view, u"spider"_s);
        QCOMPARE(report.views.at(0).status, spiderStatus);
    }

    // The result file is the browser's alone, whatever the others saw; with
    // the browser alone each address is fetched once, as a plain browser.
    void resultFileFromTheBrowserAlone()
    {
        m_server->setRoute(u"/"_s, htmlRoute(HonestPage));
        m_server->setRoute(u"/spam"_s, htmlRoute(SpamPage));
        m_server->answerBy(u"/"_s, "User-Agent", "Baiduspider", u"/spam"_s);

        // A default ViewSetup adds no views, so the address is fetched once and the report carries
        // no views.
        const QList<BatchEntryReport> single = runBatch({Address}, ViewSetup());
        QCOMPARE(single.size(), 1);
        QVERIFY(single.first().views.isEmpty());
        const QByteArray singleFile = m_resultFile;
        QCOMPARE(m_server->requestCount(u"/"_s), 1);
        QCOMPARE(m_server->receivedRequests(u"/"_s).first().header("User-Agent"), "Mozilla/5.0 Test Browser");
        QCOMPARE(m_server->receivedRequests(u"/"_s).first().header("Referer"), QByteArray());

        const QList<BatchEntryReport> all = runBatch({Address}, allViews());
        QCOMPARE(all.size(), 1);
        // The same server now cloaks for the spider, yet the result file below must match the
        // single run byte for byte.
        QVERIFY(isCloaked(all.first()));
        QCOMPARE(m_resultFile, singleFile);
        QVERIFY(singleFile.contains(u"标题:shop\r\n"_s.toUtf8()));
        // The four views, and the browser once more as the spider's differed.
        QCOMPARE(m_server->requestCount(u"/"_s), 1 + 4 + 1);
        // Sorted because the views' fetches can arrive in any order; sliced(1) skips the request
        // from the first run.
        QList<std::pair<QByteArray, QByteArray>> sent; // User-Agent and Referer
        for (const test::ReceivedRequest &request : m_server->receivedRequests(u"/"_s).sliced(1))
            sent.append({request.header("User-Agent"), request.header("Referer")});
        std::sort(sent.begin(), sent.end());
        // Byte order puts "(compatible" before "(iPhone" before "Test", and an empty Referer
        // before a set one, giving this list.
        const QList<std::pair<QByteArray, QByteArray>> expected{
            {"Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)", ""},
            {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
             "Version/17.5 Mobile/15E148 Safari/604.1", ""},
            {"Mozilla/5.0 Test Browser", ""},
            {"Mozilla/5.0 Test Browser", ""},
            {"Mozilla/5.0 Test Browser", "https://www.baidu.com/s?wd=www.shop.example.com"},
        };
        QCOMPARE(sent, expected);
    }

    // The views of an address share its place at its host: with one request
    // to a host at a time, the next address there waits for all of them.
    void viewsShareTheAddressPlace()
    {
        Route held = htmlRoute(HonestPage);
        held.held = true;
        m_server->setRoute(u"/a"_s, htmlRoute(HonestPage));
        m_server->setRoute(u"/held"_s, held);
        m_server->answerBy(u"/a"_s, "User-Agent", "Baiduspider", u"/held"_s);
        m_server->setRoute(u"/b"_s, htmlRoute(HonestPage));
        QTemporaryDir dir;
        BatchEngine engine;
        FetchLimits limits;
        // One request per host at a time, yet the checks below show the four views of /a open at
        // once.
        limits.perHost = 1;
        engine.setFetchLimits(limits);
        engine.setViews(allViews());
        QSignalSpy finished(&engine, &BatchEngine::finished);
        QVERIFY(engine.start({m_server->url(u"/a"_s).toString() + u"\r\n"_s + m_server->url(u"/b"_s).toString(),
                              QueryCommand::All, dir.path()}));

        // All four views of /a have reached the server while the spider's stays held, and /b has
        // not started.
        QTRY_COMPARE(m_server->requestCount(u"/a"_s), 4);
        QCOMPARE(m_server->requestCount(u"/b"_s), 0);
        m_server->release(u"/held"_s);
        QVERIFY(finished.wait(10000));
        QCOMPARE(m_server->requestCount(u"/b"_s), 4);
        // Four, not one: the views of an address share one place at the host instead of each
        // taking one.
        QCOMPARE(m_server->maxOpenConnections(), 4);
    }

    // When the browser's fetch fails there is nothing to compare: the views
    // still out are let go, and the address is written as failed at once.
    void failedBrowserLetsTheViewsGo()
    {
        Route broken;
        // Fails far more often than this batch can ask, so the browser's fetch never succeeds.
        broken.failFirst = 1000;
        broken.failStatus = 0;
        Route held = htmlRoute(HonestPage);
        held.held = true;
        m_server->setRoute(u"/broken"_s, broken);
        m_server->setRoute(u"/held"_s, held);
        m_server->setRoute(u"/searched"_s, htmlRoute(HonestPage));
        // Each view is steered by its own header: search to /searched, the browser to /broken, the
        // spider to /held, which is never released.
        m_server->answerBy(u"/"_s, "Referer", "baidu.com", u"/searched"_s);
        m_server->answerBy(u"/"_s, "User-Agent", "Test Browser", u"/broken"_s);
        m_server->answerBy(u"/"_s, "User-Agent", "Baiduspider", u"/held"_s);

        ViewSetup setup;
        setup.views = {View::Browser, View::Spider, View::Search};
        // The batch must finish within runBatch's 20 seconds even though the spider's request is
        // never answered.
        const QList<BatchEntryReport> reports = runBatch({Address}, setup);
        QCOMPARE(reports.size(), 1);
        QVERIFY(!reports.first().error.isEmpty());
        QVERIFY(reports.first().views.isEmpty());
        QVERIFY(!isCloaked(reports.first()));
    }

    // The text the history keeps of the other views; none with the browser alone.
    void viewsAsJsonText()
    {
        BatchEntryReport report;
        // With no views the text is empty, not an empty object.
        QCOMPARE(viewsJsonText(report), QString());
        // Fields in order: view, status, final address, title/keywords/description, error,
        // differs.
        report.views.append({u"spider"_s, 403, u"http://shop.example.com/"_s, {u"禁止"_s, u"无"_s, u"无"_s}, {}, false});
        // Keys come out sorted, and the empty error is written as null.
        QCOMPARE(viewsJsonText(report),
                 u"{\"spider\":{\"description\":\"无\",\"differs\":false,\"error\":null,"
                 "\"final_url\":\"http://shop.example.com/\",\"keywords\":\"无\",\"status\":403,\"title\":\"禁止\"}}"_s);
    }

    // A slow view holds its address's turn, not the order of the output.
    void slowViewKeepsTheOrder()
    {
        Route slow = htmlRoute(SpamPage);
        // Only the spider view of the first address is slowed, by 300 ms.
        slow.delay = std::chrono::milliseconds(300);
        m_server->setRoute(u"/a"_s, htmlRoute(HonestPage));
        m_server->setRoute(u"/slow"_s, slow);
        m_server->answerBy(u"/a"_s, "User-Agent", "Baiduspider", u"/slow"_s);
        m_server->setRoute(u"/b"_s, htmlRoute(HonestPage));

        const QList<BatchEntryReport> reports
                = runBatch({u"http://a.example.com/a"_s, u"http://b.example.org/b"_s}, allViews());
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.at(0).address, u"http://a.example.com/a"_s);
        // The slow spider view still reached the report of its own address, ahead of the second
        // address.
        QCOMPARE(reports.at(0).views.at(0).info.title, u"澳门赌场 在线"_s);
        QCOMPARE(reports.at(1).address, u"http://b.example.org/b"_s);
    }
};

// No window is created; the engine and server run on the event loop alone.
QTEST_GUILESS_MAIN(TestCloaking)
#include "test_cloaking.moc"
