/*
 * Builds a batch's alert in three forms: a subject with counts, a plain-text body, and a JSON
 * summary that embeds both. Helpers turn problem codes into "name (code)" text or {code, name}
 * objects and format one site at a time. alertText stacks the subject, the batch's facts, and the
 * new-problem and recovered sections, each a list of paragraphs. Both text and JSON list at most
 * MaxListedSites sites per section. The text adds a line counting the rest, while the JSON carries
 * the totals only in its count fields.
 */
#include "alertmessage.h"

#include "problemcodes.h"

#include <QFileInfo>
#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// "关注词 (watch_word)、打不开 (failed)"
QString namedCodes(const QStringList &codes)
{
    // An empty list of codes gives an empty string.
    QStringList names;
    for (const QString &code : codes)
        names << problemName(code) + u" ("_s + code + u')';
    return names.join(u"、"_s);
}

QJsonArray codesJson(const QStringList &codes)
{
    QJsonArray array;
    for (const QString &code : codes)
        array.append(QJsonObject{{u"code"_s, code}, {u"name"_s, problemName(code)}});
    return array;
}

QString quoted(const QString &text)
{
    return u"「"_s + text + u"」"_s;
}

// There are three cases: no earlier title (first query), the same title (unchanged), or a
// different one (shown before and now).
QString titleLine(const NewsSite &site)
{
    if (!site.previousTitle)
        return u"   标题：%1（首次查询）\n"_s.arg(quoted(site.title));
    if (*site.previousTitle == site.title)
        return u"   标题：%1（未变）\n"_s.arg(quoted(site.title));
    return u"   标题：之前%1，现在%2\n"_s.arg(quoted(*site.previousTitle), quoted(site.title));
}

QString siteText(int number, const NewsSite &site, bool recovered)
{
    QString text = u"%1. %2\n"_s.arg(number).arg(site.address);
    if (recovered) {
        text += u"   之前的问题："_s + namedCodes(site.previousProblems) + u'\n';
    } else {
        text += u"   新问题："_s + namedCodes(site.newProblems) + u'\n';
        // The full list is added only when the site has more problems than new ones.
        if (site.problems.size() > site.newProblems.size())
            text += u"   全部问题："_s + namedCodes(site.problems) + u'\n';
    }
    text += titleLine(site);
    if (!site.finalUrl.isEmpty())
        text += u"   最终网址："_s + site.finalUrl + u'\n';
    return text;
}

// The heading and a paragraph per site; alertText() puts blank lines between.
QStringList sitesText(const QString &heading, const QList<NewsSite> &sites, bool recovered)
{
    if (sites.isEmpty())
        return {};
    QStringList paragraphs{heading + u"：\n"_s};
    // With 250 sites, there are paragraphs numbered 1 to 200 followed by a line counting the other
    // 50.
    const qsizetype listed = std::min(sites.size(), MaxListedSites);
    for (qsizetype i = 0; i < listed; ++i)
        paragraphs << siteText(int(i + 1), sites[i], recovered);
    if (sites.size() > listed)
        paragraphs << u"……另有%1个网站未列出\n"_s.arg(sites.size() - listed);
    return paragraphs;
}

QString outcomeText(const QString &outcome)
{
    if (outcome == u"stopped")
        return u"查询被中止，其后的网址没有查询。\n"_s;
    // file_error and withdrawn share one message; finished or any other outcome adds nothing.
    if (outcome == u"file_error" || outcome == u"withdrawn")
        return u"结果文件写入失败，其后的网址没有查询。\n"_s;
    return {};
}

QJsonValue orNull(const std::optional<QString> &text)
{
    // Null keeps "no earlier title" apart from an empty earlier title.
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonArray sitesJson(const QList<NewsSite> &sites, bool recovered)
{
    QJsonArray array;
    for (qsizetype i = 0; i < std::min(sites.size(), MaxListedSites); ++i) {
        const NewsSite &site = sites[i];
        QJsonObject object{
            {u"address"_s, site.address},
            {u"final_url"_s, site.finalUrl},
            {u"title"_s, site.title},
            {u"previous_title"_s, orNull(site.previousTitle)},
        };
        if (recovered) {
            object.insert(u"previous_problems"_s, codesJson(site.previousProblems));
        } else {
            object.insert(u"new"_s, codesJson(site.newProblems));
            object.insert(u"problems"_s, codesJson(site.problems));
        }
        array.append(object);
    }
    return array;
}

} // namespace

QString alertSubject(const RunNews &news, const QString &list)
{
    QStringList counts;
    // Each count is added only when nonzero; if both are zero, the subject says there are no new
    // problems.
    if (const qsizetype n = news.newProblemCount())
        counts << u"%1个网站有新问题"_s.arg(n);
    if (const qsizetype n = news.recoveredSites().size())
        counts << u"%1个网站已恢复"_s.arg(n);
    if (counts.isEmpty())
        counts << u"没有新问题"_s;
    QString subject = u"Mirelo："_s + counts.join(u"，"_s);
    // completeBaseName drops the directory and the last suffix only, so "shop.list.txt" gives
    // "shop.list".
    if (!list.isEmpty())
        subject += u"（"_s + QFileInfo(list).completeBaseName() + u"）"_s;
    return subject;
}

QString alertText(const RunNews &news, const RunFacts &facts)
{
    QString batch;
    if (!facts.list.isEmpty())
        batch += u"列表："_s + facts.list + u'\n';
    // The start time is shown in local time here, while the JSON gives it in UTC ISO form.
    batch += u"查询：%1 开始，共%2个网址，%3个有问题。\n"_s
                     .arg(facts.started.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s))
                     .arg(news.addresses())
                     .arg(news.withProblems());
    batch += outcomeText(facts.outcome);
    // Every paragraph ends in a newline, so joining with another newline leaves a blank line
    // between them; the subject gets its newline added here for the same reason.
    const QStringList paragraphs = QStringList{alertSubject(news, facts.list) + u'\n', batch}
            + sitesText(u"新问题"_s, news.newProblemSites(), false)
            + sitesText(u"已恢复"_s, news.recoveredSites(), true);
    return paragraphs.join(u'\n');
}

QJsonObject runSummaryJson(const RunNews &news, const RunFacts &facts)
{
    // The new-problem sites are fetched once and used for both the count and the list.
    const QList<NewsSite> newProblems = news.newProblemSites();
    return {
        {u"subject"_s, alertSubject(news, facts.list)},
        {u"text"_s, alertText(news, facts)},
        {u"list"_s, facts.list.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(facts.list)},
        {u"started"_s, facts.started.toUTC().toString(Qt::ISODate)},
        {u"ended"_s, facts.ended.toUTC().toString(Qt::ISODate)},
        {u"outcome"_s, facts.outcome},
        {u"addresses"_s, news.addresses()},
        {u"with_problems"_s, news.withProblems()},
        {u"new_problem_sites"_s, newProblems.size()},
        {u"recovered_sites"_s, news.recoveredSites().size()},
        {u"new_problems"_s, sitesJson(newProblems, false)},
        {u"recovered"_s, sitesJson(news.recoveredSites(), true)},
    };
}

} // namespace mirelo
