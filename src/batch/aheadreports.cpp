#include "aheadreports.h"

#include "batchtext.h"
#include "fetchqueue.h"

#include <QtConcurrent/QtConcurrentRun>

namespace mirelo {

DecodingOptions decodingOptions(const TurnSettings &settings)
{
    // The set's name counts only when it is used.
    return {settings.manualCharset, settings.manualCharset ? settings.charsetName : QString()};
}

AheadReports::AheadReports(FetchQueue &queue, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
{
    // Queued: the queue announces a page while its fetch is finishing.
    connect(&m_queue, &FetchQueue::arrived, this, &AheadReports::arrived, Qt::QueuedConnection);
    connect(&m_worker, &QFutureWatcher<BatchEntryReport>::finished, this, [this] {
        const qsizetype index = m_analysing;
        if (index < 0)
            return; // dropped meanwhile
        m_analysing = -1;
        keep(index, m_worker.result(), m_analysingOptions);
        emit analysed(index);
        analyseNextLarge();
    });
}

void AheadReports::start(const QStringList &entries, OptionsSource options)
{
    clear();
    m_entries = entries;
    m_options = std::move(options);
}

void AheadReports::setTurn(qsizetype index)
{
    m_turn = index;
    m_largeWaiting.erase(m_largeWaiting.begin(), m_largeWaiting.upper_bound(index));
}

bool AheadReports::holds(qsizetype index) const
{
    return index == m_analysing || m_kept.contains(index);
}

std::optional<BatchEntryReport> AheadReports::take(qsizetype index, const DecodingOptions &options)
{
    auto node = m_kept.extract(index);
    if (node.empty() || node.mapped().options != options)
        return std::nullopt;
    return std::move(node.mapped().report);
}

void AheadReports::stopAhead()
{
    m_kept.erase(m_kept.upper_bound(m_turn), m_kept.end());
    m_largeWaiting.clear();
    if (m_analysing > m_turn)
        m_analysing = -1;
}

void AheadReports::clear()
{
    m_kept.clear();
    m_largeWaiting.clear();
    m_analysing = -1;
    m_entries.clear();
    m_turn = -1;
}

void AheadReports::arrived(qsizetype index, qint64 bodyBytes)
{
    // The turn may have come to the page, or the batch ended, before this call.
    if (index <= m_turn || !m_queue.isReady(index))
        return;
    if (bodyBytes > InlineAnalysisBytes) {
        m_largeWaiting.insert(index);
        if (m_analysing < 0)
            analyseNextLarge();
        return;
    }
    const DecodingOptions options = m_options();
    keep(index, entryReport(entryAddress(m_entries.at(index)), m_queue.take(index), options.manualCharset,
                            options.charsetName),
         options);
}

void AheadReports::analyseNextLarge()
{
    while (!m_largeWaiting.empty()) {
        const qsizetype index = *m_largeWaiting.begin();
        m_largeWaiting.erase(m_largeWaiting.begin());
        if (index <= m_turn || !m_queue.isReady(index))
            continue;
        m_analysing = index;
        m_analysingOptions = m_options();
        m_worker.setFuture(QtConcurrent::run(
            [address = entryAddress(m_entries.at(index)), page = m_queue.take(index),
             options = m_analysingOptions]() mutable {
                return entryReport(address, std::move(page), options.manualCharset, options.charsetName);
            }));
        return;
    }
}

void AheadReports::keep(qsizetype index, BatchEntryReport report, const DecodingOptions &options)
{
    m_kept.insert_or_assign(index, Kept{std::move(report), options});
}

} // namespace mirelo
