#pragma once

#include "historystore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace mirelo {

// What the history said of an entry: its latest record in an earlier batch.
struct PreviousLookup final
{
    bool consulted = false; // false when the history was not read for it
    std::optional<PreviousRecord> record;
};

// The history of a program's batches, kept on a thread of its own, since a
// Qt SQL connection belongs to the thread that opened it: the batch's thread
// hands over its rows and finds the earlier records looked up ahead of the
// turns; it waits for SQLite only when the history is opened and when a
// batch ends.
// The work is done in the order it is asked for. The first failure ends the
// use of the history: failure() names it, failed() tells it once, and what
// is asked for later is dropped.
class HistoryWriter final : public QObject
{
    Q_OBJECT
public:
    explicit HistoryWriter(QObject *parent = nullptr);
    // Writes what it was given, then closes the history.
    ~HistoryWriter() override;

    // As HistoryStore::open, on the writer's thread; returns when it is done.
    bool open(const QString &path, int busyTimeoutMs);
    // Writes what it was given and closes the history; returns when it is done.
    void close();
    // What the batches' ends keep of the history; for the next batch on.
    void setRetention(const HistoryRetention &retention) { m_retention = retention; }
    // Opened, and nothing has failed since.
    bool isOpen() const;
    QString failure() const;

    // A batch's row, then the earlier records of the entries of its list
    // (the list of its plan), by their place in the list, looked up a little
    // ahead of their turns. An empty list: each entry is looked up by lookUp().
    void beginRun(const QString &command, const QString &program, const QDateTime &started, const QString &list);
    // The earlier record of one entry, for a batch begun without its list.
    void lookUp(qsizetype index, const QString &entry);
    // The earlier record of the entry at index, once it has been looked up;
    // waits for it when the lookup is behind. Unconsulted after a failure.
    PreviousLookup previous(qsizetype index);
    // Rows of the running batch (run and key filled in here), written in one
    // transaction. A row's previous record, when it has one, is the one
    // previous() gave: it is released here, on the writer's thread.
    void write(QList<HistoryEntry> rows);
    // Ends the running batch and returns at once: its rows and its end are
    // written on the writer's thread, which may wait for another program
    // up to SQLite's busy timeout; runEnded tells when. The rows of its
    // addresses that the retention does not keep are deleted afterwards.
    void endRun(const QString &outcome, const QDateTime &ended);
    // Returns once the last batch ended has its end written or failed.
    void waitForEnd();

signals:
    // The first failure since open(); sent from the writer's thread.
    void failed();
    // A batch's end was written (or not: written false, and failed() came
    // first when that is a failure); sent from the writer's thread.
    void runEnded(bool written);

private:
    using Job = std::function<void()>;
    quint64 post(Job job);
    void postAndWait(Job job);
    QList<HistoryEntry> takeWritten();
    void work();

    // Records looked up, by the entry's place in the list.
    using FoundRecords = QHash<qsizetype, std::optional<PreviousRecord>>;

    // With the mutex held
    bool lookupDue() const;
    // The lookup's records that hold index's, or m_found's end.
    std::deque<FoundRecords>::iterator recordsOf(qsizetype index);
    void stopLookups();
    // On the writer's thread
    FoundRecords lookUpEntries(qsizetype first, const QStringList &entries);
    static qsizetype bytesOf(const FoundRecords &found);
    void fail();

    std::unique_ptr<QThread> m_thread;
    HistoryRetention m_retention; // the batch's thread alone uses it
    // The writer's thread alone uses these.
    HistoryStore m_store;
    qint64 m_run = 0;
    qint64 m_ended = 0; // the batch just ended, its end written
    QHash<qsizetype, QString> m_keys; // of entries looked up and not yet written, by place

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    quint64 m_posted = 0;
    quint64 m_done = 0;
    bool m_quit = false;
    bool m_open = false;
    QString m_failure;
    QString m_lookupText;         // the running batch's list, commas made line breaks
    qsizetype m_lookupFrom = -1;  // where its next entry begins; -1 past its end
    qsizetype m_lookupNext = 0;   // the place of that entry
    qsizetype m_lookedUp = 0;    // the first entry not yet looked up
    quint64 m_lookupGeneration = 0; // changes whenever the lookups stop
    qsizetype m_asked = -1;      // the entry whose record was asked for last
    // Looked up, not yet asked for: each lookup's records are handed over
    // whole, so that the batch's thread never waits while they are sorted in.
    std::deque<FoundRecords> m_found;
    qsizetype m_heldBytes = 0;   // of the records in m_found (Lookahead::bytesOf)
    qsizetype m_recordBytes = 0; // of a record in the last lookup, on average
    quint64 m_lookupJob = 0;     // the last job that looks up or plans lookups
    quint64 m_endJob = 0;        // the last job that ends a batch
    QList<HistoryEntry> m_written; // written, to be released by the thread that made them
};

} // namespace mirelo
