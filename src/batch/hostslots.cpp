/*
 * Counts the requests inside each host and keeps two lines of entries held up by a full host: a
 * sorted deque of entries not yet started (queued) and a set of fetches a redirect sent there
 * (waiting). Every change to a host's count or queue goes through refresh, which keeps m_startable
 * ordered by each host's first queued index, so nearestStartable only reads its first element.
 * admitWaiting and nearestHeldUp weigh the two lines against each other so that a nearer entry
 * goes first.
 */
#include "hostslots.h"

#include <algorithm>

namespace mirelo {

void HostSlots::setPerHost(int perHost)
{
    // Every host is refreshed because a new limit can open or close room for its queued entries.
    m_perHost = std::max(perHost, 1);
    for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it)
        refresh(it.key(), it.value());
}

bool HostSlots::hasRoom(const HostKey &host) const
{
    // A host never seen counts as holding nothing.
    return inside(host) < m_perHost;
}

int HostSlots::inside(const HostKey &host) const
{
    const auto found = m_hosts.constFind(host);
    return found == m_hosts.cend() ? 0 : found->inside;
}

void HostSlots::take(const HostKey &host)
{
    Host &h = m_hosts[host];
    ++h.inside;
    refresh(host, h);
}

void HostSlots::give(const HostKey &host)
{
    const auto found = m_hosts.find(host);
    // Giving back where nothing is inside does nothing, so the count never goes below zero.
    if (found == m_hosts.end() || found->inside == 0)
        return;
    --found->inside;
    refresh(host, *found);
}

void HostSlots::queue(const HostKey &host, qsizetype index)
{
    Host &h = m_hosts[host];
    // The deque stays sorted; an index already queued is left alone, so m_queuedCount counts each
    // index once.
    const auto at = std::lower_bound(h.queued.begin(), h.queued.end(), index);
    if (at != h.queued.end() && *at == index)
        return;
    h.queued.insert(at, index);
    ++m_queuedCount;
    refresh(host, h);
}

void HostSlots::unqueue(const HostKey &host, qsizetype index)
{
    const auto found = m_hosts.find(host);
    if (found == m_hosts.end())
        return;
    std::deque<qsizetype> &queued = found->queued;
    const auto at = std::lower_bound(queued.begin(), queued.end(), index);
    if (at == queued.end() || *at != index)
        return;
    queued.erase(at);
    --m_queuedCount;
    refresh(host, *found);
}

bool HostSlots::hasQueued(const HostKey &host) const
{
    const auto found = m_hosts.constFind(host);
    return found != m_hosts.cend() && !found->queued.empty();
}

std::optional<std::pair<qsizetype, HostKey>> HostSlots::nearestStartable() const
{
    if (m_startable.empty())
        return std::nullopt;
    return *m_startable.begin();
}

void HostSlots::wait(const HostKey &host, qsizetype index)
{
    m_hosts[host].waiting.insert(index);
}

void HostSlots::stopWaiting(const HostKey &host, qsizetype index)
{
    if (const auto found = m_hosts.find(host); found != m_hosts.end())
        found->waiting.erase(index);
}

std::optional<qsizetype> HostSlots::admitWaiting(const HostKey &host, qsizetype turn, bool aheadMayStart)
{
    const auto found = m_hosts.find(host);
    // Nothing is admitted while the host is still full or no fetch waits there.
    if (found == m_hosts.end() || found->waiting.empty() || found->inside >= m_perHost)
        return std::nullopt;
    Host &h = *found;
    const qsizetype nearest = *h.waiting.begin();
    // With waiting {10} and queued front 5, the slot stays free for 5 if 5 is the turn or entries
    // may start ahead; otherwise 10 is admitted.
    const bool queuedGoesFirst = !h.queued.empty() && h.queued.front() < nearest
            && (h.queued.front() == turn || aheadMayStart);
    if (queuedGoesFirst)
        return std::nullopt;
    h.waiting.erase(h.waiting.begin());
    // The admitted fetch takes its slot here, so the caller does not call take for it.
    ++h.inside;
    refresh(host, h);
    return nearest;
}

std::optional<qsizetype> HostSlots::nearestHeldUp(const HostKey &host, qsizetype turn) const
{
    const auto found = m_hosts.constFind(host);
    if (found == m_hosts.cend())
        return std::nullopt;
    std::optional<qsizetype> nearest;
    if (!found->waiting.empty())
        nearest = *found->waiting.begin();
    // Of the queued entries, only the turn's counts as held up.
    if (!found->queued.empty() && found->queued.front() == turn && (!nearest || turn < *nearest))
        nearest = turn;
    return nearest;
}

void HostSlots::clearQueued()
{
    for (Host &h : m_hosts) {
        h.queued.clear();
        // Keys are reset with m_startable so that a later refresh does not erase a pair that is
        // gone.
        h.startableKey = -1;
    }
    m_startable.clear();
    m_queuedCount = 0;
}

void HostSlots::clear()
{
    m_hosts.clear();
    m_startable.clear();
    m_queuedCount = 0;
}

// Keeps m_startable holding exactly the hosts with room and queued entries.
void HostSlots::refresh(const HostKey &host, Host &h)
{
    // The key -1 keeps the host out of m_startable: it is full or has nothing queued.
    const qsizetype key = h.inside < m_perHost && !h.queued.empty() ? h.queued.front() : -1;
    if (key == h.startableKey)
        return;
    if (h.startableKey >= 0)
        m_startable.erase({h.startableKey, host});
    h.startableKey = key;
    if (key >= 0)
        m_startable.insert({key, host});
}

std::optional<qsizetype> pageToDrop(const std::vector<PausedPage> &pausedInside, qsizetype nearer, qsizetype turn)
{
    if (nearer < 0)
        return std::nullopt;
    std::optional<qsizetype> farthest;
    // The walk runs from the farthest page, so the first that qualifies is the farthest: with
    // paused 2, 5 and 9, nearer 4 and turn 9, it picks 5.
    for (auto it = pausedInside.rbegin(); it != pausedInside.rend(); ++it) {
        if (it->dropping)
            return std::nullopt; // its slot comes free soon
        if (!farthest && it->index > nearer && it->index != turn)
            farthest = it->index;
    }
    return farthest;
}

} // namespace mirelo
