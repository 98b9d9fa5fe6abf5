#include "fetchqueue.h"

#include "batchtext.h"
#include "pagetext.h"

#include <algorithm>

namespace mirelo {

namespace {

// Entries looked at beyond the ones that could be started, while searching
// for one whose host has room; it bounds the work of one pass.
constexpr qsizetype MaxQueuedOnHosts = 4096;

QString entryHost(const QString &entry)
{
    return hostKey(QUrl(entryAddress(entry)));
}

} // namespace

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
    m_turnTaken = false;
    // The page whose turn it is leaves the buffer's count.
    if (const auto waiting = m_waiting.find(index); waiting != m_waiting.end())
        m_waitingBytes -= waiting->second.body.size();
    if (const auto active = m_active.find(index); active != m_active.end()) {
        m_activeBytes -= active->second.bytes;
        active->second.bytes = 0;
    }
    if (heldBytes() == 0)
        m_short = false;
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
    if (index != m_turn)
        m_waitingBytes -= node.mapped().body.size();
    else
        m_turnTaken = true;
    pump();
    return std::move(node.mapped());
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
        release(it->second);
        aborted.push_back(std::move(it->second.fetcher));
        it = m_active.erase(it);
    }
    aborted.clear(); // each leaves its host on the way out
    std::erase_if(m_waiting, [this](const auto &page) { return page.first != m_turn; });
    m_waitingBytes = 0;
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
    m_hosts.clear();
    m_readyHosts.clear();
    m_entries.clear();
    m_turn = -1;
    m_short = false;
    m_scanned = 0;
    m_queuedCount = 0;
    m_moving = 0;
    m_activeBytes = 0;
    m_waitingBytes = 0;
    m_stopped = false;
    m_stallTimer.stop();
}

bool FetchQueue::enter(PageFetcher &fetcher, const QString &host)
{
    if (const auto index = m_indexOf.find(&fetcher); index != m_indexOf.end()) {
        Active &active = m_active.at(index->second);
        if (active.reserved) { // the room taken when the fetch was started
            active.reserved = false;
            return true;
        }
    }
    Host &h = m_hosts[host];
    if (h.inside < m_limits.perHost) {
        ++h.inside;
        refreshReady(host);
        return true;
    }
    h.redirected.push_back(&fetcher);
    return false;
}

void FetchQueue::leave(PageFetcher &fetcher, const QString &host)
{
    const auto found = m_hosts.find(host);
    if (found == m_hosts.end())
        return;
    Host &h = *found;
    if (const auto waiter = std::find(h.redirected.begin(), h.redirected.end(), &fetcher);
        waiter != h.redirected.end()) {
        h.redirected.erase(waiter);
        return;
    }
    --h.inside;
    // Fetches already under way come in before new ones start.
    if (!h.redirected.empty()) {
        PageFetcher *next = h.redirected.front();
        h.redirected.pop_front();
        ++h.inside;
        next->proceed();
        return;
    }
    refreshReady(host);
    pump();
}

bool FetchQueue::mayGrow(PageFetcher &fetcher, qint64 bytes)
{
    const auto index = m_indexOf.find(&fetcher);
    if (index == m_indexOf.end() || index->second == m_turn)
        return true;
    Active &growing = m_active.at(index->second);
    if (growing.evicted)
        return false;
    // Pages farther down the list make room for nearer ones: theirs would
    // only wait longer for their turn.
    while (heldBytes() + bytes > m_limits.bufferBytes) {
        Active *farthest = nullptr;
        qsizetype farthestIndex = index->second;
        for (auto &[other, active] : m_active) {
            if (other > farthestIndex && other != m_turn && !active.evicted && active.bytes > 0) {
                farthest = &active;
                farthestIndex = other;
            }
        }
        if (!farthest)
            return false; // this page is the farthest: it is cut off
        evict(*farthest);
    }
    growing.bytes += bytes;
    m_activeBytes += bytes;
    m_peakHeldBytes = std::max(m_peakHeldBytes, heldBytes());
    return true;
}

// Its bytes leave the count now; the fetch itself is dropped in the next
// pass, as nothing of curl may be touched while curl is handing out data.
void FetchQueue::evict(Active &active)
{
    active.evicted = true;
    m_activeBytes -= active.bytes;
    active.bytes = 0;
    m_short = true;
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
            release(node.mapped());
            queueOnHost(node.mapped().host, index); // the fetcher aborts as it goes
        }
        pump();
    }, Qt::QueuedConnection);
}

// No room for a page ahead of its turn: it is fetched again once there is.
void FetchQueue::cutOff(PageFetcher &fetcher)
{
    const qsizetype index = m_indexOf.at(&fetcher);
    auto node = m_active.extract(index);
    Active &active = node.mapped();
    release(active);
    active.fetcher.release()->deleteLater(); // it is still on the stack
    queueOnHost(active.host, index);
    m_short = true;
    pump();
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
        const QString host = entryHost(m_entries.at(m_turn));
        dequeue(host, m_turn);
        if (m_hosts[host].inside < m_limits.perHost)
            startFetch(m_turn, host);
        else
            queueOnHost(host, m_turn);
    }
    m_scanned = std::max(m_scanned, m_turn + 1);
    while (!m_stopped && mayStartAhead()) {
        const auto next = nextToStart();
        if (!next)
            break;
        startFetch(next->first, next->second);
    }
}

bool FetchQueue::mayStartAhead() const
{
    if (m_short) {
        // One page ahead at a time, until the buffer has emptied.
        const int ahead = openRequests() - (m_active.contains(m_turn) ? 1 : 0);
        if (ahead > 0)
            return false;
    }
    return openRequests() < m_limits.maxOpen() && m_moving < m_limits.jobs && heldBytes() < m_limits.bufferBytes;
}

// The first entry in list order that may start now: one waiting on a host
// that has room, else the next one not looked at yet.
std::optional<std::pair<qsizetype, QString>> FetchQueue::nextToStart()
{
    if (!m_readyHosts.empty()) {
        const auto [index, host] = *m_readyHosts.begin();
        dequeue(host, index);
        return std::pair{index, host};
    }
    while (m_scanned < m_entries.size() && m_queuedCount < MaxQueuedOnHosts) {
        const qsizetype index = m_scanned++;
        const QString &entry = m_entries.at(index);
        if (isBlank(entry))
            continue;
        QString host = entryHost(entry);
        const Host &h = m_hosts[host];
        if (h.inside < m_limits.perHost && h.queued.empty())
            return std::pair{index, std::move(host)};
        queueOnHost(host, index);
    }
    return std::nullopt;
}

void FetchQueue::queueOnHost(const QString &host, qsizetype index)
{
    std::deque<qsizetype> &queued = m_hosts[host].queued;
    if (std::binary_search(queued.begin(), queued.end(), index))
        return;
    queued.insert(std::lower_bound(queued.begin(), queued.end(), index), index);
    ++m_queuedCount;
    refreshReady(host);
}

void FetchQueue::dequeue(const QString &host, qsizetype index)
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
void FetchQueue::refreshReady(const QString &host)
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

void FetchQueue::startFetch(qsizetype index, const QString &host)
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
    m_active.emplace(index, Active{std::move(fetcher), host});
    ++m_moving;
    if (!m_stallTimer.isActive())
        m_stallTimer.start();
    raw->start();
}

void FetchQueue::release(Active &active)
{
    m_indexOf.erase(active.fetcher.get());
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
    release(active);
    active.fetcher.release()->deleteLater(); // it is emitting this signal
    if (index != m_turn)
        m_waitingBytes += result.body.size();
    m_waiting.emplace(index, result);
    if (m_active.empty())
        m_stallTimer.stop();
    if (index == m_turn)
        emit ready(index);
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
