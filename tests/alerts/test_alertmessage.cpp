/*
 * Checks how a batch's judged addresses become alert news, and how that news is written as a
 * subject, a plain-text message and a JSON summary. Each test builds a RunNews by passing compact
 * Seen records through add(), which fills in a BatchEntryReport and an EntryVerdict the way a
 * batch would. The test then reads the counts and site lists back, or renders them with
 * alertSubject, alertText or runSummaryJson. fiveSites() and nightFacts() supply a shared night of
 * five sites and the facts of its run.
 */
#include "alertmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// One judged address: what the batch saw and what its previous record held.
struct Seen final
{
    QString address;
    int status = 200;
    QString title;
    QStringList problems;
    std::optional<QStringList> previousProblems; // nullopt: no previous record
    QString previousTitle;
    // This is non-empty when the fetch failed, and add() then leaves the final URL empty.
    QString error;
};

void add(RunNews &news, const Seen &seen)
{
    BatchEntryReport report;
    report.address = seen.address;
    report.status = seen.status;
    report.info.title = seen.title;
    report.error = seen.error;
    report.finalUrl = seen.error.isEmpty() ? seen.address : QString();
    EntryVerdict verdict;
    verdict.problems = seen.problems;
    // Without previous problems no previous record is made, which is how a first-seen address is
    // told apart from one whose record held no problems.
    if (seen.previousProblems) {
        verdict.previous.emplace();
        verdict.previous->problems = *seen.previousProblems;
        verdict.previous->title = seen.previousTitle;
    }
    news.add(report, verdict);
}

// A night's batch over five sites: one fine, one newly down, one newly
// hijacked, one back up, and one seen for the first time and down.
RunNews fiveSites()
{
    RunNews news;
    add(news, {u"http://a.example/"_s, 200, u"A"_s, {}, QStringList{}, u"A"_s, {}});
    add(news, {u"http://b.example/"_s, 500, u"Internal Server Error"_s, {u"http_error"_s, u"changed"_s},
               QStringList{}, u"Shop"_s, {}});
    add(news, {u"http://c.example/"_s, 200, u"澳门博彩 Shop C"_s, {u"watch_word"_s, u"changed"_s}, QStringList{},
               u"Shop C"_s, {}});
    add(news, {u"http://d.example/"_s, 200, u"Shop D"_s, {u"changed"_s}, QStringList{u"failed"_s, u"no_title"_s},
               u"超时"_s, {}});
    add(news, {u"http://e.example/"_s, 0, u"超时"_s, {u"new"_s, u"failed"_s}, std::nullopt, {},
               u"Connection refused"_s});
    return news;
}

// A run of 5 minutes 28 seconds over a list whose base name is shop; the outcome varies for the
// tests of stopped runs.
RunFacts nightFacts(const QString &outcome = u"finished"_s)
{
    return {u"/home/u/.config/Mirelo/watch/shop.list"_s, QDateTime(QDate(2024, 5, 1), QTime(3, 0, 12), Qt::UTC),
            QDateTime(QDate(2024, 5, 1), QTime(3, 5, 40), Qt::UTC), outcome};
}

} // namespace

class TestAlertMessage final : public QObject
{
    Q_OBJECT
private slots:
    void newsGathered();
    void subject_data();
    void subject();
    void text();
    void stoppedBatchSaysSo_data();
    void stoppedBatchSaysSo();
    void titlesOnOneLineAndShort();
    void longListsCounted();
    void summaryJson();
    void summaryWithoutNews();
};

// What RunNews keeps of the batch: counts, and the news in severity order.
void TestAlertMessage::newsGathered()
{
    const RunNews news = fiveSites();
    // Site a has no problems, so four of the five count.
    QCOMPARE(news.addresses(), 5);
    QCOMPARE(news.withProblems(), 4);
    QVERIFY(news.hasNews());
    QStringList addresses;
    for (const NewsSite &site : news.newProblemSites())
        addresses << site.address;
    // watch_word before failed before http_error, whatever the list order.
    QCOMPARE(addresses, (QStringList{u"http://c.example/"_s, u"http://e.example/"_s, u"http://b.example/"_s}));
    // Site d had failed and no_title before and now has only changed, which makes it recovered.
    QCOMPARE(news.recoveredSites().size(), 1);
    const NewsSite &back = news.recoveredSites().constFirst();
    QCOMPARE(back.address, u"http://d.example/"_s);
    QCOMPARE(back.previousProblems, (QStringList{u"failed"_s, u"no_title"_s}));
    QCOMPARE(back.previousTitle, std::optional<QString>(u"超时"_s));

    RunNews quiet;
    add(quiet, {u"http://a.example/"_s, 200, u"A"_s, {u"new"_s}, std::nullopt, {}, {}});
    add(quiet, {u"http://b.example/"_s, 200, u"B2"_s, {u"changed"_s}, QStringList{}, u"B"_s, {}});
    // Neither a lone new nor a lone changed is news, yet changed counts toward withProblems and a
    // lone new does not, so one of two counts here.
    QVERIFY(!quiet.hasNews());
    QCOMPARE(quiet.withProblems(), 1);
}

void TestAlertMessage::subject_data()
{
    QTest::addColumn<QList<int>>("sites"); // of fiveSites(), by their place
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("subject");

    // All five sites: b, c and e have new problems and d has recovered; the list's base name,
    // shop, is appended.
    QTest::newRow("both") << QList<int>{0, 1, 2, 3, 4} << u"/w/shop.list"_s << u"Mirelo：3个网站有新问题，1个网站已恢复（shop）"_s;
    // An empty list, as for standard input, leaves the bracketed name off.
    QTest::newRow("new only, standard input") << QList<int>{1} << QString() << u"Mirelo：1个网站有新问题"_s;
    QTest::newRow("recovered only") << QList<int>{3} << u"urls.txt"_s << u"Mirelo：1个网站已恢复（urls）"_s;
    // Only the last suffix is cut, so a.b.list gives a.b; with no news the subject says there are
    // none.
    QTest::newRow("nothing") << QList<int>{0} << u"a.b.list"_s << u"Mirelo：没有新问题（a.b）"_s;
}

void TestAlertMessage::subject()
{
    QFETCH(QList<int>, sites);
    QFETCH(QString, list);
    QFETCH(QString, subject);
    const QList<Seen> all{
        {u"http://a.example/"_s, 200, u"A"_s, {}, QStringList{}, u"A"_s, {}},
        {u"http://b.example/"_s, 500, u"E"_s, {u"http_error"_s}, QStringList{}, u"B"_s, {}},
        {u"http://c.example/"_s, 200, u"澳门"_s, {u"watch_word"_s}, QStringList{}, u"C"_s, {}},
        {u"http://d.example/"_s, 200, u"D"_s, {}, QStringList{u"failed"_s}, u"超时"_s, {}},
        {u"http://e.example/"_s, 0, u"超时"_s, {u"failed"_s}, std::nullopt, {}, u"refused"_s},
    };
    RunNews news;
    for (const int site : sites)
        add(news, all[site]);
    QCOMPARE(alertSubject(news, list), subject);
}

void TestAlertMessage::text()
{
    // The sections run in order: subject, a run line with counts, new problems in severity order,
    // then recovered sites. Site e has no final-URL line because its error left finalUrl empty,
    // and its title is marked as a first query instead of a before-and-now pair.
    QCOMPARE(alertText(fiveSites(), nightFacts()),
             u"Mirelo：3个网站有新问题，1个网站已恢复（shop）\n"
             "\n"
             "列表：/home/u/.config/Mirelo/watch/shop.list\n"
             "查询：2024-05-01 03:00:12 开始，共5个网址，4个有问题。\n"
             "\n"
             "新问题：\n"
             "\n"
             "1. http://c.example/\n"
             "   新问题：关注词 (watch_word)\n"
             "   全部问题：关注词 (watch_word)、有变化 (changed)\n"
             "   标题：之前「Shop C」，现在「澳门博彩 Shop C」\n"
             "   最终网址：http://c.example/\n"
             "\n"
             "2. http://e.example/\n"
             "   新问题：打不开 (failed)\n"
             "   全部问题：打不开 (failed)、新 (new)\n"
             "   标题：「超时」（首次查询）\n"
             "\n"
             "3. http://b.example/\n"
             "   新问题：HTTP错误 (http_error)\n"
             "   全部问题：HTTP错误 (http_error)、有变化 (changed)\n"
             "   标题：之前「Shop」，现在「Internal Server Error」\n"
             "   最终网址：http://b.example/\n"
             "\n"
             "已恢复：\n"
             "\n"
             "1. http://d.example/\n"
             "   之前的问题：打不开 (failed)、无标题 (no_title)\n"
             "   标题：之前「超时」，现在「Shop D」\n"
             "   最终网址：http://d.example/\n"_s);
}

void TestAlertMessage::stoppedBatchSaysSo_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("line");
    // A finished run adds no line; file_error and withdrawn share one wording.
    QTest::newRow("finished") << u"finished"_s << QString();
    QTest::newRow("stopped") << u"stopped"_s << u"查询被中止，其后的网址没有查询。\n"_s;
    QTest::newRow("file error") << u"file_error"_s << u"结果文件写入失败，其后的网址没有查询。\n"_s;
    QTest::newRow("withdrawn") << u"withdrawn"_s << u"结果文件写入失败，其后的网址没有查询。\n"_s;
}

void TestAlertMessage::stoppedBatchSaysSo()
{
    QFETCH(QString, outcome);
    QFETCH(QString, line);
    RunNews news;
    add(news, {u"http://b.example/"_s, 500, u"E"_s, {u"http_error"_s}, QStringList{}, u"E"_s, {}});
    const QString text = alertText(news, nightFacts(outcome));
    // The outcome line must sit right after the count line and before the blank line ahead of the
    // news.
    QVERIFY2(text.contains(u"共1个网址，1个有问题。\n"_s + line + u"\n新问题：\n"_s), qPrintable(text));
}

// A title may hold line breaks, and a hostile one megabytes: an alert shows
// each on one short line.
void TestAlertMessage::titlesOnOneLineAndShort()
{
    RunNews news;
    const QString huge = u"澳门"_s.repeated(150); // 300 characters
    add(news, {u"http://b.example/"_s, 200, u"Casino\r\nBcc: x@y.example\tnight\x01"_s, {u"watch_word"_s},
               QStringList{}, huge, {}});
    const NewsSite site = news.newProblemSites().constFirst();
    // CR LF collapses to a single space, the tab becomes a space, and the trailing control
    // character is dropped.
    QCOMPARE(site.title, u"Casino Bcc: x@y.example night"_s);
    // The 300-character previous title is cut to 200 characters plus an ellipsis, which makes 201.
    QCOMPARE(site.previousTitle->size(), 201);
    QVERIFY(site.previousTitle->startsWith(u"澳门澳门"_s));
    QVERIFY(site.previousTitle->endsWith(u"门…"_s));
}

void TestAlertMessage::longListsCounted()
{
    RunNews news;
    // These are MaxListedSites + 3 sites, all newly failed; the expectations below show that
    // MaxListedSites is 200.
    for (int i = 0; i < MaxListedSites + 3; ++i)
        add(news, {u"http://s%1.example/"_s.arg(i), 0, u"超时"_s, {u"failed"_s}, QStringList{}, u"S"_s, u"refused"_s});
    const QString text = alertText(news, nightFacts());
    QVERIFY(text.startsWith(u"Mirelo：203个网站有新问题（shop）\n"_s));
    // Numbering starts at 1, so s199 is the 200th and last site listed; s200 to s202 are left out.
    QVERIFY(text.contains(u"\n200. http://s199.example/\n"_s));
    QVERIFY(!text.contains(u"http://s200.example/"_s));
    QVERIFY(text.endsWith(u"\n\n……另有3个网站未列出\n"_s));
    const QJsonObject json = runSummaryJson(news, nightFacts());
    // The JSON keeps the full count but lists only as many sites as the text does.
    QCOMPARE(json[u"new_problem_sites"_s].toInt(), 203);
    QCOMPARE(json[u"new_problems"_s].toArray().size(), 200);
}

void TestAlertMessage::summaryJson()
{
    RunNews news;
    add(news, {u"http://b.example/"_s, 500, u"Error"_s, {u"http_error"_s, u"changed"_s}, QStringList{}, u"Shop"_s, {}});
    add(news, {u"http://d.example/"_s, 200, u"Shop D"_s, {u"changed"_s}, QStringList{u"failed"_s}, u"超时"_s, {}});
    add(news, {u"http://e.example/"_s, 0, u"超时"_s, {u"new"_s, u"failed"_s}, std::nullopt, {}, u"refused"_s});
    // Site e comes before b because failed ranks above http_error; e's failed fetch leaves
    // final_url empty, and with no previous record its previous_title is null.
    const QJsonObject json = runSummaryJson(news, nightFacts(u"stopped"_s));

    const auto code = [](const QString &code, const QString &name) {
        return QJsonObject{{u"code"_s, code}, {u"name"_s, name}};
    };
    // QJsonObject keeps its keys sorted, so comparing serialized documents ignores the order
    // written here and still shows a readable difference.
    const QJsonObject expected{
        {u"subject"_s, u"Mirelo：2个网站有新问题，1个网站已恢复（shop）"_s},
        {u"text"_s, json[u"text"_s]}, // as text() checks it
        {u"list"_s, u"/home/u/.config/Mirelo/watch/shop.list"_s},
        {u"started"_s, u"2024-05-01T03:00:12Z"_s},
        {u"ended"_s, u"2024-05-01T03:05:40Z"_s},
        {u"outcome"_s, u"stopped"_s},
        {u"addresses"_s, 3},
        {u"with_problems"_s, 3},
        {u"new_problem_sites"_s, 2},
        {u"recovered_sites"_s, 1},
        {u"new_problems"_s,
         QJsonArray{
                 QJsonObject{{u"address"_s, u"http://e.example/"_s},
                             {u"final_url"_s, u""_s},
                             {u"title"_s, u"超时"_s},
                             {u"previous_title"_s, QJsonValue::Null},
                             {u"new"_s, QJsonArray{code(u"failed"_s, u"打不开"_s)}},
                             {u"problems"_s, QJsonArray{code(u"failed"_s, u"打不开"_s), code(u"new"_s, u"新"_s)}}},
                 QJsonObject{{u"address"_s, u"http://b.example/"_s},
                             {u"final_url"_s, u"http://b.example/"_s},
                             {u"title"_s, u"Error"_s},
                             {u"previous_title"_s, u"Shop"_s},
                             {u"new"_s, QJsonArray{code(u"http_error"_s, u"HTTP错误"_s)}},
                             {u"problems"_s,
                              QJsonArray{code(u"http_error"_s, u"HTTP错误"_s), code(u"changed"_s, u"有变化"_s)}}},
         }},
        {u"recovered"_s,
         QJsonArray{QJsonObject{{u"address"_s, u"http://d.example/"_s},
                                {u"final_url"_s, u"http://d.example/"_s},
                                {u"title"_s, u"Shop D"_s},
                                {u"previous_title"_s, u"超时"_s},
                                {u"previous_problems"_s, QJsonArray{code(u"failed"_s, u"打不开"_s)}}}}},
    };
    QCOMPARE(QJsonDocument(json).toJson(), QJsonDocument(expected).toJson());
    QVERIFY(json[u"text"_s].toString().startsWith(u"Mirelo：2个网站有新问题，1个网站已恢复（shop）\n\n"_s));
    // The stopped outcome also shows in the text.
    QVERIFY(json[u"text"_s].toString().contains(u"查询被中止"_s));
}

// The summary of a quiet night is still written, with its counts.
void TestAlertMessage::summaryWithoutNews()
{
    RunNews news;
    add(news, {u"http://a.example/"_s, 200, u"A"_s, {u"changed"_s}, QStringList{}, u"A0"_s, {}});
    RunFacts facts = nightFacts();
    // Without a list the subject has no bracketed name, the text has no list line, and the list
    // key is null.
    facts.list.clear();
    const QJsonObject json = runSummaryJson(news, facts);
    QCOMPARE(json[u"subject"_s].toString(), u"Mirelo：没有新问题"_s);
    // Only the subject and the run line remain when there is nothing new to report.
    QCOMPARE(json[u"text"_s].toString(), u"Mirelo：没有新问题\n\n查询：2024-05-01 03:00:12 开始，共1个网址，1个有问题。\n"_s);
    QVERIFY(json[u"list"_s].isNull());
    QCOMPARE(json[u"addresses"_s].toInt(), 1);
    QCOMPARE(json[u"with_problems"_s].toInt(), 1);
    QCOMPARE(json[u"new_problems"_s].toArray(), QJsonArray());
    QCOMPARE(json[u"recovered"_s].toArray(), QJsonArray());
}

// QTEST_APPLESS_MAIN runs the tests without creating an application object, since nothing here
// needs an event loop.
QTEST_APPLESS_MAIN(TestAlertMessage)
#include "test_alertmessage.moc"
