#pragma once

#include "fetch.h"

#include <QHash>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace mirelo {

// The requests each host takes at once, and who comes in next when one of
// its slots comes free. Entries are known by their place in the list; a
// nearer entry goes in before farther ones.
//
// Two kinds wait for a full host: entries not yet started (queued, in list
// order) and fetches already under way that a redirect sent there.
class HostSlots final
{
public:
    void setPerHost(int perHost);
    int perHost() const { return m_perHost; }

    bool hasRoom(const HostKey &host) const;
    int inside(const HostKey &host) const;
    // A fetch takes one of host's slots, or gives its slot back.
    void take(const HostKey &host);
    void give(const HostKey &host);

    void queue(const HostKey &host, qsizetype index);
    void unqueue(const HostKey &host, qsizetype index);
    bool hasQueued(const HostKey &host) const;
    qsizetype queuedCount() const { return m_queuedCount; }
    // The nearest queued entry whose host has room; it stays queued.
    std::optional<std::pair<qsizetype, HostKey>> nearestStartable() const;

    void wait(const HostKey &host, qsizetype index);
    void stopWaiting(const HostKey &host, qsizetype index);

    // A slot of host is free: the nearest fetch waiting there takes it, and
    // is returned, unless the first queued entry is nearer still and may
    // start now (it is the turn's, or entries may start ahead).
    std::optional<qsizetype> admitWaiting(const HostKey &host, qsizetype turn, bool aheadMayStart);
    // The nearest entry held up by host being full: a fetch waiting there,
    // or the turn's entry queued there.
    std::optional<qsizetype> nearestHeldUp(const HostKey &host, qsizetype turn) const;

    // Forgets every queued entry; fetches inside and waiting stay.
    void clearQueued();
    void clear();

private:
    struct Host final
    {
        int inside = 0;
        std::deque<qsizetype> queued; // in list order
        std::set<qsizetype> waiting;
        qsizetype startableKey = -1; // its key in m_startable, if there
    };
    void refresh(const HostKey &host, Host &h);

    int m_perHost = 6;
    QHash<HostKey, Host> m_hosts;
    std::set<std::pair<qsizetype, HostKey>> m_startable; // hosts with room and queued entries: (first queued, host)
    qsizetype m_queuedCount = 0;
};

// A page paused for room, inside the host in question, and whether it is
// being dropped already.
struct PausedPage final
{
    qsizetype index;
    bool dropping = false;
};

// A page paused for room keeps its slot until room comes, which may be
// only once a nearer page is in: of those paused inside the full host
// (nearest first), the one to drop so that the nearer page may go in. It is
// the farthest beyond nearer, never the turn's; none while one is being
// dropped already.
std::optional<qsizetype> pageToDrop(const std::vector<PausedPage> &pausedInside, qsizetype nearer, qsizetype turn);

} // namespace mirelo
