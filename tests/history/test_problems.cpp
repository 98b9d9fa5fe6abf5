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
            report.error, QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC)};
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
    QTest::newRow("redirect to a subdomain is another host")
            << answered(u"http://shop.example"_s, u"http://m.shop.example/"_s) << none << false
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
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");

    QTest::newRow("scheme added") << u"shop.example/a"_s << u"http://shop.example/a"_s;
    QTest::newRow("host and scheme case ignored") << u"HTTP://Shop.EXAMPLE/Path"_s << u"http://shop.example/Path"_s;
    QTest::newRow("spaces around") << u"  shop.example  "_s << u"http://shop.example"_s;
    QTest::newRow("https kept apart") << u"https://shop.example"_s << u"https://shop.example"_s;
    QTest::newRow("Chinese host") << u"例子.测试"_s << u"http://xn--fsqu00a.xn--0zwm56d"_s;
    QTest::newRow("not a URL: as fetched") << u"a b%zz"_s << u"http://a b%zz"_s;
}

void TestProblems::historyKey()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QCOMPARE(mirelo::historyKey(address), key);
}

void TestProblems::watchWordList()
{
    QCOMPARE(mirelo::parseWatchWords(u" casino, 博彩，loan,,  , "_s), (QStringList{u"casino"_s, u"博彩"_s, u"loan"_s}));
    QCOMPARE(mirelo::parseWatchWords(QString()), QStringList());
}

void TestProblems::summaryLine()
{
    mirelo::ProblemTally tally;
    tally.count({u"new"_s});
    tally.count({});
    tally.count({u"http_error"_s, u"changed"_s});
    tally.count({u"new"_s, u"failed"_s});
    QCOMPARE(mirelo::summaryLine(tally), u"4 addresses, 3 with problems: new 2, failed 1, http_error 1, changed 1"_s);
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
                                      QDateTime(QDate(2026, 12, 1), QTime(8, 0, 1, 500), Qt::UTC)};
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
