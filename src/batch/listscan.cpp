/*
 * Walks a batch's entry list ahead of the current turn and picks the entry to fetch next, leaving
 * the per-host bookkeeping to HostSlots. It also counts the open requests that are still receiving
 * data. start() or clear() resets the walk, and passTurn() moves its lower bound forward. next()
 * hands out one entry per call. started(), setIdle() and ended() keep m_moving in step with
 * m_stalled, and mayStartAhead() compares that count with the job limit.
 */
#include "listscan.h"

#include "batchtext.h"
#include "hostslots.h"
#include "pagetext.h"

#include <algorithm>

namespace mirelo {

void ListScan::start(const QStringList &entries)
{
    clear();
    m_entries = entries;
}

void ListScan::clear()
{
    m_entries.clear();
    m_scanned = 0;
    m_turn = -1;
    m_stalled.clear();
    m_moving = 0;
}

bool ListScan::isBlank(qsizetype index) const
{
    return mirelo::isBlank(m_entries.at(index));
}

HostKey ListScan::hostOf(qsizetype index) const
{
    return hostKey(QUrl(entryAddress(m_entries.at(index))));
}

void ListScan::setLimits(int jobs, int maxOpen, std::chrono::milliseconds stallAfter)
{
    m_jobs = std::max(jobs, 1);
    m_maxOpen = std::max(maxOpen, 1);
    m_stallAfter = stallAfter;
}

void ListScan::passTurn(qsizetype turn)
{
    m_turn = turn;
    m_scanned = std::max(m_scanned, turn + 1);
}

std::optional<std::pair<qsizetype, HostKey>> ListScan::next(HostSlots &hostSlots)
{
    if (auto queued = hostSlots.nearestStartable()) {
        hostSlots.unqueue(queued->second, queued->first);
        return queued;
    }
    // With no turn yet (m_turn is -1), 4096 entries ahead and 10000 entries, the walk stops before
    // index 4097.
    const qsizetype farthest = std::min(m_entries.size(), std::max<qsizetype>(m_turn, 0) + 1 + m_aheadEntries);
    while (m_scanned < farthest && hostSlots.queuedCount() < m_maxQueued) {
        const qsizetype index = m_scanned++;
        if (isBlank(index))
            continue;
        HostKey host = hostOf(index);
        if (hostSlots.hasRoom(host) && !hostSlots.hasQueued(host))
            return std::pair{index, std::move(host)};
        hostSlots.queue(host, index);
    }
    return std::nullopt;
}

void ListScan::started(qsizetype index)
{
    // Starting the same index twice does not count it twice.
    if (m_stalled.emplace(index, false).second)
        ++m_moving;
}

void ListScan::ended(qsizetype index)
{
    const auto node = m_stalled.extract(index);
    // Only a request still counted as moving gives its count back.
    if (!node.empty() && !node.mapped())
        --m_moving;
}

void ListScan::setIdle(qsizetype index, std::chrono::milliseconds idle)
{
    const auto found = m_stalled.find(index);
    if (found == m_stalled.end())
        return;
    const bool stalled = idle >= m_stallAfter;
    if (stalled != found->second) {
        found->second = stalled;
        m_moving += stalled ? -1 : 1;
    }
}

} // namespace mirelo
