#pragma once

#include "batchengine.h"

#include <QFutureWatcher>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace mirelo {

class FetchQueue;

// Pages up to this size are analysed on the spot; larger ones on a worker
// thread, so that the window keeps answering meanwhile.
inline constexpr qsizetype InlineAnalysisBytes = 256 * 1024;

// What an entry's report depends on beyond its page: how the page is decoded.
struct DecodingOptions final
{
    bool manualCharset = false;
    QString charsetName; // empty unless manualCharset

    friend bool operator==(const DecodingOptions &, const DecodingOptions &) = default;
};

DecodingOptions decodingOptions(const TurnSettings &settings);

// The pages of a batch that come in ahead of their turns, analysed as they
// come with the decoding options as they stand then: only their reports are
// kept, and the pages themselves go. Large pages are analysed on a worker
// thread, one at a time; those that wait for it stay in the queue and count
// against its budget meanwhile.
class AheadReports final : public QObject
{
    Q_OBJECT
public:
    using OptionsSource = std::function<DecodingOptions()>;

    explicit AheadReports(FetchQueue &queue, QObject *parent = nullptr);

    // Starts on a batch's entries.
    void start(const QStringList &entries, OptionsSource options);
    // The entry whose turn it is; pages up to it are left to the turn.
    void setTurn(qsizetype index);
    // Whether the entry's report is kept or being made.
    bool holds(qsizetype index) const;
    bool isAnalysing(qsizetype index) const { return index == m_analysing; }
    // The entry's report if it was made with these options; it is forgotten
    // either way.
    std::optional<BatchEntryReport> take(qsizetype index, const DecodingOptions &options);
    // Forgets every report but the turn's.
    void stopAhead();
    // Forgets everything.
    void clear();

signals:
    // A report made on the worker thread is in.
    void analysed(qsizetype index);

private:
    struct Kept final
    {
        BatchEntryReport report;
        DecodingOptions options;
    };

    void arrived(qsizetype index, qint64 bodyBytes);
    void analyseNextLarge();
    void keep(qsizetype index, BatchEntryReport report, const DecodingOptions &options);

    FetchQueue &m_queue;
    QStringList m_entries;
    OptionsSource m_options;
    qsizetype m_turn = -1;
    std::map<qsizetype, Kept> m_kept;
    std::set<qsizetype> m_largeWaiting; // large pages in the queue, waiting for the worker
    QFutureWatcher<BatchEntryReport> m_worker;
    qsizetype m_analysing = -1; // the entry whose page the worker analyses
    DecodingOptions m_analysingOptions;
};

} // namespace mirelo
