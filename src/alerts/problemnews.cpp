/*
 * Decides which of an address's problem codes are news against its previous record: problemNews()
 * collects, once each and in severity order, the alerting codes the previous record lacked, and
 * marks a recovery.
 */
#include "problemnews.h"

#include "problemcodes.h"

#include <algorithm>

namespace mirelo {

bool isAlertProblem(const QString &code)
{
    // A code alerts when its severity sorts at or before NoTitle.
    return severityOf(code) <= Severity::NoTitle;
}

ProblemNews problemNews(const QStringList &problems, const std::optional<PreviousRecord> &previous)
{
    ProblemNews news;
    for (const QString &code : problems) {
        if (isAlertProblem(code) && !(previous && previous->problems.contains(code)) && !news.newProblems.contains(code))
            news.newProblems << code;
    }
    news.newProblems = bySeverity(news.newProblems);
    news.recovered = previous && std::any_of(previous->problems.begin(), previous->problems.end(), isAlertProblem)
            && std::none_of(problems.begin(), problems.end(), isAlertProblem);
    return news;
}

} // namespace mirelo
