#include "historystore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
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
constexpr int ParametersPerRow = 16;

// A UTC time as Qt::ISODateWithMs writes it, "2026-12-01T08:00:00.000Z".
// Every row has one: its digits are put in place rather than going through
// the general formatter, but for years of another width.
QString timeText(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    if (date.year() < 1000 || date.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    const QTime clock = utc.time();
    QString text = u"0000-00-00T00:00:00.000Z"_s;
    const auto put = [&text](qsizetype end, int value) {
        for (qsizetype at = end; value > 0; --at, value /= 10)
            text[at] = QChar(u'0' + value % 10);
    };
    put(3, date.year());
    put(6, date.month());
    put(9, date.day());
    put(12, clock.hour());
    put(15, clock.minute());
    put(18, clock.second());
    put(22, clock.msec());
    return text;
}

// A unit of a UTF-16 or a UTF-8 text.
char16_t unitAt(QStringView text, qsizetype at)
{
    return text[at].unicode();
}

char16_t unitAt(QUtf8StringView text, qsizetype at)
{
    return static_cast<uchar>(text[at]);
}

// The time of a timeText(), in UTF-16 or as SQLite holds it: its digits are
// read in place, but for texts of another form.
template<typename Text>
QDateTime timeFromText(Text text)
{
    const auto number = [&text](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype at = from; at < from + length; ++at) {
            const char16_t c = unitAt(text, at);
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const auto is = [&text](qsizetype at, char16_t unit) { return unitAt(text, at) == unit; };
    if (text.size() == 24 && is(4, u'-') && is(7, u'-') && is(10, u'T') && is(13, u':') && is(16, u':')
        && is(19, u'.') && is(23, u'Z')) {
        const int year = number(0, 4);
        const QDate date(year, number(5, 2), number(8, 2));
        const QTime clock(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
        if (year >= 0 && date.isValid() && clock.isValid())
            return QDateTime(date, clock, Qt::UTC);
    }
    return QDateTime::fromString(text.toString(), Qt::ISODateWithMs).toUTC();
}

QDateTime timeFromText(const QString &text)
{
    return timeFromText(QStringView(text));
}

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

// An earlier record, as previousFrom() reads it.
const QString PreviousColumns = QStringLiteral("entries.title, entries.keywords, entries.description, entries.status,"
                                               " entries.final_url, entries.error, entries.queried");

PreviousRecord previousFrom(const QSqlQuery &query, int first)
{
    PreviousRecord record;
    record.title = query.value(first).toString();
    record.keywords = query.value(first + 1).toString();
    record.description = query.value(first + 2).toString();
    record.status = query.value(first + 3).toInt();
    record.finalUrl = query.value(first + 4).toString();
    record.error = query.value(first + 5).toString();
    record.when = timeFromText(query.value(first + 6).toString());
    return record;
}

// The id of the latest record of key in a batch begun before run: one seek
// in entries_by_address.
QString latestBefore(const QString &key, const QString &run)
{
    return u"(SELECT earlier.id FROM entries AS earlier WHERE earlier.address_key = %1 AND earlier.run < %2"
           " ORDER BY earlier.run DESC, earlier.id DESC LIMIT 1)"_s.arg(key, run);
}

const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY,"
    " started TEXT NOT NULL,"
    " ended TEXT,"
    " command TEXT NOT NULL,"
    " program TEXT NOT NULL,"
    " outcome TEXT)",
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
    " changed TEXT)",
    // The previous record of an address is one seek, however often the
    // address is listed.
    "CREATE INDEX IF NOT EXISTS entries_by_address ON entries (address_key, run, id)",
    "CREATE INDEX IF NOT EXISTS entries_by_run ON entries (run, position)",
};

} // namespace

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
    close();
    m_path = path;
    m_error.clear();
    if (!QSqlDatabase::isDriverAvailable(u"QSQLITE"_s))
        return fail(u"cannot be opened"_s, u"Qt's SQLite driver is not installed (Debian package libqt6sql6-sqlite)"_s);
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath()))
        return fail(u"cannot be created"_s, u"cannot make the directory "_s + file.absolutePath());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(busyTimeoutMs));
        if (!db.open()) {
            fail(u"cannot be opened"_s, reasonOf(db.lastError()));
            db = QSqlDatabase();
            close();
            return false;
        }
    }
    // WAL lets several programs append to one history while others read it.
    // Its commits then wait for no disk; checkpoints do. Rows are written on
    // a thread of their own, so the log is moved into the database every
    // few megabytes as a batch goes: the end of a long batch, which waits for
    // the last checkpoint, then has little left to move.
    // The page size is set before anything is written, or not at all.
    std::optional<int> pageBytes;
    if (!exec(u"PRAGMA page_size = %1"_s.arg(NewPageBytes)) || !exec(u"PRAGMA journal_mode = WAL"_s)
        || !exec(u"PRAGMA synchronous = NORMAL"_s) || !(pageBytes = pragmaNumber(u"page_size"_s))
        || !exec(u"PRAGMA wal_autocheckpoint = %1"_s.arg(AutoCheckpointBytes / std::max(*pageBytes, 512)))
        || !prepareSchema() || !prepareQueries()) {
        busy = lastErrorIsBusy();
        close();
        return false;
    }
    return true;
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
        return fail(u"cannot be used"_s, u"Qt's SQLite driver gives no handle to its connection"_s);
    const auto prepareInsert = [connection](qsizetype rows, sqlite3_stmt **insert) {
        QByteArray statement = "INSERT OR FAIL INTO entries (run, position, address, address_key, final_url, status,"
                               " title, keywords, description, charset, error, ms, bytes, queried, problems, changed)"
                               " VALUES ";
        for (qsizetype row = 0; row < rows; ++row) {
            if (row)
                statement += ", ";
            statement += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        }
        return sqlite3_prepare_v2(connection, statement.constData(), int(statement.size()), insert, nullptr)
                == SQLITE_OK;
    };
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *insertMany = nullptr;
    if (!prepareInsert(1, &insert) || !prepareInsert(RowsPerInsert, &insertMany)) {
        sqlite3_finalize(insert);
        sqlite3_finalize(insertMany);
        return fail(u"cannot be used"_s, QString::fromUtf8(sqlite3_errmsg(connection)));
    }
    m_insert = insert;
    m_insertMany = insertMany;
    return true;
}

bool HistoryStore::isOpen() const
{
    return m_insert != nullptr;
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
    m_pending.clear();
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool HistoryStore::fail(const QString &what, const QString &reason)
{
    m_error = u"the history \"%1\" %2: %3"_s.arg(QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath()), what,
                                                  reason);
    return false;
}

bool HistoryStore::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    return query.exec(statement) || fail(u"cannot be used"_s, reasonOf(query.lastError()));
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
        return fail(u"cannot be used"_s, u"it was written by a later version of Mirelo (schema %1)"_s.arg(*found));
    }
    if (*found < SchemaVersion) {
        for (const char *statement : Schema) {
            if (!exec(QString::fromLatin1(statement)))
                return false;
        }
        if (!exec(u"PRAGMA user_version = %1"_s.arg(SchemaVersion)))
            return false;
    }
    return exec(u"COMMIT"_s);
}

std::optional<int> HistoryStore::pragmaNumber(const QString &name)
{
    QSqlQuery pragma(QSqlDatabase::database(m_connection, false));
    if (!pragma.exec(u"PRAGMA "_s + name) || !pragma.next()) {
        fail(u"cannot be used"_s, reasonOf(pragma.lastError()));
        return std::nullopt;
    }
    return pragma.value(0).toInt();
}

qint64 HistoryStore::beginRun(const QString &command, const QString &program, const QDateTime &started)
{
    if (!isOpen())
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(u"INSERT INTO runs (started, command, program) VALUES (?, ?, ?)"_s);
    query.addBindValue(timeText(started));
    query.addBindValue(command);
    query.addBindValue(program);
    if (!query.exec()) {
        fail(u"cannot be written"_s, reasonOf(query.lastError()));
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
    query.addBindValue(timeText(ended));
    query.addBindValue(outcome);
    query.addBindValue(run);
    return query.exec() || fail(u"cannot be written"_s, reasonOf(query.lastError()));
}

void HistoryStore::checkpoint()
{
    // Another program's reading or writing may keep part of the log: it is
    // taken up at the next batch's end.
    if (isOpen())
        QSqlQuery(QSqlDatabase::database(m_connection, false)).exec(u"PRAGMA wal_checkpoint(PASSIVE)"_s);
}

QList<std::optional<PreviousRecord>> HistoryStore::previousRecords(const QStringList &keys, qint64 run, bool *failed)
{
    if (failed)
        *failed = false;
    QList<std::optional<PreviousRecord>> records(keys.size());
    if (!isOpen() || keys.isEmpty())
        return records;
    sqlite3 *connection = sqlite3_db_handle(m_insert);
    const auto readFailed = [&] {
        fail(u"cannot be read"_s, QString::fromUtf8(sqlite3_errmsg(connection)));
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
        const QByteArray statement = u"WITH wanted(place, key) AS (VALUES %1) SELECT wanted.place, %2 FROM wanted"
                                     " CROSS JOIN entries ON entries.id = %3"_s
                                             .arg(wanted.join(u", "_s), PreviousColumns,
                                                  latestBefore(u"wanted.key"_s, u"?"_s))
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
        record.when = timeFromText(columnView(query, 7));
    }
    return step == SQLITE_DONE ? records : readFailed();
}

bool HistoryStore::addEntry(HistoryEntry entry)
{
    if (!isOpen())
        return false;
    m_pending.append(std::move(entry));
    return m_pending.size() < EntriesPerTransaction || flush();
}

bool HistoryStore::writeEntries(QList<HistoryEntry> rows)
{
    if (!isOpen())
        return false;
    if (m_pending.isEmpty())
        m_pending = std::move(rows);
    else
        m_pending.append(std::move(rows));
    return flush();
}

bool HistoryStore::flush()
{
    if (!isOpen())
        return false;
    if (m_pending.isEmpty())
        return true;
    // Taken at once: a failed write drops these rows rather than retrying
    // them with every later address.
    const QList<HistoryEntry> rows = std::exchange(m_pending, {});
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery begin(db);
    if (!begin.exec(u"BEGIN IMMEDIATE"_s))
        return fail(u"cannot be written"_s, reasonOf(begin.lastError()));
    for (qsizetype first = 0; first < rows.size();) {
        const qsizetype count = rows.size() - first >= RowsPerInsert ? RowsPerInsert : 1;
        const bool inserted = insertRows(count == 1 ? m_insert : m_insertMany, rows.constData() + first, count);
        first += count;
        if (!inserted) {
            const QString reason = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_insert)));
            QSqlQuery(db).exec(u"ROLLBACK"_s);
            return fail(u"cannot be written"_s, reason);
        }
    }
    QSqlQuery commit(db);
    if (!commit.exec(u"COMMIT"_s)) {
        const QString reason = reasonOf(commit.lastError());
        QSqlQuery(db).exec(u"ROLLBACK"_s);
        return fail(u"cannot be written"_s, reason);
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
    };
    std::array<Derived, RowsPerInsert> derived;
    qsizetype textSize = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const HistoryEntry &entry = rows[i];
        Derived &more = derived[i];
        more.key = entry.key.isEmpty() ? historyKey(entry.address) : entry.key;
        more.queried = timeText(entry.when);
        more.problems = wordsText(entry.problems);
        more.changed = wordsText(entry.changed);
        textSize += entry.address.size() + more.key.size() + entry.finalUrl.size() + entry.title.size()
                + entry.keywords.size() + entry.description.size() + entry.charset.size() + entry.error.size()
                + more.queried.size() + more.problems.size() + more.changed.size();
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
        insert.bindText(base + 5, entry.finalUrl);
        insert.bindNumber(base + 6, entry.status);
        insert.bindText(base + 7, entry.title);
        insert.bindText(base + 8, entry.keywords);
        insert.bindText(base + 9, entry.description);
        insert.bindText(base + 10, entry.charset);
        insert.bindText(base + 11, entry.error);
        insert.bindNumber(base + 12, entry.elapsedMs);
        insert.bindNumber(base + 13, entry.bytes);
        insert.bindText(base + 14, more.queried);
        insert.bindText(base + 15, more.problems);
        insert.bindText(base + 16, more.changed);
    }
    return insert.step() == SQLITE_DONE;
}

QList<HistoryRun> HistoryStore::runs()
{
    QList<HistoryRun> found;
    if (!isOpen())
        return found;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(u"SELECT id, started, ended, command, program, outcome FROM runs ORDER BY id DESC"_s)) {
        fail(u"cannot be read"_s, reasonOf(query.lastError()));
        return found;
    }
    while (query.next()) {
        found.append({query.value(0).toLongLong(), timeFromText(query.value(1).toString()),
                      timeFromText(query.value(2).toString()), query.value(3).toString(), query.value(4).toString(),
                      query.value(5).toString()});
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
                  " entries.queried, entries.problems, entries.changed, previous.id, %1 FROM entries"
                  " LEFT JOIN entries AS previous ON previous.id = %2"
                  " WHERE entries.run = ? ORDER BY entries.position, entries.id"_s
                          .arg(QString(PreviousColumns).replace(u"entries."_s, u"previous."_s),
                               latestBefore(u"entries.address_key"_s, u"entries.run"_s)));
    query.addBindValue(run);
    if (!query.exec()) {
        fail(u"cannot be read"_s, reasonOf(query.lastError()));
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
        entry.when = timeFromText(query.value(11).toString());
        entry.problems = wordsFromText(query.value(12).toString());
        entry.changed = wordsFromText(query.value(13).toString());
        if (!query.value(14).isNull())
            entry.previous = previousFrom(query, 15);
        found.append(std::move(entry));
    }
    return found;
}

} // namespace mirelo
