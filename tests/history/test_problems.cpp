#include "batchtext.h"
#include "historyrecorder.h"
#include "problems.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::StringLiterals;
using mirelo::BatchEntryReport;
using mirelo::PreviousRecord;

namespace {

// A report of a page that answered 200 with all three fields.
BatchEntryReport answered(const QString &address, const QString &finalUrl, const QString &title = u"my shop"_s)
{
    BatchEntryReport report;
    report.address = address;
    report.finalUrl = finalUrl;
    report.status = 200;
    report.info = {title, u"shoes"_s, u"cheap shoes"_s};
    report.charset = u"utf-8"_s;
    return report;
}

PreviousRecord recordOf(const BatchEntryReport &report)
{
    return {report.info.title, report.info.keywords, report.info.description, report.status, report.finalUrl,
            report.error, QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC), {}, {}};
}

} // namespace

Q_DECLARE_METATYPE(BatchEntryReport)
Q_DECLARE_METATYPE(std::optional<PreviousRecord>)

class TestProblems final : public QObject
{
    Q_OBJECT

private slots:
    void judgeEntry_data();
    void judgeEntry();
    void historyKey_data();
    void historyKey();
    void watchWordList();
    void summaryLine();
    void verdictJson();
};

void TestProblems::judgeEntry_data()
{
    QTest::addColumn<BatchEntryReport>("report");
    QTest::addColumn<std::optional<PreviousRecord>>("previous");
    QTest::addColumn<bool>("consulted"); // there is a history to compare with
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QStringList>("changed");

    const QString home = u"http://shop.example/"_s;
    const BatchEntryReport fine = answered(u"http://shop.example"_s, home);
    const std::optional<PreviousRecord> before = recordOf(fine);
    const std::optional<PreviousRecord> none;

    QTest::newRow("first record") << fine << none << true << QStringList{u"new"_s} << QStringList();
    QTest::newRow("without history nothing is new") << fine << none << false << QStringList() << QStringList();
    QTest::newRow("unchanged") << fine << before << true << QStringList() << QStringList();

    BatchEntryReport failed = fine;
    failed.status = 0;
    failed.finalUrl.clear();
    failed.info = {u"超时"_s, u"超时"_s, u"超时"_s};
    failed.error = u"Could not connect to server"_s;
    failed.charset.clear();
    QTest::newRow("went down: only the status is compared") << failed << before << true
                                                            << QStringList{u"failed"_s, u"changed"_s}
                                                            << QStringList{u"status"_s};
    PreviousRecord down = recordOf(failed);
    QTest::newRow("came back") << fine << std::optional(down) << true << QStringList{u"changed"_s}
                               << QStringList{u"status"_s};
    QTest::newRow("still down") << failed << std::optional(down) << true << QStringList{u"failed"_s}
                                << QStringList();

    BatchEntryReport serverError = answered(u"http://shop.example"_s, home, u"无"_s);
    serverError.status = 500;
    serverError.info.keywords = u"无"_s;
    serverError.info.description = u"无"_s;
    QTest::newRow("500 without the fields")
            << serverError << none << false
            << QStringList{u"http_error"_s, u"no_title"_s, u"no_keywords"_s, u"no_description"_s} << QStringList();
    BatchEntryReport notFound = fine;
    notFound.status = 404;
    QTest::newRow("404 that was 200") << notFound << before << true << QStringList{u"http_error"_s, u"changed"_s}
                                      << QStringList{u"status"_s};
    BatchEntryReport redirectedOk = fine;
    redirectedOk.status = 399;
    QTest::newRow("399 is no error") << redirectedOk << none << false << QStringList() << QStringList();

    QTest::newRow("redirect to another host")
            << answered(u"http://shop.example"_s, u"http://casino.example/win"_s) << none << false
            << QStringList{u"offsite_redirect"_s} << QStringList();
    QTest::newRow("redirect to a subdomain stays on the site")
            << answered(u"http://shop.example"_s, u"http://m.shop.example/"_s) << none << false << QStringList()
            << QStringList();
    QTest::newRow("bare domain to www over https")
            << answered(u"http://example.com"_s, u"https://www.example.com/"_s) << none << false << QStringList()
            << QStringList();
    QTest::newRow("to a neighbour under a public suffix")
            << answered(u"http://shop.com.cn"_s, u"http://casino.com.cn/"_s) << none << false
            << QStringList{u"offsite_redirect"_s} << QStringList();
    QTest::newRow("to a neighbour under a private suffix")
            << answered(u"https://alice.github.io/"_s, u"https://bob.github.io/"_s) << none << false
            << QStringList{u"offsite_redirect"_s} << QStringList();
    QTest::newRow("www twin, https, other port and case stay at home")
            << answered(u"http://Shop.Example"_s, u"https://www.shop.example:8443/"_s) << none << false
            << QStringList() << QStringList();
    QTest::newRow("from www to the bare host")
            << answered(u"http://www.shop.example/a"_s, u"http://shop.example/b"_s) << none << false << QStringList()
            << QStringList();
    QTest::newRow("Chinese host to its punycode form")
            << answered(u"http://例子.测试"_s, u"http://xn--fsqu00a.xn--0zwm56d/"_s) << none << false
            << QStringList() << QStringList();
    QTest::newRow("moved to another host since last time")
            << answered(u"http://shop.example"_s, u"http://casino.example/"_s) << before << true
            << QStringList{u"offsite_redirect"_s, u"changed"_s} << QStringList{u"final_host"_s};
    QTest::newRow("another page of the same host, its case changed")
            << answered(u"http://shop.example"_s, u"http://SHOP.example/new"_s) << before << true << QStringList()
            << QStringList();

    QTest::newRow("hijacked title")
            << answered(u"http://shop.example"_s, home, u"澳门博彩 casino"_s) << before << true
            << QStringList{u"watch_word"_s, u"changed"_s} << QStringList{u"title"_s};
    BatchEntryReport spamKeywords = fine;
    spamKeywords.info.keywords = u"shoes,CASINO"_s;
    QTest::newRow("watch word in keywords, case ignored")
            << spamKeywords << none << false << QStringList{u"watch_word"_s} << QStringList();
    BatchEntryReport everything = fine;
    everything.info = {u"a"_s, u"b"_s, u"c"_s};
    everything.status = 503;
    QTest::newRow("every field changed")
            << everything << before << true << QStringList{u"http_error"_s, u"changed"_s}
            << QStringList{u"title"_s, u"keywords"_s, u"description"_s, u"status"_s};
    BatchEntryReport blanked = fine;
    blanked.info.title = u"无"_s;
    QTest::newRow("title gone") << blanked << before << true << QStringList{u"no_title"_s, u"changed"_s}
                                << QStringList{u"title"_s};
    BatchEntryReport encoded = fine;
    encoded.info.title = u"&#21338;&#x5F69; news"_s;
    QTest::newRow("watch word in character references") << encoded << none << false
                                                         << QStringList{u"watch_word"_s} << QStringList();

    // The signs read from the page.
    BatchEntryReport redirecting = fine;
    redirecting.signs.redirects = {{mirelo::SignRedirect::Kind::Script, u"http://casino.example/"_s, u"location='…'"_s}};
    redirecting.signs.redirectCount = 1;
    QTest::newRow("script redirect") << redirecting << before << true << QStringList{u"script_redirect"_s}
                                     << QStringList();
    BatchEntryReport spamming = fine;
    spamming.signs.spamLinkCount = 40; // only some kept
    QTest::newRow("spam links, title clean") << spamming << none << false << QStringList{u"spam_links"_s}
                                             << QStringList();
    BatchEntryReport everySign = answered(u"http://shop.example"_s, home, u"casino"_s);
    everySign.signs = redirecting.signs;
    everySign.signs.spamLinkCount = 1;
    QTest::newRow("every sign, in the order of the table")
            << everySign << none << true << QStringList{u"script_redirect"_s, u"spam_links"_s, u"watch_word"_s, u"new"_s}
            << QStringList();

    PreviousRecord withScripts = *before;
    withScripts.scriptHosts = {u"hm.baidu.com"_s, u"s.example.org"_s};
    BatchEntryReport newScript = fine;
    newScript.signs.scriptHosts = {u"hm.baidu.com"_s, u"js.casino.example"_s};
    QTest::newRow("a script from a new host")
            << newScript << std::optional(withScripts) << true << QStringList{u"script_redirect"_s, u"changed"_s}
            << QStringList{u"script_hosts"_s};
    BatchEntryReport fewerScripts = fine;
    fewerScripts.signs.scriptHosts = {u"s.example.org"_s};
    QTest::newRow("a script host gone") << fewerScripts << std::optional(withScripts) << true << QStringList()
                                        << QStringList();
    QTest::newRow("no script hosts recorded before")
            << newScript << before << true << QStringList() << QStringList();
    BatchEntryReport failedWithScripts = failed;
    failedWithScripts.signs = newScript.signs;
    QTest::newRow("a failure has no signs")
            << failedWithScripts << std::optional(withScripts) << true << QStringList{u"failed"_s, u"changed"_s}
            << QStringList{u"status"_s};

    // The same text in other markup is no change.
    BatchEntryReport marked = fine;
    marked.info.title = u"my\r\n  shop"_s;
    marked.info.keywords = u"  shoes "_s;
    marked.info.description = u"cheap&#32;shoes"_s;
    QTest::newRow("line breaks, spaces and references") << marked << before << true << QStringList() << QStringList();
    PreviousRecord ampersand = *before;
    ampersand.title = u"Tom &amp; Jerry"_s;
    QTest::newRow("&amp; for &") << answered(u"http://shop.example"_s, home, u"Tom & Jerry"_s)
                                 << std::optional(ampersand) << true << QStringList() << QStringList();
    QTest::newRow("words apart are still a change")
            << answered(u"http://shop.example"_s, home, u"myshop"_s) << before << true
            << QStringList{u"changed"_s} << QStringList{u"title"_s};

    // A change behind failures is told against the latest answer.
    PreviousRecord downAfterShop = down;
    downAfterShop.lastFetched = mirelo::FetchedTexts{u"my shop"_s, u"shoes"_s, u"cheap shoes"_s, home};
    QTest::newRow("spam after a time-out")
            << answered(u"http://shop.example"_s, home, u"澳门博彩"_s) << std::optional(downAfterShop) << true
            << QStringList{u"watch_word"_s, u"changed"_s} << QStringList{u"title"_s, u"status"_s};
    QTest::newRow("the same page after a time-out")
            << fine << std::optional(downAfterShop) << true << QStringList{u"changed"_s} << QStringList{u"status"_s};
    QTest::newRow("elsewhere after a time-out")
            << answered(u"http://shop.example"_s, u"http://casino.example/"_s) << std::optional(downAfterShop) << true
            << QStringList{u"offsite_redirect"_s, u"changed"_s} << QStringList{u"status"_s, u"final_host"_s};
    QTest::newRow("still down, whatever came before")
            << failed << std::optional(downAfterShop) << true << QStringList{u"failed"_s} << QStringList();
}

void TestProblems::judgeEntry()
{
    QFETCH(BatchEntryReport, report);
    QFETCH(std::optional<PreviousRecord>, previous);
    QFETCH(bool, consulted);
    QFETCH(QStringList, problems);
    QFETCH(QStringList, changed);

    const mirelo::EntryVerdict verdict
            = mirelo::judgeEntry(report, previous, consulted, {u"casino"_s, u"博彩"_s});
    QCOMPARE(verdict.problems, problems);
    QCOMPARE(verdict.changed, changed);
}

void TestProblems::historyKey_data()
{
    // plain: the key is made without QUrl. Every other address goes through
    // QUrl, whose changes the quick path must never miss.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("plain");

    QTest::newRow("scheme added") << u"shop.example/a"_s << u"http://shop.example/a"_s << true;
    QTest::newRow("host and scheme case ignored") << u"HTTP://Shop.EXAMPLE/Path"_s << u"http://shop.example/Path"_s
                                                  << true;
    QTest::newRow("spaces around") << u"  shop.example  "_s << u"http://shop.example"_s << true;
    QTest::newRow("scheme of mixed case") << u"hTtPs://Shop.example/A"_s << u"https://shop.example/A"_s << true;
    QTest::newRow("host beginning like a scheme") << u"Https.example/http://x"_s << u"http://https.example/http://x"_s
                                                  << true;
    QTest::newRow("https kept apart") << u"https://shop.example"_s << u"https://shop.example"_s << true;
    QTest::newRow("port, query and fragment as typed")
            << u"HTTPS://WWW.Shop-1.EXAMPLE:8443/Index.HTML?Q=1#Top"_s
            << u"https://www.shop-1.example:8443/Index.HTML?Q=1#Top"_s << true;
    QTest::newRow("IPv4 address and port") << u"http://127.0.0.1:8001/page/7"_s << u"http://127.0.0.1:8001/page/7"_s
                                           << true;
    QTest::newRow("delimiters in the path kept") << u"shop.example/a!$&'()*+,;=:@~_.-/?x=/?#y/?"_s
                                                 << u"http://shop.example/a!$&'()*+,;=:@~_.-/?x=/?#y/?"_s << true;
    QTest::newRow("empty query and fragment kept") << u"shop.example/?"_s << u"http://shop.example/?"_s << true;

    QTest::newRow("Chinese host") << u"例子.测试"_s << u"http://xn--fsqu00a.xn--0zwm56d"_s << false;
    QTest::newRow("host and path not ASCII") << u"Bücher.Example/Straße"_s
                                             << u"http://xn--bcher-kva.example/Stra%C3%9Fe"_s << false;
    QTest::newRow("punycode host lower-cased") << u"XN--FSQU00A.xn--0zwm56d"_s << u"http://xn--fsqu00a.xn--0zwm56d"_s
                                               << false;
    QTest::newRow("short IPv4 address written out") << u"http://127.1/x"_s << u"http://127.0.0.1/x"_s << false;
    QTest::newRow("hexadecimal IPv4 address") << u"0x7F.0.0.1"_s << u"http://127.0.0.1"_s << false;
    QTest::newRow("host of digits and letters") << u"163.COM/Index"_s << u"http://163.com/Index"_s << false;
    QTest::newRow("port with a leading zero") << u"Shop.example:0080"_s << u"http://shop.example:80"_s << false;
    QTest::newRow("empty port dropped") << u"shop.example:/a"_s << u"http://shop.example/a"_s << false;
    QTest::newRow("port out of range: as fetched") << u"Shop.example:65536/"_s << u"http://Shop.example:65536/"_s
                                                   << false;
    QTest::newRow("user and password") << u"user:Pass@Shop.example/"_s << u"http://user:Pass@shop.example/"_s
                                       << false;
    QTest::newRow("percent escapes of plain characters decoded") << u"shop.example/%7e%41?q=%7E"_s
                                                                  << u"http://shop.example/~A?q=~"_s << false;
    QTest::newRow("second hash escaped") << u"Shop.Example/a#b#c"_s << u"http://shop.example/a#b%23c"_s << false;
    QTest::newRow("odd characters in the path: as fetched") << u"Shop.example/a b/[x]{y}|^`\""_s
                                                            << u"http://Shop.example/a b/[x]{y}|^`\""_s << false;
    QTest::newRow("not a URL: as fetched") << u"a b%zz"_s << u"http://a b%zz"_s << false;
    QTest::newRow("empty host: as fetched") << u"HTTP:///path"_s << u"HTTP:///path"_s << false;
}

void TestProblems::historyKey()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QFETCH(bool, plain);
    QCOMPARE(mirelo::historyKey(address), key);
    const std::optional<QString> plainKey = mirelo::plainHistoryKey(mirelo::entryAddress(address));
    QCOMPARE(plainKey.has_value(), plain);
    if (plainKey)
        QCOMPARE(*plainKey, key);
}

void TestProblems::watchWordList()
{
    QCOMPARE(mirelo::parseWatchWords(u" casino, 博彩，loan,,  , "_s), (QStringList{u"casino"_s, u"博彩"_s, u"loan"_s}));
    QCOMPARE(mirelo::parseWatchWords(QString()), QStringList());

    // The default list, replaced or extended.
    const QStringList defaults = mirelo::defaultWatchWords();
    QVERIFY(defaults.size() > 50);
    for (const QString &word : {u"博彩"_s, u"六合彩"_s, u"casino"_s, u"viagra"_s, u"代开发票"_s, u"网贷口子"_s})
        QVERIFY2(defaults.contains(word), qPrintable(word));
    QVERIFY(!defaults.contains(u"# Gambling"_s));
    QVERIFY(!defaults.contains(QString()));
    QCOMPARE(mirelo::watchWordsFor(QString(), QString()), defaults);
    QCOMPARE(mirelo::watchWordsFor(u" "_s, u"某某娱乐，casino"_s), defaults + QStringList{u"某某娱乐"_s});
    QCOMPARE(mirelo::watchWordsFor(u"a, b"_s, u"c, a"_s), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    QCOMPARE(mirelo::watchWordsFor(u"none"_s, QString()), QStringList());
    QCOMPARE(mirelo::watchWordsFor(u"none"_s, u"c"_s), QStringList{u"c"_s});

    QCOMPARE(mirelo::readWatchWordFile("# comment\r\n  casino  \r\n\n博彩\n  # indented comment\nlast"),
             (QStringList{u"casino"_s, u"博彩"_s, u"last"_s}));
}

void TestProblems::summaryLine()
{
    mirelo::ProblemTally tally;
    tally.count({u"new"_s});
    tally.count({});
    tally.count({u"http_error"_s, u"changed"_s});
    tally.count({u"new"_s, u"failed"_s});
    QCOMPARE(mirelo::summaryLine(tally), u"4 addresses, 2 with problems: failed 1, http_error 1, changed 1, new 2"_s);
    QCOMPARE(mirelo::summaryLine({}), u"0 addresses, 0 with problems"_s);
}

void TestProblems::verdictJson()
{
    mirelo::EntryVerdict verdict;
    QCOMPARE(mirelo::verdictJson(verdict),
             (QJsonObject{{u"problems"_s, QJsonArray()}, {u"changed"_s, QJsonArray()},
                          {u"previous"_s, QJsonValue(QJsonValue::Null)}}));
    verdict.problems = {u"failed"_s, u"changed"_s};
    verdict.changed = {u"status"_s};
    verdict.previous = PreviousRecord{u"t"_s, u"k"_s, u"d"_s, 0, QString(), u"refused"_s,
                                      QDateTime(QDate(2026, 12, 1), QTime(8, 0, 1, 500), Qt::UTC), {}, {}};
    QCOMPARE(mirelo::verdictJson(verdict),
             (QJsonObject{{u"problems"_s, QJsonArray{u"failed"_s, u"changed"_s}},
                          {u"changed"_s, QJsonArray{u"status"_s}},
                          {u"previous"_s,
                           QJsonObject{{u"title"_s, u"t"_s},
                                       {u"keywords"_s, u"k"_s},
                                       {u"description"_s, u"d"_s},
                                       {u"status"_s, QJsonValue(QJsonValue::Null)},
                                       {u"final_url"_s, QJsonValue(QJsonValue::Null)},
                                       {u"when"_s, u"2026-12-01T08:00:01.500Z"_s}}}}));
}

QTEST_GUILESS_MAIN(TestProblems)
#include "test_problems.moc"
