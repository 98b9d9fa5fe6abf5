#pragma once

#include <QtGlobal>

#include <set>
#include <unordered_map>

namespace mirelo {

// The body bytes held by pages fetched ahead of their turn, in flight and
// waiting for their turn, against a limit. The turn's page does not count.
// Room goes to nearer pages first: a page that finds none pauses until there
// is room, rather than being fetched again later, and while one waits so no
// other page starts ahead.
class BodyBudget final
{
public:
    void setLimit(qint64 bytes) { m_limit = bytes; }
    qint64 limit() const { return m_limit; }

    // The page of the entry whose turn it is leaves the count.
    void setTurn(qsizetype index);

    // A fetch asks for room for bytes more of its body: they are counted, or
    // it pauses.
    bool mayGrow(qsizetype index, qint64 bytes);
    // Pauses a fetch without asking: one on its way out.
    void pause(qsizetype index) { m_paused.insert(index); }
    // Paused fetches, nearest first.
    const std::set<qsizetype> &paused() const { return m_paused; }
    // Whether the paused fetches may find room if they ask again.
    bool mayWake() const;
    // A fetch being dropped: its bytes leave the count; it stays paused
    // until it is forgotten.
    void uncount(qsizetype index);
    // A fetch has ended or gone: what it held in flight leaves the count.
    void forget(qsizetype index);

    // A page is in and waits for its turn.
    void keep(qsizetype index, qint64 bytes);
    // The page is handed over.
    void handOver(qsizetype index);
    // Every page waiting for its turn is gone.
    void dropWaiting();

    // No page pauses for room and there is some left.
    bool mayStartAhead() const;

    qint64 held() const { return m_held; }
    qint64 peak() const { return m_peak; }
    void resetPeak() { m_peak = m_held; }
    // Forgets everything but the peak.
    void clear();

private:
    void add(std::unordered_map<qsizetype, qint64> &pages, qsizetype index, qint64 bytes);
    void remove(std::unordered_map<qsizetype, qint64> &pages, qsizetype index);

    qint64 m_limit = qint64(32) << 20;
    qsizetype m_turn = -1;
    std::unordered_map<qsizetype, qint64> m_inFlight;
    std::unordered_map<qsizetype, qint64> m_waiting;
    std::set<qsizetype> m_paused;
    qint64 m_held = 0;
    qint64 m_peak = 0;
};

} // namespace mirelo
