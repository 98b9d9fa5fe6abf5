#include "fetchqueue.h"

#include "batchtext.h"
#include "fetchclient.h"

#include <algorithm>

namespace mirelo {

namespace {

// Often enough to notice a stall soon after stallAfter.
std::chrono::milliseconds stallCheckInterval(const FetchLimits &limits)
{
    using std::chrono::milliseconds;
    return std::clamp(limits.stallAfter / 4, milliseconds(10), milliseconds(250));
}

// The body of the page and those of its other views.
qint64 heldBodyBytes(const FetchResult &result)
{
    qint64 bytes = result.body.size();
    for (const FetchResult &view : result.views)
        bytes += view.body.size();
    return bytes;
}

} // namespace

int FetchLimits::maxOpen() const
{
    static const int allowed = FetchClient::openRequestsAllowed();
    return std::min(4 * jobs, allowed);
}

FetchQueue::FetchQueue(Clock &clock, FetchJobFactory makeJob, QObject *parent)
    : QObject(parent)
    , m_makeJob(std::move(makeJob))
    , m_stallCheck(clock.alarm([this] { checkStalls(); }))
{
    setLimits(m_limits);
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
    m_scan.setLimits(m_limits.jobs, m_limits.maxOpen(), m_limits.stallAfter);
    m_scan.setAheadEntries(m_limits.aheadEntries);
    m_slots.setPerHost(m_limits.perHost);
    m_budget.setLimit(m_limits.bufferBytes);
}

void FetchQueue::setRequestTemplate(const FetchRequest &request)
{
    m_template = request;
}

void FetchQueue::start(const QStringList &entries)
{
    clear();
    m_scan.start(entries);
    m_budget.resetPeak();
    pump();
}

void FetchQueue::setTurn(qsizetype index)
{
    m_turn = index;
    m_turnTaken = m_takenAhead.erase(index) > 0;
    m_budget.setTurn(index);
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
    m_budget.handOver(index);
    if (index == m_turn) {
        m_turnTaken = true;
    } else {
        m_takenAhead.insert(index);
        m_budget.keep(index, TakenAheadBytes);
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
    std::vector<qsizetype> ahead;
    for (auto &[index, active] : m_active) {
        if (index == m_turn)
            continue;
        ahead.push_back(index);
        // Not to be let in anywhere on the way out.
        if (!active.waitingAt.isEmpty())
            m_slots.stopWaiting(std::exchange(active.waitingAt, {}), index);
    }
    std::vector<std::unique_ptr<FetchJob>> aborted;
    for (const qsizetype index : ahead)
        aborted.push_back(retire(index));
    aborted.clear();
    std::erase_if(m_waiting, [this](const auto &page) { return page.first != m_turn; });
    m_budget.dropWaiting();
    m_takenAhead.clear();
    m_slots.clearQueued();
    if (m_active.empty())
        m_stallCheck->stop();
    pump(); // the turn's entry may have room now
}

void FetchQueue::clear()
{
    m_stopped = true;
    for (auto &[index, active] : m_active)
        active.job->setGate(nullptr); // nothing to leave: every host is forgotten
    m_active.clear();
    m_indexOf.clear();
    m_waiting.clear();
    m_fetchedAgain.clear();
    m_takenAhead.clear();
    m_slots.clear();
    m_budget.clear();
    m_scan.clear();
    m_turn = -1;
    m_stopped = false;
    m_stallCheck->stop();
}

FetchQueue::Active *FetchQueue::activeOf(const FetchJob &job, qsizetype &index)
{
    const auto found = m_indexOf.find(&job);
    if (found == m_indexOf.end())
        return nullptr;
    index = found->second;
    return &m_active.at(index);
}

bool FetchQueue::enter(FetchJob &job, const HostKey &host)
{
    qsizetype index = -1;
    Active *active = activeOf(job, index);
    if (!active)
        return true;
    if (active->reserved) { // the slot taken when the fetch was started
        active->reserved = false;
        active->inside.append(host);
        return true;
    }
    if (m_slots.hasRoom(host)) {
        m_slots.take(host);
        active->inside.append(host);
        return true;
    }
    m_slots.wait(host, index);
    active->waitingAt = host;
    dropPausedInside(host, index);
    return false;
}

void FetchQueue::leave(FetchJob &job, const HostKey &host)
{
    qsizetype index = -1;
    Active *active = activeOf(job, index);
    if (!active)
        return;
    if (active->waitingAt == host) {
        m_slots.stopWaiting(host, index);
        active->waitingAt = {};
        return;
    }
    if (!active->inside.removeOne(host))
        return;
    if (!freeSlot(host))
        pump();
}

// Gives back a slot of host and lets in the nearest fetch waiting there,
// unless an entry not yet started there is nearer: false when none came in.
bool FetchQueue::freeSlot(const HostKey &host)
{
    m_slots.give(host);
    const auto next = m_slots.admitWaiting(host, m_turn, mayStartAhead());
    if (!next)
        return false;
    Active &admitted = m_active.at(*next);
    admitted.waitingAt = {};
    admitted.inside.append(host);
    admitted.job->proceed();
    return true;
}

bool FetchQueue::mayGrow(FetchJob &job, qint64 bytes)
{
    qsizetype index = -1;
    Active *growing = activeOf(job, index);
    if (!growing)
        return true;
    if (growing->dropping && index != m_turn) {
        m_budget.pause(index);
        return false;
    }
    if (m_budget.mayGrow(index, bytes))
        return true;
    growing->paused = true;
    for (const HostKey &host : std::as_const(growing->inside)) {
        if (const auto nearest = m_slots.nearestHeldUp(host, m_turn))
            dropPausedInside(host, *nearest);
    }
    return false;
}

// Wakes the pages paused for room, nearest first; each asks again, and
// those that still do not fit pause again. They count as paused until their
// bodies grow, so that no page starts ahead of them meanwhile.
void FetchQueue::makeRoom()
{
    if (!m_budget.mayWake())
        return;
    for (const qsizetype index : m_budget.paused())
        m_active.at(index).job->makeRoom();
}

// Makes way in host, full, for the nearer entry.
void FetchQueue::dropPausedInside(const HostKey &host, qsizetype nearer)
{
    std::vector<PausedPage> pausedInside;
    for (const qsizetype index : m_budget.paused()) {
        const Active &active = m_active.at(index);
        if (active.inside.contains(host))
            pausedInside.push_back({index, active.dropping});
    }
    if (const auto index = pageToDrop(pausedInside, nearer, m_turn))
        drop(*index);
}

// Its bytes leave the count now; the fetch itself goes in the next pass,
// as nothing of curl may be touched while curl is handing out data. Its
// page is fetched again at its turn.
void FetchQueue::drop(qsizetype index)
{
    m_active.at(index).dropping = true;
    m_budget.uncount(index);
    if (std::exchange(m_dropQueued, true))
        return;
    QMetaObject::invokeMethod(this, [this] { dropMarked(); }, Qt::QueuedConnection);
}

void FetchQueue::dropMarked()
{
    m_dropQueued = false;
    std::vector<qsizetype> marked;
    for (const auto &[index, active] : m_active) {
        if (active.dropping)
            marked.push_back(index);
    }
    for (const qsizetype index : marked)
        retire(index);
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
    if (m_scan.size() == 0)
        return;
    if (m_turn >= 0 && m_turn < m_scan.size() && !m_turnTaken && !m_active.contains(m_turn)
        && !m_waiting.contains(m_turn) && !m_scan.isBlank(m_turn)) {
        const HostKey host = m_scan.hostOf(m_turn);
        m_slots.unqueue(host, m_turn);
        if (m_slots.hasRoom(host)) {
            startFetch(m_turn, host);
        } else {
            m_slots.queue(host, m_turn);
            dropPausedInside(host, m_turn);
        }
    }
    m_scan.passTurn(m_turn);
    while (!m_stopped && mayStartAhead()) {
        const auto next = m_scan.next(m_slots);
        if (!next)
            break;
        startFetch(next->first, next->second);
    }
}

// A page that cannot fit is better not started than paused or dropped.
bool FetchQueue::mayStartAhead() const
{
    return m_budget.mayStartAhead() && m_scan.mayStartAhead(openRequests());
}

// The request of the entry at index.
FetchRequest FetchQueue::requestFor(qsizetype index) const
{
    FetchRequest request = m_template;
    request.url = QUrl(entryAddress(m_scan.entry(index)));
    return request;
}

void FetchQueue::startFetch(qsizetype index, const HostKey &host)
{
    std::unique_ptr<FetchJob> job = m_makeJob(requestFor(index));
    FetchJob *raw = job.get();
    job->setGate(this);
    connect(raw, &FetchJob::finished, this, [this, index](const FetchResult &result) { finished(index, result); });

    m_slots.take(host);
    m_indexOf.emplace(raw, index);
    m_active.emplace(index, Active{std::move(job), host, {}, {}});
    m_scan.started(index);
    if (!m_stallCheck->isActive())
        m_stallCheck->start(stallCheckInterval(m_limits));
    raw->start();
}

// The fetch is aborted, unless it has ended, and leaves every host here and
// now: what it held goes to the next in line.
std::unique_ptr<FetchJob> FetchQueue::retire(qsizetype index)
{
    auto node = m_active.extract(index);
    Active &active = node.mapped();
    m_indexOf.erase(active.job.get());
    active.job->setGate(nullptr);
    active.job->abort();
    m_budget.forget(index);
    m_scan.ended(index);
    if (!active.waitingAt.isEmpty())
        m_slots.stopWaiting(active.waitingAt, index);
    if (active.reserved) // it never came to its host: an address refused at once
        freeSlot(active.host);
    for (const HostKey &host : std::as_const(active.inside))
        freeSlot(host);
    return std::move(active.job);
}

void FetchQueue::finished(qsizetype index, const FetchResult &result)
{
    const auto active = m_active.find(index);
    if (active == m_active.end())
        return;
    const bool failedAfterPause = !result.ok && active->second.paused;
    retire(index).release()->deleteLater(); // it is emitting this signal
    if (failedAfterPause && m_fetchedAgain.insert(index).second) {
        if (m_active.empty())
            m_stallCheck->stop();
        pump(); // at once if it is the turn's page, else at its turn
        return;
    }
    const qint64 bodyBytes = heldBodyBytes(result);
    m_budget.keep(index, bodyBytes);
    m_waiting.emplace(index, result);
    if (m_active.empty())
        m_stallCheck->stop();
    if (index == m_turn)
        emit ready(index);
    else
        emit arrived(index, bodyBytes);
    pump();
}

void FetchQueue::checkStalls()
{
    for (const auto &[index, active] : m_active)
        m_scan.setIdle(index, std::chrono::milliseconds(active.job->idleMs()));
    if (!m_active.empty())
        m_stallCheck->start(stallCheckInterval(m_limits));
    pump();
}

} // namespace mirelo
