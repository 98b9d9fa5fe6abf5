/*
 * Counts the bytes of pages held for entries other than the current turn, against a limit: bodies
 * still downloading and bodies finished but waiting. A download that would pass the limit is
 * paused, and the turn's own page is never held back.
 */
#include "bodybudget.h"

#include <algorithm>

namespace mirelo {

void BodyBudget::setTurn(qsizetype index)
{
    m_turn = index;
    // The turn's page no longer counts against the limit, so its bytes leave m_held.
    remove(m_inFlight, index);
    remove(m_waiting, index);
}

bool BodyBudget::mayGrow(qsizetype index, qint64 bytes)
{
    if (index == m_turn) {
        m_paused.erase(index); // paused before its turn came
        return true;
    }
    // A later page may not grow while a nearer one is paused, so room that frees up goes to the
    // nearer page: when 3 heads the paused set, 5 is paused too.
    const bool nearerWaits = !m_paused.empty() && *m_paused.begin() < index;
    if (nearerWaits || m_held + bytes > m_limit) {
        m_paused.insert(index);
        return false;
    }
    m_paused.erase(index);
    add(m_inFlight, index, bytes);
    return true;
}

bool BodyBudget::mayWake() const
{
    return !m_paused.empty() && (m_paused.contains(m_turn) || m_held < m_limit);
}

void BodyBudget::uncount(qsizetype index)
{
    remove(m_inFlight, index);
}

void BodyBudget::forget(qsizetype index)
{
    remove(m_inFlight, index);
    m_paused.erase(index);
}

void BodyBudget::keep(qsizetype index, qint64 bytes)
{
    // The turn's page is handed over at once, so it is never counted as waiting.
    if (index != m_turn)
        add(m_waiting, index, bytes);
}

void BodyBudget::handOver(qsizetype index)
{
    remove(m_waiting, index);
}

void BodyBudget::dropWaiting()
{
    for (const auto &[index, bytes] : m_waiting)
        m_held -= bytes;
    m_waiting.clear();
}

bool BodyBudget::mayStartAhead() const
{
    return m_paused.empty() && m_held < m_limit;
}

void BodyBudget::clear()
{
    m_turn = -1;
    m_inFlight.clear();
    m_waiting.clear();
    m_paused.clear();
    m_held = 0;
}

void BodyBudget::add(std::unordered_map<qsizetype, qint64> &pages, qsizetype index, qint64 bytes)
{
    pages[index] += bytes;
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
}

void BodyBudget::remove(std::unordered_map<qsizetype, qint64> &pages, qsizetype index)
{
    // extract() takes out the entry and yields its bytes in one lookup; an absent index changes
    // nothing.
    if (const auto node = pages.extract(index); !node.empty())
        m_held -= node.mapped();
}

} // namespace mirelo
