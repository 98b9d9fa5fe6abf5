#pragma once

#include "batchengine.h"
#include "problemnews.h"
#include "problems.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirelo {

// An address that is news, as an alert names it.
struct NewsSite final
{
    QString address;  // as fetched
    QString finalUrl; // after redirects
    QString title;    // now, on one line and shortened
    std::optional<QString> previousTitle; // likewise; nullopt without a previous record
    QStringList problems;         // all of this record's codes, in the order of problemTable()
    QStringList newProblems;      // of a site with new problems
    QStringList previousProblems; // of a recovered site: the codes that alerted before
};

// The news of one batch, gathered as its addresses are judged: the sites
// with new problems and those that recovered (problemNews), and the counts
// of the summary.
class RunNews final
{
public:
    void clear() { *this = {}; }
    void add(const BatchEntryReport &report, const EntryVerdict &verdict);

    qsizetype addresses() const { return m_addresses; }
    qsizetype withProblems() const { return m_withProblems; } // as isProblemSite() counts
    // The most severe new problem first; in list order among equals.
    QList<NewsSite> newProblemSites() const;
    qsizetype newProblemCount() const { return m_newProblems.size(); }
    // In list order.
    const QList<NewsSite> &recoveredSites() const { return m_recovered; }
    bool hasNews() const { return !m_newProblems.isEmpty() || !m_recovered.isEmpty(); }

    // Titles in alerts are cut at this many characters.
    static constexpr qsizetype MaxTitleLength = 200;

private:
    qsizetype m_addresses = 0;
    qsizetype m_withProblems = 0;
    QList<NewsSite> m_newProblems;
    QList<NewsSite> m_recovered;
};

} // namespace mirelo
