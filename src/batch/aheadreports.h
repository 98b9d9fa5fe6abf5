#pragma once

#include "batchengine.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace mirelo {

class FetchQueue;

// Pages up to this size are analysed on the spot, as they come in; larger
// ones at their turns on a worker thread, so that the window keeps
// answering meanwhile.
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
// kept, and the pages themselves go. Large pages stay in the queue and are
// analysed at their turns, on a worker thread: two such analyses side by
// side, beside a full budget, would take more memory than a batch may.
class AheadReports final : public QObject
{
    Q_OBJECT
public:
    using OptionsSource = std::function<DecodingOptions()>;

    explicit AheadReports(FetchQueue &queue, QObject *parent = nullptr);

    // Starts on a batch's entries.
    void start(const QStringList &entries, OptionsSource options);
    // The words of the pages' hijack signs (entryReport()).
    void setWatchWords(const QStringList &words) { m_watchWords = words; }
    // The entry whose turn it is; pages up to it are left to the turn.
    void setTurn(qsizetype index);
    bool holds(qsizetype index) const { return m_kept.contains(index); }
    // The entry's report if it was made with these options; it is forgotten
    // either way.
    std::optional<BatchEntryReport> take(qsizetype index, const DecodingOptions &options);
    // Forgets every report but the turn's.
    void stopAhead();
    // Forgets everything.
    void clear();

private:
    struct Kept final
    {
        BatchEntryReport report;
        DecodingOptions options;
    };

    void arrived(qsizetype index, qint64 bodyBytes);

    FetchQueue &m_queue;
    QStringList m_entries;
    OptionsSource m_options;
    QStringList m_watchWords;
    qsizetype m_turn = -1;
    std::map<qsizetype, Kept> m_kept;
};

} // namespace mirelo
