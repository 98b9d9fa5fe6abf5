#include "aheadreports.h"

#include "batchtext.h"
#include "fetchqueue.h"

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
}

void AheadReports::clear()
{
    m_kept.clear();
    m_entries.clear();
    m_turn = -1;
}

void AheadReports::arrived(qsizetype index, qint64 bodyBytes)
{
    // The turn may have come to the page, or the batch ended, before this call.
    if (index <= m_turn || bodyBytes > InlineAnalysisBytes || !m_queue.isReady(index))
        return;
    const DecodingOptions options = m_options();
    BatchEntryReport report = entryReport(entryAddress(m_entries.at(index)), m_queue.take(index),
                                          options.manualCharset, options.charsetName, m_watchWords);
    m_kept.insert_or_assign(index, Kept{std::move(report), options});
}

} // namespace mirelo
