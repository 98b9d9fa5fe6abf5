#pragma once

#include "runnews.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace mirelo {

// What an alert says of the batch besides its news.
struct RunFacts final
{
    QString list;      // the list's file; empty for standard input
    QDateTime started;
    QDateTime ended;
    QString outcome;   // finished, stopped, file_error or withdrawn
};

// Each list of sites in an alert names at most this many; the rest are
// counted.
inline constexpr qsizetype MaxListedSites = 200;

// "Mirelo：3个网站有新问题，1个网站已恢复（shop）": the counts, and the name of
// the list's file without its suffix. "Mirelo：没有新问题" when there is no news.
QString alertSubject(const RunNews &news, const QString &list);

// The alert as plain text: the subject, the batch, then each site with new
// problems, the most severe first, and each recovered site, with its address,
// its codes in Chinese and English, its title before and now, and its final
// URL.
QString alertText(const RunNews &news, const RunFacts &facts);

// The batch's summary as JSON, also the webhook's document: subject, text,
// list, started, ended, outcome, addresses, with_problems,
// new_problem_sites, recovered_sites, and the sites in new_problems
// ({address, final_url, title, previous_title, new, problems}) and
// recovered ({address, final_url, title, previous_title, previous_problems}),
// each code as {code, name}.
QJsonObject runSummaryJson(const RunNews &news, const RunFacts &facts);

} // namespace mirelo
