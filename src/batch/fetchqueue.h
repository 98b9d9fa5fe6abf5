#pragma once

#include "bodybudget.h"
#include "clock.h"
#include "fetch.h"
#include "hostslots.h"
#include "listscan.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace mirelo {

struct FetchLimits final
{
    int jobs = 16;   // requests moving data at once
    int perHost = 6; // requests talking to one host and port at once, as browsers do
    // Pages fetched ahead of their turn, in flight or waiting, hold at most
    // this many body bytes, a page taken ahead counting for TakenAheadBytes;
    // the page whose turn it is does not count.
    qint64 bufferBytes = qint64(32) << 20;
    // A request that has had no byte for this long stops counting against
    // jobs, so that dead hosts do not hold up the rest...
    std::chrono::milliseconds stallAfter{1500};
    // ... up to this many open requests in all, within what the process's
    // limit of open files allows.
    int maxOpen() const;
    // No entry farther than this past the turn is started.
    qsizetype aheadEntries = 4096;
};

// Fetches the pages of a batch's entries ahead of their turns, in list order
// as far as the limits allow, and keeps each page until its turn takes it.
// The entry whose turn it is goes first: it is started whatever the limits
// but its host's, never paused and never aborted by stopAhead(). At a host
// with no room, nearer entries go in before farther ones.
//
// Each page is fetched once: a page ahead whose body finds the budget full
// pauses until there is room, and no page ahead starts while one waits so.
// Only a page paused inside a host that a nearer page waits for is dropped,
// to be fetched again at its own turn. A page whose fetch fails after it
// paused (the server gave up on the idle connection, or closed it where
// that close alone would mark the page's end) is fetched again once, at
// its turn.
//
// A page that comes in ahead of its turn is announced by arrived(); once
// taken, only a small share of the budget stands for what its taker keeps
// of it, and its entry is not fetched again at its turn unless fetchAgain()
// asks for it.
//
// Its fetches are made by the factory it is given, and their stalls and
// the stall checks timed on clock.
class FetchQueue final : public QObject, private FetchGate
{
    Q_OBJECT
public:
    FetchQueue(Clock &clock, FetchJobFactory makeJob, QObject *parent = nullptr);
    ~FetchQueue() override;

    void setLimits(const FetchLimits &limits);
    const FetchLimits &limits() const { return m_limits; }
    // The request each fetch starts from; its url is the entry's address.
    void setRequestTemplate(const FetchRequest &request);

    // Starts on a new list; blank entries are not fetched.
    void start(const QStringList &entries);
    void setTurn(qsizetype index);
    bool isReady(qsizetype index) const;
    // The page of a ready entry, handed over once.
    FetchResult take(qsizetype index);
    // The turn's entry, whose page was taken ahead of its turn, is fetched
    // again; ready() tells when it is in.
    void fetchAgain(qsizetype index);
    // Aborts every fetch but the turn's, and starts no other.
    void stopAhead();
    // Aborts everything and forgets the list.
    void clear();

    // What a page taken ahead of its turn counts for until its turn.
    static constexpr qint64 TakenAheadBytes = 512;

    // Body bytes held for entries other than the turn's, in flight and
    // waiting, and the share of the pages taken ahead.
    qint64 heldBytes() const { return m_budget.held(); }
    qint64 peakHeldBytes() const { return m_budget.peak(); }
    int openRequests() const { return int(m_active.size()); }

signals:
    // The page of the entry is in (for the turn's entry only).
    void ready(qsizetype index);
    // The page of an entry ahead of the turn is in, with this many body bytes.
    void arrived(qsizetype index, qint64 bodyBytes);

private:
    struct Active final
    {
        std::unique_ptr<FetchJob> job;
        HostKey host; // the entry's own host
        // The hosts it is in now, after redirects: one, or none, for a single
        // fetch; several for the views of an address that went apart.
        QList<HostKey> inside;
        HostKey waitingAt; // the host whose room it waits for, after a redirect
        bool reserved = true; // holds the slot taken on host at the start, not yet entered
        bool dropping = false; // dropped to let a nearer page into its host
        bool paused = false; // has paused for room: its connection was kept idle
    };

    // FetchGate
    bool enter(FetchJob &job, const HostKey &host) override;
    void leave(FetchJob &job, const HostKey &host) override;
    bool mayGrow(FetchJob &job, qint64 bytes) override;

    Active *activeOf(const FetchJob &job, qsizetype &index);
    bool freeSlot(const HostKey &host);
    void makeRoom();
    void dropPausedInside(const HostKey &host, qsizetype nearer);
    void drop(qsizetype index);
    void dropMarked();

    void pump();
    void pumpOnce();
    bool mayStartAhead() const;
    FetchRequest requestFor(qsizetype index) const;
    void startFetch(qsizetype index, const HostKey &host);
    // Takes a fetch out of the queue's hands, with all it holds.
    std::unique_ptr<FetchJob> retire(qsizetype index);
    void finished(qsizetype index, const FetchResult &result);
    void checkStalls();

    const FetchJobFactory m_makeJob;
    FetchLimits m_limits;
    FetchRequest m_template;

    ListScan m_scan;
    HostSlots m_slots;
    BodyBudget m_budget;

    qsizetype m_turn = -1;
    bool m_turnTaken = false; // its page has been handed over
    bool m_stopped = false;

    std::unordered_map<qsizetype, Active> m_active;
    std::unordered_map<const FetchJob *, qsizetype> m_indexOf;
    std::map<qsizetype, FetchResult> m_waiting;
    std::set<qsizetype> m_fetchedAgain; // pages whose paused fetch failed
    std::set<qsizetype> m_takenAhead; // pages taken before their turns

    const std::unique_ptr<Alarm> m_stallCheck;
    bool m_dropQueued = false;
    bool m_pumping = false;
    bool m_pumpAgain = false;
};

} // namespace mirelo
