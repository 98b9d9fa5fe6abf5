#pragma once

#include "batchengine.h"
#include "historywriter.h"
#include "problems.h"
#include "report.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QTimer>

namespace mirelo {

// How many addresses a batch queried, how many of them are problem sites
// (isProblemSite), and how often each code came up.
struct ProblemTally final
{
    qsizetype addresses = 0;
    qsizetype withProblems = 0;
    QMap<QString, qsizetype> codes;

    void count(const QStringList &problems);
};

// "3 addresses, 2 with problems: failed 1, changed 1, new 3": the codes
// that came up, in the order of problemTable().
QString summaryLine(const ProblemTally &tally);

// Follows an engine's batches: judges each queried address against its
// previous record, and keeps every batch and address in the history when
// there is one. The history is read and written on a thread of its own; a
// batch's end is written there too, historyWritten telling when, and
// nothing here waits for it but waitForHistory. The history is extra: when
// it cannot be used, historyFailed says so once and the batches go on as
// before, judged without it.
class HistoryRecorder final : public QObject
{
    Q_OBJECT
public:
    // program names the batches' origin in the history: mirelo or mirelo-batch.
    HistoryRecorder(BatchEngine &engine, const QString &program, QObject *parent = nullptr);
    ~HistoryRecorder() override;

    // Records into the history at path from the next batch on; an empty path
    // records nothing. False, after historyFailed, when it cannot be used.
    // Writes wait up to busyTimeoutMs for other programs writing it.
    bool useHistory(const QString &path, int busyTimeoutMs = HistoryStore::BusyTimeoutMs);
    bool hasHistory() const { return m_writer.isOpen(); }
    void setRetention(const HistoryRetention &retention) { m_writer.setRetention(retention); }
    // The plan of the engine's next start, before it starts: the previous
    // records of its list are then looked up ahead of the turns. Without it
    // each address is looked up at its turn.
    void expectBatch(const mirelo::BatchPlan &plan);
    void setWatchWords(const QStringList &words) { m_watchWords = words; }

    // Of the running or last batch.
    const ProblemTally &tally() const { return m_tally; }
    // Returns once the last batch's rows and end are written or have failed
    // (historyFailed then told), which SQLite's busy timeout bounds.
    void waitForHistory();

signals:
    // The report's row of an address just judged, the address as typed;
    // emitted right before entryJudged, so that a report is written as the
    // batch goes.
    void reportRowJudged(const mirelo::ReportRow &row);
    // An address has been queried and judged; emitted in list order, right
    // after the engine's entryWritten.
    void entryJudged(const mirelo::BatchEntryReport &report, const mirelo::EntryVerdict &verdict);
    void historyFailed(const QString &message);
    // A batch's end has been written to the history.
    void historyWritten();

private:
    void beginBatch();
    void judge(const BatchEntryReport &report);
    void endBatch(const BatchEnd &end);
    void writePending();
    void reportFailure();

    BatchEngine &m_engine;
    QString m_program;
    HistoryWriter m_writer;
    bool m_failureReported = false;
    QString m_expectedList;
    bool m_recording = false; // the running batch is kept in the history
    bool m_listKnown = false; // and its list was expected
    QStringList m_watchWords;
    qsizetype m_position = 0;
    QString m_typed; // the entry being queried, as typed
    ProblemTally m_tally;
    QList<HistoryEntry> m_pending; // rows not yet handed to the writer
    QTimer m_flushTimer; // a slow batch still has its rows written every few seconds
};

} // namespace mirelo
