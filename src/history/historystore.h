#pragma once

#include "problems.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3_stmt;

namespace mirelo {

// The history file of the setting "history": empty for the default,
// Mirelo/history.sqlite in the data directory ($XDG_DATA_HOME, by default
// ~/.local/share); "none" for none (an empty path); otherwise the setting.
QString historyPathFor(const QString &setting);

// The most of a row's text the history keeps, in UTF-16 units: a
// spreadsheet cell's size.
inline constexpr qsizetype HistoryFieldChars = 32767;
// The text cut to HistoryFieldChars, never inside a surrogate pair; shared
// as it is when shorter.
QString historyField(const QString &text);

// One batch in the history.
struct HistoryRun final
{
    qint64 id = 0;
    QDateTime started; // UTC
    QDateTime ended;   // invalid while running, or when the program died
    QString command;   // title, keywords, description or all
    QString program;   // mirelo or mirelo-batch
    // finished, stopped, file_error, withdrawn, failed, unfinished (its
    // program gone); empty while running. Kept in English: files rely on them.
    QString outcome;
    qint64 addresses = 0;    // queried so far
    qint64 problemSites = 0; // of them, isProblemSite()
};

// A run's outcome as the user reads it: 完成, 已停止, 未完成 …; an unknown
// one as it is.
QString runOutcomeText(const QString &outcome);

// One queried address of a batch, with what was judged of it.
struct HistoryEntry final
{
    qint64 run = 0;
    qint64 position = 0; // 1 for the batch's first queried address
    QString address;     // as typed
    QString key;         // historyKey(address); computed on writing when empty
    QString finalUrl;
    int status = 0;      // 0 when there was no answer
    QString title;
    QString keywords;
    QString description;
    QString charset;
    QString error;
    qint64 elapsedMs = 0;
    qint64 bytes = 0;
    QDateTime when; // UTC
    QStringList problems;
    QStringList changed;
    QStringList scriptHosts; // the hosts of the page's external scripts, sorted
    // What the page's extra views saw, as JSON; empty when it had none.
    QByteArray viewsJson;
    // What the address was judged against: its latest record in a batch
    // begun before this one. Read by entries(); never written to the history.
    std::optional<PreviousRecord> previous;
};

// How much of the history is kept: a row stays while it is one of its
// address's latest keepRuns and newer than keepDays; 0 sets no bound of
// its kind. An address's latest record always stays.
struct HistoryRetention final
{
    int keepRuns = 100;
    int keepDays = 365;
};

// The history database: a row per batch and a row per queried address, in
// SQLite (WAL, so that several programs write one history at once). Rows of
// addresses are kept and written in batched transactions. The texts of a
// row are kept to 32,767 characters each.
class HistoryStore final
{
public:
    // 2: a row's script hosts and views, a batch's counts.
    static constexpr int SchemaVersion = 2;
    // How long a write waits for other programs writing the history.
    static constexpr int BusyTimeoutMs = 10000;
    // How long reading waits; only a log being recovered makes it wait.
    static constexpr int ReadTimeoutMs = 1000;

    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Opens the history at path, creating it and its directory when missing,
    // and waiting up to busyTimeoutMs for other writers. False, with
    // errorString() naming the file, when it cannot be used.
    // A file that is not a history (other tables), or not a plain file, is
    // refused without a change.
    bool open(const QString &path, int busyTimeoutMs = BusyTimeoutMs);
    // Opens an existing history for runs() and entries() alone, taking no
    // lock that a writer holds, and writing nothing, not even a newer schema.
    bool openForReading(const QString &path, int busyTimeoutMs = ReadTimeoutMs);
    bool isOpen() const;
    bool isWritable() const { return m_insert != nullptr; }
    void close();
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

    // A new batch; its id, or 0 on failure.
    qint64 beginRun(const QString &command, const QString &program, const QDateTime &started);
    // Writes the rows kept, then the batch's end.
    bool endRun(qint64 run, const QString &outcome, const QDateTime &ended);
    // Deletes the rows of run's addresses that the retention does not keep,
    // then the ended batches before run left without rows, and gives
    // the pages freed back to the file system (in a history made with
    // incremental vacuum, as new ones are).
    bool prune(qint64 run, const HistoryRetention &retention, const QDateTime &now);
    // Moves what the write-ahead log holds into the database, as far as
    // other programs reading it allow; for the end of a batch.
    void checkpoint();

    // The latest record of each key in a batch begun before run, in the
    // order of keys, in one query: nullopt for a key with none. failed is
    // set, and errorString() says why, when the query failed.
    QList<std::optional<PreviousRecord>> previousRecords(const QStringList &keys, qint64 run, bool *failed = nullptr);

    // Keeps a row for the next write; written once enough have gathered.
    bool addEntry(HistoryEntry entry);
    // Writes rows, with those kept before them, in one transaction.
    bool writeEntries(QList<HistoryEntry> rows);
    qsizetype pendingEntries() const { return m_pending.size(); }
    // Writes the rows kept, in one transaction.
    bool flush();

    // For a results window: the batches, latest first (at most limit of
    // them; all for -1), and one batch's addresses in their order, each with
    // its previous record.
    QList<HistoryRun> runs(qsizetype limit = -1);
    QList<HistoryEntry> entries(qint64 run);

private:
    bool fail(const QString &what, const QString &reason);
    bool exec(const QString &statement);
    bool openOnce(const QString &path, int busyTimeoutMs, bool &busy);
    bool start(const QString &path);
    bool connectTo(const QString &path, const QString &options);
    std::optional<int> checkOurs();
    QString nativePath() const;
    bool upgradeSchema();
    bool countRows(const QList<HistoryEntry> &rows);
    bool lastErrorIsBusy() const;
    bool prepareSchema();
    std::optional<int> pragmaNumber(const QString &name);
    bool prepareQueries();
    bool insertRows(sqlite3_stmt *statement, const HistoryEntry *rows, qsizetype count);

    QString m_connection;
    QString m_path;
    QString m_error;
    QList<HistoryEntry> m_pending;
    sqlite3_stmt *m_previous = nullptr; // for a list of m_previousCount keys
    qsizetype m_previousCount = 0;
    sqlite3_stmt *m_insert = nullptr;     // one row
    sqlite3_stmt *m_insertMany = nullptr; // RowsPerInsert rows
    sqlite3_stmt *m_count = nullptr;      // a batch's counts
    int m_schema = 0;                     // of the history open; 0 when none is
    QByteArray m_bound; // the texts bound to the statement being run, in UTF-8
};

} // namespace mirelo
