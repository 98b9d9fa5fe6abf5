#include "historystore.h"

#include "historytime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QThread>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <numeric>
#include <utility>

#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Rows kept before they are written in one transaction.
constexpr qsizetype EntriesPerTransaction = 1000;

// A new history's pages. Rows go to the write-ahead log a page at a time,
// in two writes each (the frame's header and the page); at twice SQLite's
// usual 4 KiB, a transaction of rows takes half the writes and reads, for a
// fifth more bytes. A history made before keeps the size it has.
constexpr int NewPageBytes = 8192;

// The write-ahead log is moved into the database once it holds this much.
constexpr int AutoCheckpointBytes = 8 << 20;

// Rows go in by this many per run of the insert statement, which then opens
// and closes the table and its indexes once for all of them.
constexpr qsizetype RowsPerInsert = 32;
constexpr int ParametersPerRow = 18;

QString wordsText(const QStringList &words)
{
    return words.join(u' ');
}

QStringList wordsFromText(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

// The SQLite connection under a Qt SQL one; null when the driver gives none.
sqlite3 *sqliteHandle(const QString &connectionName)
{
    const QVariant handle = QSqlDatabase::database(connectionName, false).driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

QString reasonOf(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// SQLite's words for what a user meets most, in Chinese; its others as it
// gives them.
QString sqliteReasonText(const QString &reason)
{
    if (reason == u"database is locked")
        return u"另一个程序正在使用它，等待超时（database is locked）"_s;
    if (reason == u"file is not a database")
        return u"它不是数据库文件"_s;
    return reason;
}

// One run of a prepared statement, its texts bound in UTF-8, the history's
// encoding, all in one buffer kept from one run to the next: SQLite neither
// copies nor converts them. A null text is bound as NULL, as Qt SQL binds
// it. When the run ends, the statement is reset and its bindings cleared,
// so that none is left pointing into the buffer.
class StatementRun final
{
public:
    // textSize: the UTF-16 units of all the texts that will be bound.
    StatementRun(sqlite3_stmt *statement, QByteArray &buffer, qsizetype textSize)
        : m_statement(statement)
        , m_buffer(buffer)
    {
        // A UTF-16 unit takes at most 3 bytes in UTF-8.
        if (m_buffer.size() < 3 * textSize)
            m_buffer.resize(3 * textSize);
        m_end = m_buffer.data();
    }

    ~StatementRun()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        // The buffer of a huge page's row is not kept for the next ones.
        if (m_buffer.size() > KeptBufferBytes)
            m_buffer = QByteArray();
    }

    StatementRun(const StatementRun &) = delete;
    StatementRun &operator=(const StatementRun &) = delete;

    void bindText(int column, const QString &text)
    {
        if (text.isNull()) {
            sqlite3_bind_null(m_statement, column);
            return;
        }
        char *const begin = m_end;
        m_end = m_toUtf8.appendToBuffer(begin, text);
        sqlite3_bind_text(m_statement, column, begin, int(m_end - begin), SQLITE_STATIC);
    }

    // Bound where it is: the bytes must outlive the run.
    void bindUtf8(int column, const QByteArray &text)
    {
        if (text.isEmpty())
            sqlite3_bind_null(m_statement, column);
        else
            sqlite3_bind_text(m_statement, column, text.constData(), int(text.size()), SQLITE_STATIC);
    }

    void bindNumber(int column, qint64 value) { sqlite3_bind_int64(m_statement, column, value); }

    int step() { return sqlite3_step(m_statement); }

private:
    static constexpr qsizetype KeptBufferBytes = 1 << 20;

    sqlite3_stmt *m_statement;
    QByteArray &m_buffer;
    char *m_end = nullptr;
    QStringEncoder m_toUtf8{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};

// A text column of a row, as SQLite holds it: valid until the next step.
QUtf8StringView columnView(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QUtf8StringView(text, sqlite3_column_bytes(statement, column));
}

QString columnText(sqlite3_stmt *statement, int column)
{
    return columnView(statement, column).toString();
}

// A page's 4 MB title must not make every later batch hold it.
constexpr qsizetype FieldChars = HistoryFieldChars;

QString capped(const QString &text)
{
    return historyField(text);
}

// An earlier record of table (entries, or an alias of it), as the columns
// of previousFrom() and previousRecords() read it: its texts capped on
// reading too, for rows written before they were capped on writing.
QString previousColumns(const QString &table, int schema)
{
    return u"substr(%1.title, 1, %2), substr(%1.keywords, 1, %2), substr(%1.description, 1, %2), %1.status,"
           " substr(%1.final_url, 1, %2), substr(%1.error, 1, %2), %1.queried, %1.problems, %3"_s
            .arg(table)
            .arg(FieldChars)
            .arg(schema >= 2 ? table + u".script_hosts"_s : u"NULL"_s);
}

PreviousRecord previousFrom(const QSqlQuery &query, int first)
{
    PreviousRecord record;
    record.title = query.value(first).toString();
    record.keywords = query.value(first + 1).toString();
    record.description = query.value(first + 2).toString();
    record.status = query.value(first + 3).toInt();
    record.finalUrl = query.value(first + 4).toString();
    record.error = query.value(first + 5).toString();
    record.when = historyTimeFromText(query.value(first + 6).toString());
    record.problems = wordsFromText(query.value(first + 7).toString());
    record.scriptHosts = wordsFromText(query.value(first + 8).toString());
    return record;
}

// The id of the latest record of key in a batch begun before run: one seek
// in entries_by_address.
QString latestBefore(const QString &key, const QString &run)
{
    return u"(SELECT earlier.id FROM entries AS earlier WHERE earlier.address_key = %1 AND earlier.run < %2"
           " ORDER BY earlier.run DESC, earlier.id DESC LIMIT 1)"_s.arg(key, run);
}

// The id of the latest record of key in a batch begun before run that was
// answered: a walk back over its failures in entries_by_address.
QString latestFetchedBefore(const QString &key, const QString &run)
{
    return u"(SELECT earlier.id FROM entries AS earlier WHERE earlier.address_key = %1 AND earlier.run < %2"
           " AND (earlier.error IS NULL OR earlier.error = '') ORDER BY earlier.run DESC, earlier.id DESC LIMIT 1)"_s
            .arg(key, run);
}

// An SQL condition on a row's problems: true for a problem site, by
// isProblemSite()'s definition.
QString problemSiteCondition(const QString &problems)
{
    QStringList any;
    for (const ProblemCode &code : problemTable()) {
        if (isProblemSite({code.code}))
            any << u"(' ' || %1 || ' ') LIKE '%% %2 %%'"_s.arg(problems, code.code);
    }
    return u"(%1)"_s.arg(any.join(u" OR "_s));
}

const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY,"
    " started TEXT NOT NULL,"
    " ended TEXT,"
    " command TEXT NOT NULL,"
    " program TEXT NOT NULL,"
    " outcome TEXT,"
    " addresses INTEGER NOT NULL DEFAULT 0,"
    " problem_sites INTEGER NOT NULL DEFAULT 0,"
    " pid INTEGER)",
    "CREATE TABLE IF NOT EXISTS entries ("
    " id INTEGER PRIMARY KEY,"
    " run INTEGER NOT NULL REFERENCES runs(id),"
    " position INTEGER NOT NULL,"
    " address TEXT NOT NULL,"
    " address_key TEXT NOT NULL,"
    " final_url TEXT,"
    " status INTEGER NOT NULL,"
    " title TEXT,"
    " keywords TEXT,"
    " description TEXT,"
    " charset TEXT,"
    " error TEXT,"
    " ms INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " queried TEXT NOT NULL,"
    " problems TEXT,"
    " changed TEXT,"
    " script_hosts TEXT,"
    " views TEXT)",
    // The previous record of an address is one seek, however often the
    // address is listed.
    "CREATE INDEX IF NOT EXISTS entries_by_address ON entries (address_key, run, id)",
    "CREATE INDEX IF NOT EXISTS entries_by_run ON entries (run, position)",
};

// What schema 1 lacks, as (table, column, its type).
const char *const AddedInSchema2[][3] = {
    {"entries", "problems", "TEXT"},
    {"entries", "script_hosts", "TEXT"},
    {"entries", "views", "TEXT"},
    {"runs", "addresses", "INTEGER NOT NULL DEFAULT 0"},
    {"runs", "problem_sites", "INTEGER NOT NULL DEFAULT 0"},
    {"runs", "pid", "INTEGER"},
};

// Ends the batches left without an end by programs of this machine that
// are gone (killed, or stopped while the history stayed locked): as
// "unfinished", at their last row's time. Those of programs still running,
// and of histories before their programs were recorded, stay as they are.
// A history locked now is put right at a later opening.
void markUnfinishedRuns(const QString &connection)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery open(db);
    open.setForwardOnly(true);
    if (!open.exec(u"SELECT id, pid FROM runs WHERE ended IS NULL AND pid IS NOT NULL"_s))
        return;
    QList<qint64> gone;
    while (open.next()) {
        const auto pid = static_cast<pid_t>(open.value(1).toLongLong());
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            gone << open.value(0).toLongLong();
    }
    open.finish();
    for (const qint64 run : gone) {
        QSqlQuery mark(db);
        mark.prepare(u"UPDATE runs SET outcome = 'unfinished', ended = coalesce((SELECT max(queried) FROM entries"
                     " WHERE entries.run = runs.id), started) WHERE id = ? AND ended IS NULL"_s);
        mark.addBindValue(run);
        mark.exec();
    }
}

} // namespace

QString runOutcomeText(const QString &outcome)
{
    static const QHash<QString, QString> texts{
            {u"finished"_s, u"完成"_s},       {u"stopped"_s, u"已停止"_s},
            {u"unfinished"_s, u"未完成"_s},   {u"failed"_s, u"失败"_s},
            {u"file_error"_s, u"结果文件出错"_s}, {u"withdrawn"_s, u"写入出错，已中止"_s},
            {QString(), u"进行中"_s},
    };
    return texts.value(outcome, outcome);
}

QString historyField(const QString &text)
{
    if (text.size() <= HistoryFieldChars)
        return text;
    qsizetype end = HistoryFieldChars;
    if (text[end - 1].isHighSurrogate())
        --end;
    return text.first(end);
}

QString historyPathFor(const QString &setting)
{
    if (setting == u"none")
        return {};
    if (!setting.isEmpty())
        return setting;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(u"Mirelo/history.sqlite"_s);
}

HistoryStore::HistoryStore()
{
    static std::atomic<int> count{0};
    m_connection = u"mirelo-history-%1"_s.arg(++count);
}

HistoryStore::~HistoryStore()
{
    close();
}

// A few of SQLite's locks are not waited for by its busy handler (a change
// of journal mode, a log being recovered): while other programs open the
// same history at the same moment, opening is tried again up to the timeout.
bool HistoryStore::open(const QString &path, int busyTimeoutMs)
{
    const QDeadlineTimer deadline(busyTimeoutMs);
    bool busy = false;
    while (!openOnce(path, busyTimeoutMs, busy)) {
        if (!busy || deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool HistoryStore::openOnce(const QString &path, int busyTimeoutMs, bool &busy)
{
    busy = false;
    if (!start(path))
        return false;
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath()))
        return fail(u"无法创建"_s, u"无法建立目录“"_s + QDir::toNativeSeparators(file.absolutePath()) + u"”"_s);
    if (!connectTo(path, u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(busyTimeoutMs)))
        return false;
    // WAL lets several programs append to one history while others read it.
    // Its commits then wait for no disk; checkpoints do. Rows are written on
    // a thread of their own, so the log is moved into the database every
    // few megabytes as a batch goes: the end of a long batch, which waits for
    // the last checkpoint, then has little left to move.
    // The page size is set before anything is written, or not at all.
    // Nothing is changed in a file that is not a history.
    // A new history gives the pages of pruned rows back as it goes.
    std::optional<int> pageBytes;
    if (!checkOurs() || !exec(u"PRAGMA page_size = %1"_s.arg(NewPageBytes))
        || !exec(u"PRAGMA auto_vacuum = INCREMENTAL"_s) || !exec(u"PRAGMA journal_mode = WAL"_s)
        || !exec(u"PRAGMA synchronous = NORMAL"_s) || !(pageBytes = pragmaNumber(u"page_size"_s))
        || !exec(u"PRAGMA wal_autocheckpoint = %1"_s.arg(AutoCheckpointBytes / std::max(*pageBytes, 512)))
        || !prepareSchema() || !prepareQueries()) {
        busy = lastErrorIsBusy();
        close();
        return false;
    }
    m_schema = SchemaVersion;
    markUnfinishedRuns(m_connection);
    return true;
}

// Reading takes no lock that a writer holds: in WAL mode readers and the
// one writer do not wait for each other, and nothing is written here, not
// even the schema of an older history.
bool HistoryStore::openForReading(const QString &path, int busyTimeoutMs)
{
    if (!start(path))
        return false;
    if (!QFileInfo::exists(path))
        return fail(u"无法读取"_s, u"没有这个文件"_s);
    if (!connectTo(path, u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1"_s.arg(busyTimeoutMs)))
        return false;
    const std::optional<int> schema = checkOurs();
    if (!schema || *schema == 0) {
        if (schema)
            fail(u"无法读取"_s, u"其中还没有任何查询"_s);
        close();
        return false;
    }
    m_schema = *schema;
    return true;
}

bool HistoryStore::start(const QString &path)
{
    close();
    m_path = path;
    m_error.clear();
    if (!QSqlDatabase::isDriverAvailable(u"QSQLITE"_s))
        return fail(u"无法打开"_s, u"没有安装Qt的SQLite驱动（Debian软件包libqt6sql6-sqlite）"_s);
    // SQLite would open a device or a FIFO as it opens a file, and make its
    // journal beside it (/dev/null-journal).
    const QFileInfo file(path);
    if (file.exists() && !file.isFile()) {
        m_error = u"历史记录“%1”不是普通文件（是目录、设备或管道），不能用作历史记录"_s.arg(nativePath());
        return false;
    }
    return true;
}

bool HistoryStore::connectTo(const QString &path, const QString &options)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(options);
    if (!db.open()) {
        fail(u"无法打开"_s, reasonOf(db.lastError()));
        db = QSqlDatabase();
        close();
        return false;
    }
    return true;
}

// The file's schema version when it is a history, or empty when it is not,
// or cannot be read: a file of user_version 0 may hold only our tables,
// those of a history begun by another program right now; one of another
// version must hold them both.
std::optional<int> HistoryStore::checkOurs()
{
    const std::optional<int> version = pragmaNumber(u"user_version"_s);
    if (!version)
        return std::nullopt;
    if (*version > SchemaVersion) {
        fail(u"无法使用"_s, u"它由更新版本的Mirelo写成（格式版本%1）"_s.arg(*version));
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"_s)) {
        fail(u"无法使用"_s, reasonOf(query.lastError()));
        return std::nullopt;
    }
    QStringList ours;
    QStringList others;
    while (query.next()) {
        const QString name = query.value(0).toString();
        (name == u"runs" || name == u"entries" ? ours : others) << name;
    }
    if (!others.isEmpty() || (*version > 0 && ours.size() < 2)) {
        others.sort();
        m_error = u"“%1”不是Mirelo的历史记录（其中的表：%2），不会改动它；请用 --history 或设置 history 另选一个文件"_s
                          .arg(nativePath(), others.isEmpty() ? u"无"_s : others.join(u"、"_s));
        return std::nullopt;
    }
    return version;
}

QString HistoryStore::nativePath() const
{
    return QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath());
}

bool HistoryStore::lastErrorIsBusy() const
{
    sqlite3 *connection = sqliteHandle(m_connection);
    return connection && (sqlite3_errcode(connection) & 0xff) == SQLITE_BUSY;
}

// The rows are inserted through SQLite itself, on the connection Qt opened:
// Qt SQL's binding costs a row several times what SQLite's insert does.
bool HistoryStore::prepareQueries()
{
    sqlite3 *connection = sqliteHandle(m_connection);
    if (!connection)
        return fail(u"无法使用"_s, u"Qt的SQLite驱动不提供其连接"_s);
    const auto prepareInsert = [connection](qsizetype rows, sqlite3_stmt **insert) {
        QByteArray statement = "INSERT OR FAIL INTO entries (run, position, address, address_key, final_url, status,"
                               " title, keywords, description, charset, error, ms, bytes, queried, problems, changed,"
                               " script_hosts, views)"
                               " VALUES ";
        for (qsizetype row = 0; row < rows; ++row) {
            if (row)
                statement += ", ";
            statement += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        }
        return sqlite3_prepare_v2(connection, statement.constData(), int(statement.size()), insert, nullptr)
                == SQLITE_OK;
    };
    const QByteArray count = "UPDATE runs SET addresses = addresses + ?, problem_sites = problem_sites + ? WHERE id = ?";
    if (!prepareInsert(1, &m_insert) || !prepareInsert(RowsPerInsert, &m_insertMany)
        || sqlite3_prepare_v2(connection, count.constData(), int(count.size()), &m_count, nullptr) != SQLITE_OK) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(connection));
        close();
        return fail(u"无法使用"_s, reason);
    }
    return true;
}

bool HistoryStore::isOpen() const
{
    return m_schema != 0;
}

void HistoryStore::close()
{
    sqlite3_finalize(m_previous);
    m_previous = nullptr;
    m_previousCount = 0;
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    sqlite3_finalize(m_insertMany);
    m_insertMany = nullptr;
    sqlite3_finalize(m_count);
    m_count = nullptr;
    m_schema = 0;
    m_pending.clear();
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool HistoryStore::fail(const QString &what, const QString &reason)
{
    m_error = u"历史记录“%1”%2：%3"_s.arg(nativePath(), what, sqliteReasonText(reason));
    return false;
}

bool HistoryStore::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    return query.exec(statement) || fail(u"无法使用"_s, reasonOf(query.lastError()));
}

// Creates the tables of a new history in one write transaction, so that
// programs opening a new history at the same moment create it once. A
// history of a later schema is left alone.
bool HistoryStore::prepareSchema()
{
    if (!exec(u"BEGIN IMMEDIATE"_s))
        return false;
    const std::optional<int> found = pragmaNumber(u"user_version"_s);
    if (!found)
        return false;
    if (*found > SchemaVersion) {
        exec(u"ROLLBACK"_s);
        return fail(u"无法使用"_s, u"它由更新版本的Mirelo写成（格式版本%1）"_s.arg(*found));
    }
    if (*found < SchemaVersion) {
        if (*found > 0 && !upgradeSchema())
            return false;
        for (const char *statement : Schema) {
            if (!exec(QString::fromLatin1(statement)))
                return false;
        }
        if (!exec(u"PRAGMA user_version = %1"_s.arg(SchemaVersion)))
            return false;
    }
    return exec(u"COMMIT"_s);
}

// Schema 1 to 2: the columns it lacks, and the counts of its batches.
bool HistoryStore::upgradeSchema()
{
    for (const auto &[table, column, type] : AddedInSchema2) {
        QSqlQuery has(QSqlDatabase::database(m_connection, false));
        if (!has.exec(u"SELECT 1 FROM pragma_table_info('%1') WHERE name = '%2'"_s.arg(QLatin1StringView(table),
                                                                                       QLatin1StringView(column))))
            return fail(u"无法使用"_s, reasonOf(has.lastError()));
        if (!has.next()
            && !exec(u"ALTER TABLE %1 ADD COLUMN %2 %3"_s.arg(QLatin1StringView(table), QLatin1StringView(column),
                                                             QLatin1StringView(type))))
            return false;
    }
    return exec(u"UPDATE runs SET addresses = (SELECT count(*) FROM entries WHERE entries.run = runs.id),"
                " problem_sites = (SELECT count(*) FROM entries WHERE entries.run = runs.id AND %1)"_s
                        .arg(problemSiteCondition(u"entries.problems"_s)));
}

std::optional<int> HistoryStore::pragmaNumber(const QString &name)
{
    QSqlQuery pragma(QSqlDatabase::database(m_connection, false));
    if (!pragma.exec(u"PRAGMA "_s + name) || !pragma.next()) {
        fail(u"无法使用"_s, reasonOf(pragma.lastError()));
        return std::nullopt;
    }
    return pragma.value(0).toInt();
}

qint64 HistoryStore::beginRun(const QString &command, const QString &program, const QDateTime &started)
{
    if (!isWritable())
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(u"INSERT INTO runs (started, command, program, pid) VALUES (?, ?, ?, ?)"_s);
    query.addBindValue(historyTimeText(started));
    query.addBindValue(command);
    query.addBindValue(program);
    query.addBindValue(QCoreApplication::applicationPid());
    if (!query.exec()) {
        fail(u"无法写入"_s, reasonOf(query.lastError()));
        return 0;
    }
    return query.lastInsertId().toLongLong();
}

bool HistoryStore::endRun(qint64 run, const QString &outcome, const QDateTime &ended)
{
    if (!flush())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(u"UPDATE runs SET ended = ?, outcome = ? WHERE id = ?"_s);
    query.addBindValue(historyTimeText(ended));
    query.addBindValue(outcome);
    query.addBindValue(run);
    return query.exec() || fail(u"无法写入"_s, reasonOf(query.lastError()));
}

bool HistoryStore::prune(qint64 run, const HistoryRetention &retention, const QDateTime &now)
{
    if (!isWritable())
        return false;
    if (retention.keepRuns <= 0 && retention.keepDays <= 0)
        return true;
    // An empty text is before every time: no row is too old.
    const QString before = retention.keepDays > 0 ? historyTimeText(now.addDays(-retention.keepDays)) : QString(u""_s);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery rows(db);
    rows.prepare(u"DELETE FROM entries WHERE id IN (SELECT old.id"
                 " FROM (SELECT DISTINCT address_key FROM entries WHERE run = :run) AS listed"
                 " JOIN entries AS old ON old.address_key = listed.address_key"
                 " WHERE old.queried < :before OR old.id NOT IN (SELECT kept.id FROM entries AS kept"
                 " WHERE kept.address_key = listed.address_key ORDER BY kept.run DESC, kept.id DESC LIMIT :keep))"_s);
    rows.bindValue(u":run"_s, run);
    rows.bindValue(u":before"_s, before);
    rows.bindValue(u":keep"_s, retention.keepRuns > 0 ? retention.keepRuns : -1);
    QSqlQuery runs(db);
    runs.prepare(u"DELETE FROM runs WHERE id < ? AND ended IS NOT NULL"
                 " AND NOT EXISTS (SELECT 1 FROM entries WHERE entries.run = runs.id)"_s);
    runs.addBindValue(run);
    if (!exec(u"BEGIN IMMEDIATE"_s))
        return false;
    if (!rows.exec() || !runs.exec()) {
        const QString reason = reasonOf(rows.lastError().isValid() ? rows.lastError() : runs.lastError());
        exec(u"ROLLBACK"_s);
        return fail(u"无法清理旧记录"_s, reason);
    }
    if (!exec(u"COMMIT"_s))
        return false;
    // Run to its end: each step of the pragma frees one page.
    sqlite3 *connection = sqliteHandle(m_connection);
    if (sqlite3_exec(connection, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(u"无法清理旧记录"_s, QString::fromUtf8(sqlite3_errmsg(connection)));
    return true;
}

void HistoryStore::checkpoint()
{
    // Another program's reading or writing may keep part of the log: it is
    // taken up at the next batch's end.
    if (isWritable())
        QSqlQuery(QSqlDatabase::database(m_connection, false)).exec(u"PRAGMA wal_checkpoint(PASSIVE)"_s);
}

QList<std::optional<PreviousRecord>> HistoryStore::previousRecords(const QStringList &keys, qint64 run, bool *failed)
{
    if (failed)
        *failed = false;
    QList<std::optional<PreviousRecord>> records(keys.size());
    if (!isWritable() || keys.isEmpty())
        return records;
    sqlite3 *connection = sqlite3_db_handle(m_insert);
    const auto readFailed = [&] {
        fail(u"无法读取"_s, QString::fromUtf8(sqlite3_errmsg(connection)));
        if (failed)
            *failed = true;
        return records;
    };
    // The keys go in as bound values, as they were written; the statement is
    // made again only for a list of another length. CROSS JOIN keeps the
    // keys' order of lookup, read as they come rather than copied into a
    // table first.
    if (m_previousCount != keys.size()) {
        QStringList wanted;
        wanted.reserve(keys.size());
        for (qsizetype place = 0; place < keys.size(); ++place)
            wanted << u"(%1, ?)"_s.arg(place);
        // For a failed record, the latest answered one too.
        const QByteArray statement =
                u"WITH wanted(place, key) AS (VALUES %1) SELECT wanted.place, %2, fetched.id,"
                " substr(fetched.title, 1, %5), substr(fetched.keywords, 1, %5), substr(fetched.description, 1, %5),"
                " substr(fetched.final_url, 1, %5) FROM wanted"
                " CROSS JOIN entries ON entries.id = %3"
                " LEFT JOIN entries AS fetched ON entries.error <> '' AND fetched.id = %4"_s
                        .arg(wanted.join(u", "_s), previousColumns(u"entries"_s, SchemaVersion),
                             latestBefore(u"wanted.key"_s, u"?"_s), latestFetchedBefore(u"wanted.key"_s, u"?"_s))
                        .arg(FieldChars)
                        .toUtf8();
        sqlite3_finalize(m_previous);
        m_previous = nullptr;
        m_previousCount = 0;
        if (sqlite3_prepare_v2(connection, statement.constData(), int(statement.size()), &m_previous, nullptr)
            != SQLITE_OK)
            return readFailed();
        m_previousCount = keys.size();
    }
    sqlite3_stmt *query = m_previous;
    StatementRun lookup(query, m_bound,
                        std::accumulate(keys.cbegin(), keys.cend(), qsizetype(0),
                                        [](qsizetype sum, const QString &key) { return sum + key.size(); }));
    int column = 0;
    for (const QString &key : keys)
        lookup.bindText(++column, key);
    lookup.bindNumber(++column, run);
    lookup.bindNumber(++column, run);
    int step = SQLITE_ROW;
    while ((step = lookup.step()) == SQLITE_ROW) {
        const qsizetype place = sqlite3_column_int64(query, 0);
        PreviousRecord &record = records[place].emplace();
        record.title = columnText(query, 1);
        record.keywords = columnText(query, 2);
        record.description = columnText(query, 3);
        record.status = sqlite3_column_int(query, 4);
        // Mostly the address itself: its text is then shared, not copied.
        const QUtf8StringView finalUrl = columnView(query, 5);
        record.finalUrl = QAnyStringView::equal(finalUrl, keys[place]) ? keys[place] : finalUrl.toString();
        record.error = columnText(query, 6);
        record.when = historyTimeFromText(columnView(query, 7));
        record.problems = wordsFromText(columnText(query, 8));
        record.scriptHosts = wordsFromText(columnText(query, 9));
        if (sqlite3_column_type(query, 10) != SQLITE_NULL) {
            record.lastFetched = FetchedTexts{columnText(query, 11), columnText(query, 12), columnText(query, 13),
                                              columnText(query, 14)};
        }
    }
    return step == SQLITE_DONE ? records : readFailed();
}

bool HistoryStore::addEntry(HistoryEntry entry)
{
    if (!isWritable())
        return false;
    m_pending.append(std::move(entry));
    return m_pending.size() < EntriesPerTransaction || flush();
}

bool HistoryStore::writeEntries(QList<HistoryEntry> rows)
{
    if (!isWritable())
        return false;
    if (m_pending.isEmpty())
        m_pending = std::move(rows);
    else
        m_pending.append(std::move(rows));
    return flush();
}

bool HistoryStore::flush()
{
    if (!isWritable())
        return false;
    if (m_pending.isEmpty())
        return true;
    // Taken at once: a failed write drops these rows rather than retrying
    // them with every later address.
    const QList<HistoryEntry> rows = std::exchange(m_pending, {});
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery begin(db);
    if (!begin.exec(u"BEGIN IMMEDIATE"_s))
        return fail(u"无法写入"_s, reasonOf(begin.lastError()));
    for (qsizetype first = 0; first < rows.size();) {
        const qsizetype count = rows.size() - first >= RowsPerInsert ? RowsPerInsert : 1;
        const bool inserted = insertRows(count == 1 ? m_insert : m_insertMany, rows.constData() + first, count);
        first += count;
        if (!inserted) {
            const QString reason = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_insert)));
            QSqlQuery(db).exec(u"ROLLBACK"_s);
            return fail(u"无法写入"_s, reason);
        }
    }
    if (!countRows(rows)) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_insert)));
        QSqlQuery(db).exec(u"ROLLBACK"_s);
        return fail(u"无法写入"_s, reason);
    }
    QSqlQuery commit(db);
    if (!commit.exec(u"COMMIT"_s)) {
        const QString reason = reasonOf(commit.lastError());
        QSqlQuery(db).exec(u"ROLLBACK"_s);
        return fail(u"无法写入"_s, reason);
    }
    return true;
}

// Adds the rows to their batches' counts, for the list of batches.
bool HistoryStore::countRows(const QList<HistoryEntry> &rows)
{
    QMap<qint64, std::pair<qint64, qint64>> counts; // run: addresses, problem sites
    for (const HistoryEntry &row : rows) {
        auto &[addresses, problemSites] = counts[row.run];
        ++addresses;
        problemSites += isProblemSite(row.problems) ? 1 : 0;
    }
    for (auto count = counts.cbegin(); count != counts.cend(); ++count) {
        sqlite3_bind_int64(m_count, 1, count->first);
        sqlite3_bind_int64(m_count, 2, count->second);
        sqlite3_bind_int64(m_count, 3, count.key());
        const int step = sqlite3_step(m_count);
        sqlite3_reset(m_count);
        if (step != SQLITE_DONE)
            return false;
    }
    return true;
}

bool HistoryStore::insertRows(sqlite3_stmt *statement, const HistoryEntry *rows, qsizetype count)
{
    // The texts a row is written with beside its own.
    struct Derived final
    {
        QString key;
        QString queried;
        QString problems;
        QString changed;
        QString scriptHosts;
        std::array<QString, 5> capped; // final URL, title, keywords, description, error
    };
    std::array<Derived, RowsPerInsert> derived;
    qsizetype textSize = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const HistoryEntry &entry = rows[i];
        Derived &more = derived[i];
        more.key = entry.key.isEmpty() ? historyKey(entry.address) : entry.key;
        more.queried = historyTimeText(entry.when);
        more.problems = wordsText(entry.problems);
        more.changed = wordsText(entry.changed);
        more.scriptHosts = wordsText(entry.scriptHosts);
        more.capped = {capped(entry.finalUrl), capped(entry.title), capped(entry.keywords), capped(entry.description),
                       capped(entry.error)};
        textSize += entry.address.size() + more.key.size() + entry.charset.size() + more.queried.size()
                + more.problems.size() + more.changed.size() + more.scriptHosts.size();
        for (const QString &text : more.capped)
            textSize += text.size();
    }
    StatementRun insert(statement, m_bound, textSize);
    for (qsizetype i = 0; i < count; ++i) {
        const HistoryEntry &entry = rows[i];
        const Derived &more = derived[i];
        // The parameters of row i by their number in the row, as the
        // statement names the columns.
        const int base = int(i) * ParametersPerRow;
        insert.bindNumber(base + 1, entry.run);
        insert.bindNumber(base + 2, entry.position);
        insert.bindText(base + 3, entry.address);
        insert.bindText(base + 4, more.key);
        insert.bindText(base + 5, more.capped[0]);
        insert.bindNumber(base + 6, entry.status);
        insert.bindText(base + 7, more.capped[1]);
        insert.bindText(base + 8, more.capped[2]);
        insert.bindText(base + 9, more.capped[3]);
        insert.bindText(base + 10, entry.charset);
        insert.bindText(base + 11, more.capped[4]);
        insert.bindNumber(base + 12, entry.elapsedMs);
        insert.bindNumber(base + 13, entry.bytes);
        insert.bindText(base + 14, more.queried);
        insert.bindText(base + 15, more.problems);
        insert.bindText(base + 16, more.changed);
        insert.bindText(base + 17, more.scriptHosts.isEmpty() ? QString() : more.scriptHosts);
        insert.bindUtf8(base + 18, entry.viewsJson);
    }
    return insert.step() == SQLITE_DONE;
}

QList<HistoryRun> HistoryStore::runs(qsizetype limit)
{
    QList<HistoryRun> found;
    if (!isOpen())
        return found;
    // A history of schema 1 opened for reading has no counts kept.
    const QString counts = m_schema >= 2
            ? u"addresses, problem_sites"_s
            : u"(SELECT count(*) FROM entries WHERE entries.run = runs.id),"
              " (SELECT count(*) FROM entries WHERE entries.run = runs.id AND %1)"_s.arg(
                      problemSiteCondition(u"entries.problems"_s));
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(u"SELECT id, started, ended, command, program, outcome, %1 FROM runs ORDER BY id DESC LIMIT ?"_s.arg(
            counts));
    query.addBindValue(limit < 0 ? qint64(-1) : qint64(limit));
    if (!query.exec()) {
        fail(u"无法读取"_s, reasonOf(query.lastError()));
        return found;
    }
    while (query.next()) {
        HistoryRun run;
        run.id = query.value(0).toLongLong();
        run.started = historyTimeFromText(query.value(1).toString());
        run.ended = historyTimeFromText(query.value(2).toString());
        run.command = query.value(3).toString();
        run.program = query.value(4).toString();
        run.outcome = query.value(5).toString();
        run.addresses = query.value(6).toLongLong();
        run.problemSites = query.value(7).toLongLong();
        found.append(run);
    }
    return found;
}

QList<HistoryEntry> HistoryStore::entries(qint64 run)
{
    QList<HistoryEntry> found;
    if (!isOpen())
        return found;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(u"SELECT entries.position, entries.address, entries.final_url, entries.status, entries.title,"
                  " entries.keywords, entries.description, entries.charset, entries.error, entries.ms, entries.bytes,"
                  " entries.queried, entries.problems, entries.changed, %1, %2, previous.id, %3 FROM entries"
                  " LEFT JOIN entries AS previous ON previous.id = %4"
                  " WHERE entries.run = ? ORDER BY entries.position, entries.id"_s
                          .arg(m_schema >= 2 ? u"entries.script_hosts"_s : u"NULL"_s,
                               m_schema >= 2 ? u"entries.views"_s : u"NULL"_s,
                               previousColumns(u"previous"_s, m_schema),
                               latestBefore(u"entries.address_key"_s, u"entries.run"_s)));
    query.addBindValue(run);
    if (!query.exec()) {
        fail(u"无法读取"_s, reasonOf(query.lastError()));
        return found;
    }
    while (query.next()) {
        HistoryEntry entry;
        entry.run = run;
        entry.position = query.value(0).toLongLong();
        entry.address = query.value(1).toString();
        entry.finalUrl = query.value(2).toString();
        entry.status = query.value(3).toInt();
        entry.title = query.value(4).toString();
        entry.keywords = query.value(5).toString();
        entry.description = query.value(6).toString();
        entry.charset = query.value(7).toString();
        entry.error = query.value(8).toString();
        entry.elapsedMs = query.value(9).toLongLong();
        entry.bytes = query.value(10).toLongLong();
        entry.when = historyTimeFromText(query.value(11).toString());
        entry.problems = wordsFromText(query.value(12).toString());
        entry.changed = wordsFromText(query.value(13).toString());
        entry.scriptHosts = wordsFromText(query.value(14).toString());
        entry.viewsJson = query.value(15).toString().toUtf8();
        if (!query.value(16).isNull())
            entry.previous = previousFrom(query, 17);
        found.append(std::move(entry));
    }
    return found;
}

} // namespace mirelo
