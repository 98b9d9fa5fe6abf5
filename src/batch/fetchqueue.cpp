#include "fetchqueue.h"

#include "batchtext.h"
#include "fetchclient.h"
#include "pagetext.h"

#include <algorithm>

namespace mirelo {

namespace {

// Entries looked at beyond the ones that could be started, while searching
// for one whose host has room; it bounds the work of one pass.
constexpr qsizetype MaxQueuedOnHosts = 4096;

HostKey entryHost(const QString &entry)
{
    return hostKey(QUrl(entryAddress(entry)));
}

} // namespace

int FetchLimits::maxOpen() const
{
    static const int allowed = FetchClient::openRequestsAllowed();
    return std::min(4 * jobs, allowed);
}

FetchQueue::FetchQueue(FetchClient &client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
    connect(&m_stallTimer, &QTimer::timeout, this, &FetchQueue::checkStalls);
}

FetchQueue::~FetchQueue()
{
    clear();
}

void FetchQueue::setLimits(const FetchLimits &limits)
{
    m_limits = limits;
    m_limits.jobs = std::max(limits.jobs, 1);
    m_limits.perHost = std::max(limits.perHost, 1);
    m_limits.aheadEntries = std::max<qsizetype>(limits.aheadEntries, 1);
    const auto interval = std::clamp<qint64>(m_limits.stallAfter.count() / 4, 10, 250);
    m_stallTimer.setInterval(int(interval));
}

void FetchQueue::setRequestTemplate(const FetchRequest &request)
{
    m_template = request;
}

void FetchQueue::start(const QStringList &entries)
{
    clear();
    m_entries = entries;
    m_peakHeldBytes = 0;
    pump();
}

void FetchQueue::setTurn(qsizetype index)
{
    m_turn = index;
    m_turnTaken = m_takenAhead.erase(index) > 0;
    // The page whose turn it is leaves the buffer's count.
    if (const auto waiting = m_waiting.find(index); waiting != m_waiting.end())
        m_waitingBytes -= waiting->second.body.size();
    if (const auto active = m_active.find(index); active != m_active.end()) {
        m_activeBytes -= active->second.bytes;
        active->second.bytes = 0;
    }
    makeRoom();
    pump();
}

bool FetchQueue::isReady(qsizetype index) const
{
    return m_waiting.contains(index);
}

FetchResult FetchQueue::take(qsizetype index)
{
    auto node = m_waiting.extract(index);
    if (node.empty())
        return {};
    if (index != m_turn) {
        m_waitingBytes -= node.mapped().body.size();
        m_takenAhead.insert(index);
        notePeak();
    } else {
        m_turnTaken = true;
    }
    makeRoom();
    pump();
    return std::move(node.mapped());
}

void FetchQueue::fetchAgain(qsizetype index)
{
    if (index != m_turn || !m_turnTaken)
        return;
    m_turnTaken = false;
    pump();
}

void FetchQueue::stopAhead()
{
    m_stopped = true;
    std::vector<std::unique_ptr<PageFetcher>> aborted;
    for (auto it = m_active.begin(); it != m_active.end();) {
        if (it->first == m_turn) {
            ++it;
            continue;
        }
        release(it->first, it->second);
        aborted.push_back(std::move(it->second.fetcher));
        it = m_active.erase(it);
    }
    aborted.clear(); // each leaves its host on the way out
    std::erase_if(m_waiting, [this](const auto &page) { return page.first != m_turn; });
    m_waitingBytes = 0;
    m_takenAhead.clear();
    for (Host &host : m_hosts) {
        host.queued.clear();
        host.readyKey = -1;
    }
    m_readyHosts.clear();
    m_queuedCount = 0;
    if (m_active.empty())
        m_stallTimer.stop();
}

void FetchQueue::clear()
{
    m_stopped = true;
    for (auto &[index, active] : m_active)
        active.fetcher->setGate(nullptr); // nothing to leave: every host is forgotten
    m_active.clear();
    m_indexOf.clear();
    m_waiting.clear();
    m_waitingForRoom.clear();
    m_takenAhead.clear();
    m_hosts.clear();
    m_readyHosts.clear();
    m_entries.clear();
    m_turn = -1;
    m_scanned = 0;
    m_queuedCount = 0;
    m_moving = 0;
    m_activeBytes = 0;
    m_waitingBytes = 0;
    m_stopped = false;
    m_stallTimer.stop();
}

bool FetchQueue::enter(PageFetcher &fetcher, const HostKey &host)
{
    const auto index = m_indexOf.find(&fetcher);
    Active *active = index != m_indexOf.end() ? &m_active.at(index->second) : nullptr;
    if (active && active->reserved) { // the room taken when the fetch was started
        active->reserved = false;
        active->inside = host;
        return true;
    }
    Host &h = m_hosts[host];
    if (h.inside < m_limits.perHost) {
        ++h.inside;
        if (active)
            active->inside = host;
        refreshReady(host);
        return true;
    }
    const qsizetype waiter = active ? index->second : m_entries.size();
    h.redirected.emplace(waiter, &fetcher);
    evictWaitingInside(host, waiter);
    return false;
}

void FetchQueue::leave(PageFetcher &fetcher, const HostKey &host)
{
    const auto found = m_hosts.find(host);
    if (found == m_hosts.end())
        return;
    Host &h = *found;
    if (const auto waiter = std::find_if(h.redirected.begin(), h.redirected.end(),
                                         [&](const auto &entry) { return entry.second == &fetcher; });
        waiter != h.redirected.end()) {
        h.redirected.erase(waiter);
        return;
    }
    --h.inside;
    if (const auto index = m_indexOf.find(&fetcher); index != m_indexOf.end())
        m_active.at(index->second).inside = {};
    // The nearest entry comes in first, whether it is under way from
    // elsewhere or not yet started here.
    if (!h.redirected.empty()) {
        const auto [nearest, next] = *h.redirected.begin();
        const bool queuedGoesFirst = !h.queued.empty() && h.queued.front() < nearest
                && (h.queued.front() == m_turn || mayStartAhead());
        if (!queuedGoesFirst) {
            h.redirected.erase(h.redirected.begin());
            ++h.inside;
            if (const auto active = m_active.find(nearest); active != m_active.end())
                active->second.inside = host;
            next->proceed();
            return;
        }
    }
    refreshReady(host);
    pump();
}

bool FetchQueue::mayGrow(PageFetcher &fetcher, qint64 bytes)
{
    const auto found = m_indexOf.find(&fetcher);
    if (found == m_indexOf.end())
        return true;
    const qsizetype index = found->second;
    if (index == m_turn) {
        m_waitingForRoom.erase(index); // paused before its turn came
        return true;
    }
    Active &growing = m_active.at(index);
    // Room goes to nearer pages first; a page that finds none waits for it
    // rather than being fetched again later.
    const bool nearerWaits = !m_waitingForRoom.empty() && *m_waitingForRoom.begin() < index;
    if (growing.evicted || nearerWaits || heldBytes() + bytes > m_limits.bufferBytes) {
        m_waitingForRoom.insert(index);
        if (!growing.inside.isEmpty())
            evictForNearest(growing.inside);
        return false;
    }
    m_waitingForRoom.erase(index);
    growing.bytes += bytes;
    m_activeBytes += bytes;
    notePeak();
    return true;
}

// Wakes the pages paused for room, nearest first; each asks again, and
// those that still do not fit pause again. They count as waiting until
// their bodies grow, so that no page starts ahead of them meanwhile.
void FetchQueue::makeRoom()
{
    const bool turnWaits = m_waitingForRoom.contains(m_turn);
    if (!turnWaits && heldBytes() >= m_limits.bufferBytes)
        return;
    for (const qsizetype index : m_waitingForRoom)
        m_active.at(index).fetcher->makeRoom();
}

// A page paused for room holds its place in its host until room comes, and
// room may come only once a nearer page waiting for that host is in: the
// farthest such page is dropped, to be fetched again at its turn.
void FetchQueue::evictWaitingInside(const HostKey &host, qsizetype nearer)
{
    if (nearer < 0)
        return;
    Active *farthest = nullptr;
    for (auto it = m_waitingForRoom.rbegin(); it != m_waitingForRoom.rend(); ++it) {
        Active &active = m_active.at(*it);
        if (active.inside != host)
            continue;
        if (active.evicted)
            return; // one is on its way out already
        if (!farthest && *it > nearer && *it != m_turn)
            farthest = &active;
    }
    if (farthest)
        evict(*farthest);
}

// Makes way in host for the nearest fetch waiting at its gate, or for the
// turn's entry not yet started there.
void FetchQueue::evictForNearest(const HostKey &host)
{
    const Host &h = m_hosts[host];
    qsizetype nearest = h.redirected.empty() ? -1 : h.redirected.begin()->first;
    if (!h.queued.empty() && h.queued.front() == m_turn && (nearest < 0 || m_turn < nearest))
        nearest = m_turn;
    evictWaitingInside(host, nearest);
}

// Its bytes leave the count now; the fetch itself is dropped in the next
// pass, as nothing of curl may be touched while curl is handing out data.
void FetchQueue::evict(Active &active)
{
    active.evicted = true;
    m_activeBytes -= active.bytes;
    active.bytes = 0;
    if (m_dropQueued)
        return;
    m_dropQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_dropQueued = false;
        for (auto it = m_active.begin(); it != m_active.end();) {
            if (!it->second.evicted) {
                ++it;
                continue;
            }
            const qsizetype index = it->first;
            auto node = m_active.extract(it++);
            release(index, node.mapped()); // the fetcher aborts as it goes, and leaves its host
        }
        pump();
    }, Qt::QueuedConnection);
}

void FetchQueue::pump()
{
    if (m_pumping) {
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    do {
        m_pumpAgain = false;
        pumpOnce();
    } while (m_pumpAgain);
    m_pumping = false;
}

void FetchQueue::pumpOnce()
{
    if (m_entries.isEmpty())
        return;
    if (m_turn >= 0 && m_turn < m_entries.size() && !m_turnTaken && !m_active.contains(m_turn)
        && !m_waiting.contains(m_turn) && !isBlank(m_entries.at(m_turn))) {
        const HostKey host = entryHost(m_entries.at(m_turn));
        dequeue(host, m_turn);
        if (m_hosts[host].inside < m_limits.perHost) {
            startFetch(m_turn, host);
        } else {
            queueOnHost(host, m_turn);
            evictWaitingInside(host, m_turn);
        }
    }
    m_scanned = std::max(m_scanned, m_turn + 1);
    while (!m_stopped && mayStartAhead()) {
        const auto next = nextToStart();
        if (!next)
            break;
        startFetch(next->first, next->second);
    }
}

// A page that cannot fit is better not started than paused or dropped.
bool FetchQueue::mayStartAhead() const
{
    return m_waitingForRoom.empty() && openRequests() < m_limits.maxOpen() && m_moving < m_limits.jobs && heldBytes() < m_limits.bufferBytes;
}

// The first entry in list order that may start now: one waiting on a host
// that has room, else the next one not looked at yet.
std::optional<std::pair<qsizetype, HostKey>> FetchQueue::nextToStart()
{
    if (!m_readyHosts.empty()) {
        const auto [index, host] = *m_readyHosts.begin();
        dequeue(host, index);
        return std::pair{index, host};
    }
    const qsizetype farthest = std::min(m_entries.size(), std::max<qsizetype>(m_turn, 0) + 1 + m_limits.aheadEntries);
    while (m_scanned < farthest && m_queuedCount < MaxQueuedOnHosts) {
        const qsizetype index = m_scanned++;
        const QString &entry = m_entries.at(index);
        if (isBlank(entry))
            continue;
        HostKey host = entryHost(entry);
        const Host &h = m_hosts[host];
        if (h.inside < m_limits.perHost && h.queued.empty())
            return std::pair{index, std::move(host)};
        queueOnHost(host, index);
    }
    return std::nullopt;
}

void FetchQueue::queueOnHost(const HostKey &host, qsizetype index)
{
    std::deque<qsizetype> &queued = m_hosts[host].queued;
    if (std::binary_search(queued.begin(), queued.end(), index))
        return;
    queued.insert(std::lower_bound(queued.begin(), queued.end(), index), index);
    ++m_queuedCount;
    refreshReady(host);
}

void FetchQueue::dequeue(const HostKey &host, qsizetype index)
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
    refreshReady(host);
}

// Keeps m_readyHosts holding exactly the hosts with room and waiting entries.
void FetchQueue::refreshReady(const HostKey &host)
{
    Host &h = m_hosts[host];
    const qsizetype key = h.inside < m_limits.perHost && !h.queued.empty() ? h.queued.front() : -1;
    if (key == h.readyKey)
        return;
    if (h.readyKey >= 0)
        m_readyHosts.erase({h.readyKey, host});
    h.readyKey = key;
    if (key >= 0)
        m_readyHosts.insert({key, host});
}

void FetchQueue::startFetch(qsizetype index, const HostKey &host)
{
    FetchRequest request = m_template;
    request.url = QUrl(entryAddress(m_entries.at(index)));
    auto fetcher = std::make_unique<PageFetcher>(m_client, request);
    PageFetcher *raw = fetcher.get();
    fetcher->setGate(this);
    connect(raw, &PageFetcher::finished, this, [this, index](const FetchResult &result) { finished(index, result); });

    ++m_hosts[host].inside;
    refreshReady(host);
    m_indexOf.emplace(raw, index);
    m_active.emplace(index, Active{std::move(fetcher), host, {}});
    ++m_moving;
    if (!m_stallTimer.isActive())
        m_stallTimer.start();
    raw->start();
}

void FetchQueue::release(qsizetype index, Active &active)
{
    m_indexOf.erase(active.fetcher.get());
    m_waitingForRoom.erase(index);
    if (!active.stalled)
        --m_moving;
    m_activeBytes -= active.bytes;
    active.bytes = 0;
    if (active.reserved) { // it never came to its host: an address refused at once
        active.reserved = false;
        --m_hosts[active.host].inside;
        refreshReady(active.host);
    }
}

void FetchQueue::finished(qsizetype index, const FetchResult &result)
{
    auto node = m_active.extract(index);
    if (node.empty())
        return;
    Active &active = node.mapped();
    release(index, active);
    active.fetcher.release()->deleteLater(); // it is emitting this signal
    if (index != m_turn)
        m_waitingBytes += result.body.size();
    m_waiting.emplace(index, result);
    if (m_active.empty())
        m_stallTimer.stop();
    if (index == m_turn)
        emit ready(index);
    else
        emit arrived(index, result.body.size());
    pump();
}

void FetchQueue::checkStalls()
{
    const qint64 limit = m_limits.stallAfter.count();
    for (auto &[index, active] : m_active) {
        const bool idle = active.fetcher->idleMs() >= limit;
        if (idle != active.stalled) {
            active.stalled = idle;
            m_moving += idle ? -1 : 1;
        }
    }
    pump();
}

} // namespace mirelo
