/*
 * Gathers one batch's news as add() is called for each judged address. Every address is counted,
 * along with each one that isProblemSite() flags. Only the addresses that problemNews() calls news
 * are kept, as NewsSite entries split into a new-problem list and a recovered list, which the
 * getters in the header read.
 */
#include "runnews.h"

#include "problemcodes.h"

#include <algorithm>

namespace mirelo {

namespace {

// A page's text as one short line: a title may hold line breaks, and a
// hostile one may run to megabytes.
QString oneLine(const QString &text)
{
    // Cutting before the scan bounds the work on a huge title: a 500-character title ends as at
    // most 200 characters followed by '…'.
    QString line = text.left(RunNews::MaxTitleLength);
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    line = line.simplified();
    if (text.size() > RunNews::MaxTitleLength)
        line += u'…';
    return line;
}

} // namespace

void RunNews::add(const BatchEntryReport &report, const EntryVerdict &verdict)
{
    ++m_addresses;
    if (isProblemSite(verdict.problems))
        ++m_withProblems;
    const ProblemNews news = problemNews(verdict.problems, verdict.previous);
    if (!news.isNews())
        return;
    NewsSite site;
    site.address = report.address;
    site.finalUrl = report.finalUrl;
    site.title = oneLine(report.info.title);
    if (verdict.previous)
        site.previousTitle = oneLine(verdict.previous->title);
    site.problems = bySeverity(verdict.problems);
    site.newProblems = news.newProblems;
    // A recovery needs a previous record, so verdict.previous always holds one in this branch.
    if (news.recovered) {
        for (const QString &code : verdict.previous->problems) {
            if (isAlertProblem(code))
                site.previousProblems << code;
        }
        site.previousProblems = bySeverity(site.previousProblems);
        m_recovered.append(std::move(site));
    } else {
        m_newProblems.append(std::move(site));
    }
}

QList<NewsSite> RunNews::newProblemSites() const
{
    QList<NewsSite> sites = m_newProblems;
    // Every site in this list is news without being a recovery, so it has at least one new
    // problem, already sorted by severity; its first code is therefore its most severe.
    // stable_sort keeps list order among equal ranks.
    std::stable_sort(sites.begin(), sites.end(), [](const NewsSite &a, const NewsSite &b) {
        return severityRank(a.newProblems.constFirst()) < severityRank(b.newProblems.constFirst());
    });
    return sites;
}

} // namespace mirelo
