#pragma once

#include "fetch.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>

namespace mirelo {

class HostSlots;

// The walk down a batch's list for entries to fetch ahead of their turns, in
// list order, blank entries skipped, and the count of requests moving data,
// against the limit of jobs. A request that has had no byte for stallAfter
// stops counting, so that dead hosts do not hold up the rest; the limit of
// open requests bounds how many may stall so.
class ListScan final
{
public:
    // Entries looked at beyond the ones that could be started, while
    // searching for one whose host has room; it bounds the work of a pass.
    static constexpr qsizetype MaxQueuedOnHosts = 4096;

    void start(const QStringList &entries);
    void clear();
    qsizetype size() const { return m_entries.size(); }
    const QString &entry(qsizetype index) const { return m_entries.at(index); }
    bool isBlank(qsizetype index) const;
    HostKey hostOf(qsizetype index) const;

    void setLimits(int jobs, int maxOpen, std::chrono::milliseconds stallAfter);
    void setMaxQueued(qsizetype maxQueued) { m_maxQueued = maxQueued; }
    // No entry farther than this past the turn is looked at.
    void setAheadEntries(qsizetype count) { m_aheadEntries = std::max<qsizetype>(count, 1); }

    // Entries up to the turn's are no longer looked at here.
    void passTurn(qsizetype turn);
    // The next entry to start ahead: the nearest queued at a host that now
    // has room, else the next one not looked at yet whose host has room and
    // no one queued; the entries passed on the way are queued at their hosts.
    // The entry returned is no longer queued.
    std::optional<std::pair<qsizetype, HostKey>> next(HostSlots &hostSlots);

    void started(qsizetype index);
    void ended(qsizetype index);
    // How long the request has had no byte; it counts again once it has.
    void setIdle(qsizetype index, std::chrono::milliseconds idle);
    int moving() const { return m_moving; }
    bool mayStartAhead(int openRequests) const { return openRequests < m_maxOpen && m_moving < m_jobs; }

private:
    QStringList m_entries;
    qsizetype m_scanned = 0; // entries before this have been started or queued on their host
    qsizetype m_maxQueued = MaxQueuedOnHosts;
    qsizetype m_aheadEntries = 4096;
    qsizetype m_turn = -1;
    int m_jobs = 16;
    int m_maxOpen = 64;
    std::chrono::milliseconds m_stallAfter{1500};
    std::unordered_map<qsizetype, bool> m_stalled; // of every request open
    int m_moving = 0;
};

} // namespace mirelo
