#pragma once

#include "problems.h"

#include <QStringList>

#include <optional>

namespace mirelo {

// What an address's record says that its previous record did not: the one
// rule behind every alert, the run's JSON summary, the window's notice and
// its "new since the previous run" filter.
struct ProblemNews final
{
    // The codes that alert (isAlertProblem) which the previous record did not
    // have, in the order of problemTable(). Without a previous record every
    // such code is new: a first sight that is down is news, a first sight
    // alone is not.
    QStringList newProblems;
    // The previous record had codes that alert, and this one has none.
    bool recovered = false;

    bool isNews() const { return !newProblems.isEmpty() || recovered; }
};

// The kinds that alert: hijack signs, down, off-site redirect and no title.
// A change, missing keywords or description, and a first sight do not.
bool isAlertProblem(const QString &code);

ProblemNews problemNews(const QStringList &problems, const std::optional<PreviousRecord> &previous);

} // namespace mirelo
