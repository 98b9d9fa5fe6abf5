#pragma once

#include "batchengine.h"
#include "historystore.h"
#include "problems.h"
#include "report.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QTimer>

namespace mirelo {

// How many addresses a batch queried, how many had problems, and how often
// each code came up.
struct ProblemTally final
{
    qsizetype addresses = 0;
    qsizetype withProblems = 0;
    QMap<QString, qsizetype> codes;

    void count(const QStringList &problems);
};

// "3 addresses, 2 with problems: new 3, failed 1, changed 1": the codes
// that came up, in their order.
QString summaryLine(const ProblemTally &tally);

// Follows an engine's batches: judges each queried address against its
// previous record, and keeps every batch and address in the history when
// there is one. The history is extra: when it cannot be used, historyFailed
// says so once and the batches go on as before, judged without it.
class HistoryRecorder final : public QObject
{
    Q_OBJECT
public:
    // program names the batches' origin in the history: mirelo or mirelo-batch.
    HistoryRecorder(BatchEngine &engine, const QString &program, QObject *parent = nullptr);
    ~HistoryRecorder() override;

    // Records into the history at path from the next batch on; an empty path
    // records nothing. False, after historyFailed, when it cannot be used.
    bool useHistory(const QString &path);
    bool hasHistory() const { return m_store.isOpen(); }
    void setWatchWords(const QStringList &words) { m_watchWords = words; }
    // Keeps the report rows of the batch, for writeReport().
    void setKeepReportRows(bool keep) { m_keepRows = keep; }

    // Of the running or last batch.
    const ProblemTally &tally() const { return m_tally; }
    const QList<ReportRow> &reportRows() const { return m_rows; }

signals:
    // An address has been queried and judged; emitted in list order, right
    // after the engine's entryWritten.
    void entryJudged(const mirelo::BatchEntryReport &report, const mirelo::EntryVerdict &verdict);
    void historyFailed(const QString &message);

private:
    void beginBatch();
    void judge(const BatchEntryReport &report);
    void endBatch(const BatchEnd &end);
    void dropHistory();

    BatchEngine &m_engine;
    QString m_program;
    HistoryStore m_store;
    QStringList m_watchWords;
    bool m_keepRows = false;
    qint64 m_run = 0;
    qsizetype m_position = 0;
    QString m_typed; // the entry being queried, as typed
    ProblemTally m_tally;
    QList<ReportRow> m_rows;
    QTimer m_flushTimer; // a slow batch still has its rows written every few seconds
};

} // namespace mirelo
