#include "historystore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using mirelo::HistoryEntry;
using mirelo::HistoryStore;

namespace {

// The fixed UTC moment that every time in these tests is derived from. Tests add days to it for
// later runs and seconds to it for rows, so every stored time is predictable when it is read back.
const QDateTime Morning(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);

// Builds a fully filled, successful row. Only run, position, address, title and status vary. The
// other fields are constants, so tests can compare them after a round trip. Status defaults to
// 200, and tests pass 0 to describe a fetch that got no answer.
HistoryEntry entry(qint64 run, qint64 position, const QString &address, const QString &title, int status = 200)
{
    HistoryEntry e;
    e.run = run;
    e.position = position;
    e.address = address;
    e.finalUrl = u"http://shop.example/"_s;
    e.status = status;
    e.title = title;
    e.keywords = u"shoes"_s;
    e.description = u"cheap"_s;
    e.charset = u"utf-8"_s;
    e.elapsedMs = 12;
    e.bytes = 3400;
    // Each row's time is its position in seconds after Morning. Position 2, for example, gives
    // Morning plus 2 s, which previousRecordOfAnEarlierRun expects as the when of the second run's
    // last row.
    e.when = Morning.addSecs(position);
    return e;
}

// One value of the file, read on a connection of its own.
QString pragma(const QString &path, const QString &name)
{
    QString value;
    {
        // The connection lives in an inner block so that db and query are destroyed before
        // removeDatabase. Removing a connection that is still referenced makes Qt warn and leaves
        // it open. Every call reuses the name probe, so the connection must be gone before the
        // next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"probe"_s);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(u"PRAGMA "_s + name) && query.next())
                value = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(u"probe"_s);
    return value;
}

} // namespace

// Each slot is one test. Tests that take a second connection to the same file name it and remove
// it themselves, because Qt keeps connections registered by name across tests.
class TestHistoryStore final : public QObject
{
    Q_OBJECT

private slots:
    // emplace destroys the previous QTemporaryDir, which deletes its files, before it makes a new
    // one. This way no test sees a history left behind by another test.
    void init() { m_dir.emplace(); }

    void keepsRunsAndEntries();
    void previousRecordOfAnEarlierRun();
    void hugeRowAmongSmallOnes();
    void manyRowsInOneWrite();
    void logMovedIntoTheDatabaseAsRowsGo();
    void historyOfSmallerPagesKeepsThem();
    void failedWriteLeavesNoneOfItsRows();
    void timesWrittenInUtc_data();
    void timesWrittenInUtc();
    void unusableFiles_data();
    void unusableFiles();
    void specialFilesRefused_data();
    void specialFilesRefused();
    void foreignDatabaseLeftAlone();
    void olderHistoryUpgraded();
    void problemsAndScriptHostsRecalled();
    void latestAnswerBehindFailures();
    void runsOfProgramsGoneMarkedUnfinished();
    void prunedToTheRetention_data();
    void prunedToTheRetention();
    void readingTakesNoLock();
    void lockedPastItsTimeout();
    void newHistoryLockedWhileItOpens();

private:
    // The history sits two directory levels below the temporary directory, and those levels do not
    // exist yet. keepsRunsAndEntries opens it without creating them, so open makes the missing
    // directories. Tests that write the file themselves call mkpath first.
    QString path() const { return m_dir->filePath(u"data/Mirelo/history.sqlite"_s); }
    // Optional so that init can replace it before every test.
    std::optional<QTemporaryDir> m_dir;
};

void TestHistoryStore::keepsRunsAndEntries()
{
    {
        HistoryStore store;
        QVERIFY2(store.open(path()), qPrintable(store.errorString()));
        // beginRun returns the new run's id, and the first run in an empty history gets 1.
        const qint64 run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
        QCOMPARE(run, 1);
        // A failed fetch: status 0, no final URL and no charset, and a made-up title and error
        // text. All of these must come back exactly as written.
        HistoryEntry failed = entry(run, 3, u"Down.example"_s, u"超时"_s, 0);
        failed.finalUrl.clear();
        failed.charset.clear();
        failed.error = u"Could not resolve host: down.example"_s;
        // problems and changed are lists, and they must come back in the order given, not sorted.
        failed.problems = {u"failed"_s, u"changed"_s};
        failed.changed = {u"status"_s};
        // Positions 1 and 3 leave a gap, as a blank list entry would. Positions count list
        // entries, not rows.
        QVERIFY(store.addEntry(entry(run, 1, u"shop.example"_s, u"my shop"_s)));
        QVERIFY(store.addEntry(failed));
        // No flush is called here. The rows are still found after the store is destroyed and
        // opened again.
        QVERIFY(store.endRun(run, u"stopped"_s, Morning.addSecs(60)));
        // This run is never ended, so it must read back with an invalid end time and an empty
        // outcome.
        QVERIFY(store.beginRun(u"title"_s, u"mirelo"_s, Morning.addDays(1)) > 0); // still running
    }
    // The store is closed by now, so these are the settings it left in the file: schema version 2,
    // write-ahead logging and 8 KiB pages.
    QCOMPARE(pragma(path(), u"user_version"_s), u"2"_s);
    QCOMPARE(pragma(path(), u"journal_mode"_s), u"wal"_s);
    QCOMPARE(pragma(path(), u"page_size"_s), u"8192"_s);

    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const QList<mirelo::HistoryRun> runs = store.runs();
    QCOMPARE(runs.size(), 2);
    // runs() lists the newest run first, so run 2 is at index 0.
    QCOMPARE(runs[0].id, 2); // latest first
    QCOMPARE(runs[0].command, u"title"_s);
    QCOMPARE(runs[0].program, u"mirelo"_s);
    QVERIFY(!runs[0].ended.isValid());
    QCOMPARE(runs[0].outcome, QString());
    QCOMPARE(runs[1].started, Morning);
    QCOMPARE(runs[1].ended, Morning.addSecs(60));
    QCOMPARE(runs[1].outcome, u"stopped"_s);

    // entries() returns a run's rows in position order, and the address keeps the case it was
    // written with.
    const QList<HistoryEntry> entries = store.entries(1);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].address, u"shop.example"_s);
    QCOMPARE(entries[0].position, 1);
    QCOMPARE(entries[0].title, u"my shop"_s);
    QCOMPARE(entries[0].bytes, 3400);
    QCOMPARE(entries[0].when, Morning.addSecs(1));
    QCOMPARE(entries[0].problems, QStringList());
    QCOMPARE(entries[1].address, u"Down.example"_s);
    QCOMPARE(entries[1].status, 0);
    QCOMPARE(entries[1].error, u"Could not resolve host: down.example"_s);
    QCOMPARE(entries[1].problems, (QStringList{u"failed"_s, u"changed"_s}));
    QCOMPARE(entries[1].changed, QStringList{u"status"_s});
    // The run left open has no rows, and that gives an empty list, not a failure.
    QVERIFY(store.entries(2).isEmpty());
}

void TestHistoryStore::previousRecordOfAnEarlierRun()
{
    using mirelo::historyKey;
    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const qint64 first = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
    // Three runs, each with rows for the same site. They differ in the case of the address and in
    // whether it has a scheme, and all of these share one key.
    QVERIFY(store.addEntry(entry(first, 1, u"Shop.Example"_s, u"first"_s)));
    const qint64 second = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning.addDays(1));
    QVERIFY(store.addEntry(entry(second, 1, u"shop.example"_s, u"second, early"_s)));
    QVERIFY(store.addEntry(entry(second, 2, u"http://shop.example"_s, u"second"_s, 404)));
    const qint64 third = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning.addDays(2));
    QVERIFY(store.addEntry(entry(third, 1, u"shop.example"_s, u"third"_s)));
    // Texts beyond ASCII, in the key too: an address no URL parser takes,
    // whose final URL is the key's text.
    HistoryEntry notAsciiEntry = entry(second, 3, u"商店 例子/页"_s, u"鞋店 👟 shoes"_s);
    notAsciiEntry.finalUrl = u"http://商店 例子/页"_s;
    QVERIFY(store.addEntry(notAsciiEntry));
    // Forces the rows that are still held back into the file before the lookups query it.
    QVERIFY(store.flush());

    // One query for a list's keys, answered in their order; a key listed
    // twice has its record twice.
    bool failed = true;
    // The keys are looked up as seen from the third run. SHOP.example and shop.example match the
    // second run's rows. Its row at position 2 is the latest, with title second and status 404.
    // The third run's own row is never its own previous record.
    const QList<std::optional<mirelo::PreviousRecord>> fromThird = store.previousRecords(
            {historyKey(u"SHOP.example"_s), historyKey(u"https://shop.example"_s),
             historyKey(u"shop.example/other"_s), historyKey(u"shop.example"_s)},
            third, &failed);
    QVERIFY(!failed);
    QCOMPARE(fromThird.size(), 4);
    QVERIFY(fromThird[0]);
    QCOMPARE(fromThird[0]->title, u"second"_s); // the latest of the latest other run
    QCOMPARE(fromThird[0]->status, 404);
    QCOMPARE(fromThird[0]->finalUrl, u"http://shop.example/"_s);
    QCOMPARE(fromThird[0]->when, Morning.addSecs(2));
    // The https scheme makes a key different from the stored http one, so there is no record.
    QCOMPARE(fromThird[1], std::nullopt);
    // A path makes a different key, even though the host has records.
    QCOMPARE(fromThird[2], std::nullopt);
    QCOMPARE(fromThird[3]->title, u"second"_s);

    const QList<std::optional<mirelo::PreviousRecord>> notAscii =
            store.previousRecords({historyKey(u"商店 例子/页"_s)}, third);
    QCOMPARE(notAscii.size(), 1);
    QVERIFY(notAscii[0]);
    QCOMPARE(notAscii[0]->title, u"鞋店 👟 shoes"_s);
    QCOMPARE(notAscii[0]->keywords, u"shoes"_s);
    QCOMPARE(notAscii[0]->finalUrl, u"http://商店 例子/页"_s);

    const QStringList shop{historyKey(u"shop.example"_s)};
    // A run id one past the last run sees all three runs as earlier, so it gets the third run's
    // row.
    QCOMPARE(store.previousRecords(shop, 4)[0]->title, u"third"_s);
    // Earlier means begun before: a later batch is no batch's previous one.
    QCOMPARE(store.previousRecords(shop, second)[0]->title, u"first"_s);
    // The first run has no run before it, so its lookup finds nothing.
    QCOMPARE(store.previousRecords(shop, first)[0], std::nullopt);
    // An empty list of keys gives an empty list back.
    QVERIFY(store.previousRecords({}, 4).isEmpty());

    // An earlier run's rows come with what they were compared with.
    const QList<HistoryEntry> thirds = store.entries(third);
    QCOMPARE(thirds.size(), 1);
    // entries() gives each row the record it was compared with, which is what previousRecords
    // returned for that run.
    QVERIFY(thirds[0].previous);
    QCOMPARE(thirds[0].previous->title, u"second"_s);
    QCOMPARE(thirds[0].previous->status, 404);
    // Index 1 is the second run's row at position 2, and it was compared with the first run's only
    // row.
    QCOMPARE(store.entries(second)[1].previous->title, u"first"_s);
    QCOMPARE(store.entries(first)[0].previous, std::nullopt);
}

void TestHistoryStore::hugeRowAmongSmallOnes()
{
    // A title of a huge page, written and looked up between ordinary rows;
    // a keyword list cut where a character would be halved.
    const QString huge = QString(500000, u'页');
    // Its run is set later, once the first run's id is known.
    HistoryEntry halved = entry(0, 4, u"d.example"_s, u"emoji"_s);
    // k plus 20,000 two-unit emoji makes 40,001 UTF-16 units. Cutting at 32,767 would split no
    // pair: 1 + 16,383 × 2 = 32,767. So the 16,383 whole emoji remain, as the comparison after the
    // flush expects.
    halved.keywords = u"k"_s + u"👟"_s.repeated(20000); // the last whole one ends at 32,767 units
    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const qint64 first = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
    QVERIFY(store.addEntry(entry(first, 1, u"a.example"_s, u"small"_s)));
    // The huge row sits between small ones, to show that capping it does not shift or spoil the
    // rows around it.
    QVERIFY(store.addEntry(entry(first, 2, u"b.example"_s, huge)));
    QVERIFY(store.addEntry(entry(first, 3, u"c.example"_s, u"after"_s)));
    halved.run = first;
    QVERIFY(store.addEntry(halved));
    QVERIFY(store.flush());
    QCOMPARE(store.entries(first).value(3).keywords, u"k"_s + u"👟"_s.repeated(16383));
    const qint64 second = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning.addDays(1));
    const QList<std::optional<mirelo::PreviousRecord>> records = store.previousRecords(
            {mirelo::historyKey(u"b.example"_s), mirelo::historyKey(u"c.example"_s)}, second);
    QCOMPARE(records.size(), 2);
    QVERIFY(records[0] && records[1]);
    // The title is cut to the cap of 32,767 units when it is stored. The row after it keeps its
    // own value.
    QCOMPARE(records[0]->title, QString(32767, u'页')); // kept to the report's size of a cell
    QCOMPARE(records[1]->title, u"after"_s);
    // A second run writes after the huge row, and that shows the store still writes normally.
    QVERIFY(store.addEntry(entry(second, 1, u"c.example"_s, u"later"_s)));
    QVERIFY(store.flush());
    const QList<HistoryEntry> written = store.entries(first);
    QCOMPARE(written.size(), 4);
    QCOMPARE(written[0].title, u"small"_s);
    QCOMPARE(written[2].title, u"after"_s);
    QCOMPARE(store.entries(second).value(0).title, u"later"_s);
}

void TestHistoryStore::manyRowsInOneWrite()
{
    // Rows go in by the statement's worth and then one by one: every row of
    // one write keeps its own values, a huge one among them.
    const QString huge = QString(300000, u'页');
    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const qint64 run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
    QList<HistoryEntry> rows;
    // Every field that can vary is set from the position: address, title, status, keywords and
    // bytes. A value bound to the wrong row would fail the loop below.
    for (int position = 1; position <= 70; ++position) {
        HistoryEntry row = entry(run, position, u"a%1.example"_s.arg(position), u"title %1"_s.arg(position),
                                 200 + position);
        row.keywords = u"k%1"_s.arg(position);
        row.bytes = 1000 + position;
        // Every third row gets an error and the failed problem, so null and non-null texts
        // alternate within one write.
        if (position % 3 == 0) {
            row.error = u"error %1"_s.arg(position);
            row.problems = {u"failed"_s};
        }
        rows << row;
    }
    // Index 40 is position 41. Its title must come back cut to the first 32,767 units, while its
    // neighbours keep theirs.
    rows[40].title = huge;
    QVERIFY2(store.writeEntries(rows), qPrintable(store.errorString()));

    const QList<HistoryEntry> written = store.entries(run);
    QCOMPARE(written.size(), 70);
    for (int i = 0; i < 70; ++i) {
        const int position = i + 1;
        QCOMPARE(written[i].position, position);
        QCOMPARE(written[i].address, u"a%1.example"_s.arg(position));
        QCOMPARE(written[i].title, i == 40 ? huge.first(32767) : u"title %1"_s.arg(position));
        QCOMPARE(written[i].keywords, u"k%1"_s.arg(position));
        QCOMPARE(written[i].status, 200 + position);
        QCOMPARE(written[i].bytes, 1000 + position);
        QCOMPARE(written[i].when, Morning.addSecs(position));
        QCOMPARE(written[i].error, position % 3 == 0 ? u"error %1"_s.arg(position) : QString());
        QCOMPARE(written[i].problems, position % 3 == 0 ? QStringList{u"failed"_s} : QStringList());
    }
    const QStringList keys{mirelo::historyKey(u"a64.example"_s), mirelo::historyKey(u"a65.example"_s)};
    // run + 1 is an id past the only run, so rows written late in the same write are found as
    // earlier records.
    const QList<std::optional<mirelo::PreviousRecord>> records = store.previousRecords(keys, run + 1);
    // value(0) and value_or turn a short list or a missing record into a failed comparison rather
    // than a crash.
    QCOMPARE(records.value(0).value_or(mirelo::PreviousRecord()).title, u"title 64"_s);
    QCOMPARE(records.value(1).value_or(mirelo::PreviousRecord()).title, u"title 65"_s);
}

void TestHistoryStore::logMovedIntoTheDatabaseAsRowsGo()
{
    // 16 MiB of titles in twenty writes: the write-ahead log is folded into
    // the database as they go, not left to grow for the batch's end.
    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const qint64 run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
    // Each title is 8,192 one-byte characters. 20 writes of 100 rows come to about 16 MB of
    // titles.
    const QString title = QString(8192, u'x');
    for (int write = 0; write < 20; ++write) {
        QList<HistoryEntry> rows;
        for (int i = 1; i <= 100; ++i)
            rows << entry(run, write * 100 + i, u"a%1.example"_s.arg(write * 100 + i), title);
        QVERIFY2(store.writeEntries(rows), qPrintable(store.errorString()));
    }
    QCOMPARE(store.entries(run).size(), 2000);
    // The -wal file beside the database is SQLite's write-ahead log. It stays smaller than the
    // data written only if it is folded back into the database between writes.
    const qint64 logBytes = QFileInfo(path() + u"-wal"_s).size();
    QVERIFY2(logBytes > 0 && logBytes < 12 * 1024 * 1024, qPrintable(QString::number(logBytes)));
}

void TestHistoryStore::historyOfSmallerPagesKeepsThem()
{
    // A history of SQLite's usual 4 KiB pages, as an earlier Mirelo made it.
    {
        HistoryStore store;
        QVERIFY2(store.open(path()), qPrintable(store.errorString()));
        const qint64 run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
        // The first store makes the file with its own 8 KiB pages and writes one row, to be read
        // after the page size changes.
        QVERIFY(store.writeEntries({entry(run, 1, u"a1.example"_s, u"earlier"_s)}));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"probe"_s);
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // SQLite cannot change the page size of a database in WAL mode. The file goes back to a
        // rollback journal, sets 4 KiB, rebuilds with VACUUM, and then returns to WAL.
        for (const QString &statement : {u"PRAGMA journal_mode = DELETE"_s, u"PRAGMA page_size = 4096"_s,
                                         u"VACUUM"_s, u"PRAGMA journal_mode = WAL"_s})
            QVERIFY2(query.exec(statement), qPrintable(statement));
    }
    QSqlDatabase::removeDatabase(u"probe"_s);
    QCOMPARE(pragma(path(), u"page_size"_s), u"4096"_s);

    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const qint64 run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning.addDays(1));
    // The store reopens a file with smaller pages and still finds the earlier row.
    QCOMPARE(store.previousRecords({mirelo::historyKey(u"a1.example"_s)}, run).value(0)->title, u"earlier"_s);
    QList<HistoryEntry> rows;
    for (int position = 1; position <= 300; ++position)
        rows << entry(run, position, u"a%1.example"_s.arg(position), QString(600, u'页'));
    QVERIFY2(store.writeEntries(rows), qPrintable(store.errorString()));
    QCOMPARE(store.entries(run).size(), 300);
    QCOMPARE(store.previousRecords({mirelo::historyKey(u"a300.example"_s)}, run + 1).value(0)->title,
             QString(600, u'页'));
    // The store leaves the page size it found. It does not rebuild the file with 8 KiB pages.
    QCOMPARE(pragma(path(), u"page_size"_s), u"4096"_s);
}

void TestHistoryStore::failedWriteLeavesNoneOfItsRows()
{
    // A row the table refuses, amid the rows of one statement: the write
    // fails as a whole, and the rows written before it stay.
    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const qint64 run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
    // A write of its own, committed before the failing one, which must survive the failure.
    QVERIFY(store.writeEntries({entry(run, 1, u"first.example"_s, u"kept"_s)}));
    QList<HistoryEntry> rows;
    for (int position = 2; position <= 41; ++position)
        rows << entry(run, position, u"a%1.example"_s.arg(position), u"t"_s);
    // Index 10 is position 12. A null QString is bound as NULL, and the address column refuses
    // NULL, so the statement fails partway through the 40 rows.
    rows[10].address = QString(); // NOT NULL
    // writeEntries reports the failure, and none of the 40 rows stay, including those before the
    // bad one.
    QVERIFY(!store.writeEntries(rows));
    // The error text carries the store's own phrase for a failed write, not only SQLite's message.
    QVERIFY2(store.errorString().contains(u"无法写入"_s), qPrintable(store.errorString()));
    const QList<HistoryEntry> written = store.entries(run);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].title, u"kept"_s);
}

void TestHistoryStore::timesWrittenInUtc_data()
{
    // Each row pairs a moment with the exact text the file must hold for it: UTC, four-digit year,
    // three-digit milliseconds and a trailing Z.
    QTest::addColumn<QDateTime>("started");
    QTest::addColumn<QString>("written");
    QTest::newRow("every field its own digits") << QDateTime(QDate(1999, 11, 30), QTime(23, 59, 58, 987), Qt::UTC)
                                                << u"1999-11-30T23:59:58.987Z"_s;
    QTest::newRow("leading zeros") << QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6, 7), Qt::UTC)
                                   << u"2026-02-03T04:05:06.007Z"_s;
    // 07:30 at eight hours ahead of UTC is 23:30 UTC on the day before, which here is also the
    // year before.
    QTest::newRow("another zone: its UTC time")
            << QDateTime(QDate(2026, 1, 1), QTime(7, 30, 0, 120), Qt::OffsetFromUTC, 8 * 3600)
            << u"2025-12-31T23:30:00.120Z"_s;
    // A three-digit year is padded with a leading zero to four digits.
    QTest::newRow("year of three digits") << QDateTime(QDate(999, 1, 2), QTime(3, 4, 5, 6), Qt::UTC)
                                          << u"0999-01-02T03:04:05.006Z"_s;
    QTest::newRow("leap day") << QDateTime(QDate(2024, 2, 29), QTime(12, 0, 0, 500), Qt::UTC)
                              << u"2024-02-29T12:00:00.500Z"_s;
    QTest::newRow("day after a century's missing leap day")
            << QDateTime(QDate(2100, 3, 1), QTime(0, 0), Qt::UTC) << u"2100-03-01T00:00:00.000Z"_s;
    QTest::newRow("last moment before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)
                                             << u"1969-12-31T23:59:59.999Z"_s;
    QTest::newRow("last moment of year 9999") << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)
                                              << u"9999-12-31T23:59:59.999Z"_s;
}

void TestHistoryStore::timesWrittenInUtc()
{
    QFETCH(QDateTime, started);
    QFETCH(QString, written);
    {
        HistoryStore store;
        QVERIFY2(store.open(path()), qPrintable(store.errorString()));
        // The same moment is used as the run's start, its end and its row's time, so one raw query
        // can show two of them side by side.
        const qint64 run = store.beginRun(u"all"_s, u"mirelo"_s, started);
        HistoryEntry row = entry(run, 1, u"shop.example"_s, u"t"_s);
        row.when = started;
        QVERIFY(store.addEntry(row));
        QVERIFY(store.endRun(run, u"finished"_s, started));
        // Runs are read back as the same instant expressed in UTC, whatever zone the start was
        // given in.
        QCOMPARE(store.runs().value(0).started, started.toUTC());
        // Read back as the next batch reads it, from SQLite's own text.
        const QList<std::optional<mirelo::PreviousRecord>> previous =
                store.previousRecords({mirelo::historyKey(u"shop.example"_s)}, run + 1);
        QVERIFY(previous.value(0));
        QCOMPARE(previous[0]->when, started.toUTC());
    }
    QString text;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"probe"_s);
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Read on a connection of its own, after the store is closed, so the raw stored text is
        // compared and not a parsed value.
        QVERIFY(query.exec(u"SELECT started || ' ' || ended FROM runs"_s) && query.next());
        text = query.value(0).toString();
    }
    QSqlDatabase::removeDatabase(u"probe"_s);
    // started || ' ' || ended joins the two stored texts, and both must equal the expected text.
    QCOMPARE(text, written + u' ' + written);
}

void TestHistoryStore::unusableFiles_data()
{
    // For the later-schema row this is only a marker. The test builds a real SQLite file with
    // user_version 3 instead of writing these bytes.
    QTest::addColumn<QByteArray>("content"); // of the file at the history's path
    QTest::addColumn<QString>("error"); // @PATH@: the history's path

    QTest::newRow("not a database") << QByteArray("user_agent = Agent/1\n")
                                    << u"历史记录“@PATH@”无法使用：它不是数据库文件"_s;
    QTest::newRow("later schema") << QByteArray("<schema 3>")
                                  << u"历史记录“@PATH@”无法使用：它由更新版本的Mirelo写成（格式版本3）"_s;
}

void TestHistoryStore::unusableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
    if (content == "<schema 3>") {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"writer"_s);
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(u"PRAGMA user_version = 3"_s));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"writer"_s);
    } else {
        // Plain text at the history's path, which SQLite does not accept as a database.
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }

    HistoryStore store;
    // 200 ms is the lock timeout passed to open, so a failed open returns quickly.
    QVERIFY(!store.open(path(), 200));
    // The placeholder is replaced by the real path, so the message must name the file.
    QCOMPARE(store.errorString(), QString(error).replace(u"@PATH@"_s, path()));
    QVERIFY(!store.isOpen());
    // A store that failed to open begins no run and returns 0, an id no run gets because ids start
    // at 1.
    QCOMPARE(store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning), 0);
}

void TestHistoryStore::specialFilesRefused_data()
{
    // A directory, a device and a named pipe. None of them is a regular file.
    QTest::addColumn<QString>("file"); // @DIR@: a new directory
    QTest::newRow("directory") << u"@DIR@"_s;
    QTest::newRow("device") << u"/dev/null"_s;
    QTest::newRow("fifo") << u"@DIR@/fifo"_s;
}

// Refused before SQLite sees them: it would make /dev/null-journal as root,
// and wait forever on a FIFO.
void TestHistoryStore::specialFilesRefused()
{
    QFETCH(QString, file);
    // @DIR@ becomes a subdirectory of the temporary directory, made on the next line, which serves
    // as the directory row itself or as the FIFO's parent.
    file.replace(u"@DIR@"_s, m_dir->filePath(u"special"_s));
    QVERIFY(QDir().mkpath(m_dir->filePath(u"special"_s)));
    // mkfifo makes a named pipe that only its owner may read and write. It returns 0 on success.
    if (file.endsWith(u"/fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);

    const QString error = u"历史记录“%1”不是普通文件（是目录、设备或管道），不能用作历史记录"_s.arg(file);
    HistoryStore store;
    QVERIFY(!store.open(file, 200));
    QCOMPARE(store.errorString(), error);
    // Opening for reading refuses the same files with the same message.
    QVERIFY(!store.openForReading(file));
    QCOMPARE(store.errorString(), error);
    QVERIFY(!store.isOpen());
}

// Another program's database, named as the history by mistake, is neither
// switched to WAL nor given Mirelo's tables.
void TestHistoryStore::foreignDatabaseLeftAlone()
{
    QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"other"_s);
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(u"CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"_s));
        // A table named runs, as the history's own table is, beside one that is not. Sharing one
        // table name does not make the file a history.
        QVERIFY(QSqlQuery(db).exec(u"CREATE TABLE runs (id INTEGER PRIMARY KEY)"_s));
    }
    QSqlDatabase::removeDatabase(u"other"_s);

    // The message lists notes, the table that is not the history's, and points to the --history
    // option and the history setting for choosing another file.
    const QString error = u"“%1”不是Mirelo的历史记录（其中的表：notes），不会改动它；请用 --history 或设置 history "
                          "另选一个文件"_s.arg(path());
    HistoryStore store;
    QVERIFY(!store.open(path(), 200));
    QCOMPARE(store.errorString(), error);
    QVERIFY(!store.openForReading(path()));
    QCOMPARE(store.errorString(), error);
    // Still in the default rollback-journal mode at schema version 0, with no log file. The failed
    // open wrote nothing to the file.
    QCOMPARE(pragma(path(), u"journal_mode"_s), u"delete"_s);
    QCOMPARE(pragma(path(), u"user_version"_s), u"0"_s);
    QVERIFY(!QFile::exists(path() + u"-wal"_s));
}

// A history written by the first version of Mirelo, made here by its SQL.
void TestHistoryStore::olderHistoryUpgraded()
{
    QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"v1"_s);
        db.setDatabaseName(path());
        QVERIFY(db.open());
        for (const QString &statement : {
                     // The version-1 schema: runs has no process id, and entries has no column for
                     // script hosts or views.
                     u"PRAGMA journal_mode = WAL"_s,
                     u"CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT,"
                     " command TEXT NOT NULL, program TEXT NOT NULL, outcome TEXT)"_s,
                     u"CREATE TABLE entries (id INTEGER PRIMARY KEY, run INTEGER NOT NULL REFERENCES runs(id),"
                     " position INTEGER NOT NULL, address TEXT NOT NULL, address_key TEXT NOT NULL, final_url TEXT,"
                     " status INTEGER NOT NULL, title TEXT, keywords TEXT, description TEXT, charset TEXT,"
                     " error TEXT, ms INTEGER NOT NULL, bytes INTEGER NOT NULL, queried TEXT NOT NULL,"
                     " problems TEXT, changed TEXT)"_s,
                     u"CREATE INDEX entries_by_address ON entries (address_key, run, id)"_s,
                     u"CREATE INDEX entries_by_run ON entries (run, position)"_s,
                     u"INSERT INTO runs VALUES (1, '2026-12-01T08:00:00.000Z', '2026-12-01T08:01:00.000Z', 'all',"
                     " 'mirelo-batch', 'finished')"_s,
                     u"INSERT INTO entries (run, position, address, address_key, final_url, status, title, keywords,"
                     " description, charset, error, ms, bytes, queried, problems, changed) VALUES"
                     " (1, 1, 'down.example', 'http://down.example', NULL, 0, '超时', '超时', '超时', NULL,"
                     " 'Connection refused', 5, 0, '2026-12-01T08:00:01.000Z', 'failed', ''),"
                     " (1, 2, 'big.example', 'http://big.example', 'http://big.example/', 200,"
                     " printf('%.40000c', 'x'), 'k', 'd', 'utf-8', NULL, 9, 50000, '2026-12-01T08:00:02.000Z',"
                     " 'no_keywords new', '')"_s,
                     u"PRAGMA user_version = 1"_s}) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(u"v1"_s);

    {
        // Read as it is, counted on reading, and not upgraded by reading.
        HistoryStore reader;
        // Opening for reading accepts version 1 as it is. Its run counts are worked out from the
        // rows when read: two addresses, one with a problem.
        QVERIFY2(reader.openForReading(path()), qPrintable(reader.errorString()));
        const QList<mirelo::HistoryRun> runs = reader.runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].addresses, 2);
        QCOMPARE(runs[0].problemSites, 1);
        QCOMPARE(reader.entries(1).value(0).problems, QStringList{u"failed"_s});
        // A title stored before the cap is read in full, 40,000 characters, when the entries are
        // listed.
        QCOMPARE(reader.entries(1).value(1).title.size(), 40000);
    }
    // Reading left the schema at version 1.
    QCOMPARE(pragma(path(), u"user_version"_s), u"1"_s);

    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    // Opening for writing upgrades the file to version 2.
    QCOMPARE(pragma(path(), u"user_version"_s), u"2"_s);
    const QList<mirelo::HistoryRun> runs = store.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].addresses, 2);
    QCOMPARE(runs[0].problemSites, 1);
    const qint64 run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning.addDays(1));
    // The keys are given as raw text equal to the stored key column, which is the form historyKey
    // produces.
    const auto records = store.previousRecords({u"http://down.example"_s, u"http://big.example"_s}, run);
    QCOMPARE(records.size(), 2);
    QVERIFY(records[0] && records[1]);
    QCOMPARE(records[0]->problems, QStringList{u"failed"_s});
    QCOMPARE(records[0]->error, u"Connection refused"_s);
    // The version-1 rows have no script hosts, and they come back as an empty list.
    QCOMPARE(records[0]->scriptHosts, QStringList());
    // Space-separated problem text is split into a list in its stored order.
    QCOMPARE(records[1]->problems, (QStringList{u"no_keywords"_s, u"new"_s}));
    QCOMPARE(records[1]->title, QString(32767, u'x')); // a row of before the cap, capped on reading
    HistoryEntry next = entry(run, 1, u"down.example"_s, u"back"_s);
    next.scriptHosts = {u"cdn.example"_s};
    // Once upgraded, a row with script hosts can be written and read back.
    QVERIFY2(store.writeEntries({next}), qPrintable(store.errorString()));
    QCOMPARE(store.entries(run).value(0).scriptHosts, QStringList{u"cdn.example"_s});
}

void TestHistoryStore::problemsAndScriptHostsRecalled()
{
    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const qint64 first = store.beginRun(u"all"_s, u"mirelo"_s, Morning);
    HistoryEntry hijacked = entry(first, 1, u"shop.example"_s, u"澳门博彩"_s);
    hijacked.problems = {u"watch_word"_s, u"changed"_s};
    hijacked.scriptHosts = {u"cdn.example"_s, u"evil.example"_s};
    // The views are stored as raw JSON bytes and compared byte for byte.
    hijacked.viewsJson = R"({"phone":{"title":"澳门博彩"}})";
    HistoryEntry plain = entry(first, 2, u"plain.example"_s, u"plain"_s);
    plain.problems = {u"no_keywords"_s, u"new"_s};
    QVERIFY2(store.writeEntries({hijacked, plain}), qPrintable(store.errorString()));

    const QList<HistoryEntry> written = store.entries(first);
    QCOMPARE(written.size(), 2);
    QCOMPARE(written[0].viewsJson, QByteArray(R"({"phone":{"title":"澳门博彩"}})"));
    // A row written with no views reads back as an empty byte array.
    QCOMPARE(written[1].viewsJson, QByteArray()); // none: NULL
    QCOMPARE(store.runs().value(0).addresses, 2);
    QCOMPARE(store.runs().value(0).problemSites, 1); // missing keywords and new are no problem

    const qint64 second = store.beginRun(u"all"_s, u"mirelo"_s, Morning.addDays(1));
    const auto records = store.previousRecords(
            {mirelo::historyKey(u"shop.example"_s), mirelo::historyKey(u"plain.example"_s)}, second);
    QCOMPARE(records.value(0)->problems, (QStringList{u"watch_word"_s, u"changed"_s}));
    QCOMPARE(records.value(0)->scriptHosts, (QStringList{u"cdn.example"_s, u"evil.example"_s}));
    QCOMPARE(records.value(1)->problems, (QStringList{u"no_keywords"_s, u"new"_s}));
    QCOMPARE(records.value(1)->scriptHosts, QStringList());
    QVERIFY2(store.writeEntries({entry(second, 1, u"shop.example"_s, u"my shop"_s)}), qPrintable(store.errorString()));
    const QList<HistoryEntry> seconds = store.entries(second);
    QCOMPARE(seconds.value(0).previous->problems, (QStringList{u"watch_word"_s, u"changed"_s}));
    QCOMPARE(seconds.value(0).previous->scriptHosts, (QStringList{u"cdn.example"_s, u"evil.example"_s}));
    // runs(1) yields just the latest run, the second.
    QCOMPARE(store.runs(1).size(), 1);
    QCOMPARE(store.runs(1).value(0).id, second);
}

// A batch whose program was killed has no end; one whose program still
// runs is left alone.
void TestHistoryStore::runsOfProgramsGoneMarkedUnfinished()
{
    // The id of a process that has ended and been waited for.
    QProcess shell;
    // true & starts a background process, echo $! prints its id, and wait reaps it. When the shell
    // finishes, that id belongs to a process that has ended.
    shell.start(u"sh"_s, {u"-c"_s, u"true & echo $!; wait"_s});
    QVERIFY(shell.waitForFinished());
    const qint64 dead = shell.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(dead > 0);
    {
        HistoryStore store;
        QVERIFY2(store.open(path()), qPrintable(store.errorString()));
        const qint64 killed = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
        QVERIFY(store.writeEntries({entry(killed, 1, u"a.example"_s, u"a"_s), entry(killed, 2, u"b.example"_s, u"b"_s)}));
        const qint64 empty = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning.addDays(1));
        // A run begun by this test's own process, which is still alive, so it must be left open.
        store.beginRun(u"title"_s, u"mirelo"_s, Morning.addDays(2)); // this program's, running
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"killer"_s);
        db.setDatabaseName(path());
        QVERIFY(db.open());
        // The connection writes the dead process's id into the pid column of the killed run and
        // the empty run, as if another program had begun them and died.
        QVERIFY(QSqlQuery(db).exec(u"UPDATE runs SET pid = %1 WHERE id IN (%2, %3)"_s.arg(dead).arg(killed).arg(empty)));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"killer"_s);
    }
    HistoryStore store;
    // Reopening is when runs of dead processes are closed.
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    const QList<mirelo::HistoryRun> runs = store.runs();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[2].outcome, u"unfinished"_s);
    // runs() is newest first, so index 2 is the killed run. It ends at its last row's time,
    // position 2, which is Morning plus 2 s.
    QCOMPARE(runs[2].ended, Morning.addSecs(2)); // its last row's
    QCOMPARE(runs[1].outcome, u"unfinished"_s);
    // The run without rows ends at its own start.
    QCOMPARE(runs[1].ended, Morning.addDays(1)); // its start's
    QCOMPARE(runs[0].outcome, QString());
    QVERIFY(!runs[0].ended.isValid());
}

// Title A, then two time-outs: the fourth batch's record is the last
// time-out, with A's texts beside it.
void TestHistoryStore::latestAnswerBehindFailures()
{
    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    qint64 run = 0;
    // Day 0 answers with title A and status 200. Days 1 and 2 time out, with status 0 and an error
    // naming the day. down.example fails every day.
    for (int day = 0; day < 3; ++day) {
        run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning.addDays(day));
        HistoryEntry row = entry(run, 1, u"shop.example"_s, day == 0 ? u"A"_s : u"超时"_s, day == 0 ? 200 : 0);
        if (day > 0)
            row.error = u"Operation timed out after %1 milliseconds"_s.arg(day);
        HistoryEntry never = entry(run, 2, u"down.example"_s, u"超时"_s, 0);
        never.error = u"Connection refused"_s;
        QVERIFY(store.writeEntries({row, never}));
    }
    const qint64 fourth = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning.addDays(3));
    const auto records = store.previousRecords(
            {mirelo::historyKey(u"shop.example"_s), mirelo::historyKey(u"down.example"_s)}, fourth);
    QVERIFY(records.value(0) && records.value(1));
    // The record is the latest row, day 2's time-out.
    QCOMPARE(records[0]->error, u"Operation timed out after 2 milliseconds"_s);
    QCOMPARE(records[0]->title, u"超时"_s);
    // lastFetched carries the latest row that had an answer, day 0's, with its title, keywords and
    // final URL.
    QVERIFY(records[0]->lastFetched);
    QCOMPARE(records[0]->lastFetched->title, u"A"_s);
    QCOMPARE(records[0]->lastFetched->keywords, u"shoes"_s);
    QCOMPARE(records[0]->lastFetched->finalUrl, u"http://shop.example/"_s);
    QCOMPARE(records[1]->lastFetched.has_value(), false); // never answered
    // An answered record is its own latest answer.
    QCOMPARE(store.previousRecords({mirelo::historyKey(u"shop.example"_s)}, run - 1).value(0)->lastFetched.has_value(),
             false);
}

void TestHistoryStore::prunedToTheRetention_data()
{
    QTest::addColumn<int>("keepRuns");
    QTest::addColumn<int>("keepDays");
    // Offsets in days from Morning, oldest first, of shop.example's rows that survive pruning.
    QTest::addColumn<QList<int>>("kept"); // the days of the listed address's rows kept, from now

    // Both bounds apply. Of the runs within 30 days (-20, -10 and 0), the latest two are -10 and
    // 0.
    QTest::newRow("the latest two of the last 30 days") << 2 << 30 << QList<int>{-10, 0};
    // Four runs are allowed, but only three fall within 30 days.
    QTest::newRow("the latest four of the last 30 days") << 4 << 30 << QList<int>{-20, -10, 0};
    // Zero days means no age bound, so the latest four runs' rows stay.
    QTest::newRow("the latest four") << 4 << 0 << QList<int>{-60, -20, -10, 0};
    // Zero runs means no count bound, and 65 days reaches back to -60.
    QTest::newRow("the last 65 days") << 0 << 65 << QList<int>{-60, -20, -10, 0};
    QTest::newRow("the latest alone") << 1 << 1000 << QList<int>{0};
    // Ten runs are allowed, but only the row of day 0 is within one day.
    QTest::newRow("the latest, however old") << 10 << 1 << QList<int>{0};
    QTest::newRow("no bound: all kept") << 0 << 0 << QList<int>{-90, -80, -70, -60, -20, -10, 0};
}

// A batch now, of one address with six earlier rows; another address last
// seen long ago is not the batch's to prune.
void TestHistoryStore::prunedToTheRetention()
{
    QFETCH(int, keepRuns);
    QFETCH(int, keepDays);
    QFETCH(QList<int>, kept);

    HistoryStore store;
    QVERIFY2(store.open(path()), qPrintable(store.errorString()));
    // auto_vacuum 2 is incremental mode, which lets deleted pages be handed back to the file
    // system on request.
    QCOMPARE(pragma(path(), u"auto_vacuum"_s), u"2"_s); // incremental
    const QList<int> days{-90, -80, -70, -60, -20, -10, 0};
    qint64 run = 0;
    for (int day : days) {
        const QDateTime when = Morning.addDays(day);
        // run ends up as the last run begun, the batch whose prune is done below.
        run = store.beginRun(u"all"_s, u"mirelo-batch"_s, when);
        QList<HistoryEntry> rows;
        HistoryEntry row = entry(run, 1, u"shop.example"_s, QString::number(day));
        // A 20,000-character description fills pages of its own, so deleting the row frees whole
        // pages.
        row.description = QString(20000, u'd'); // pages of its own, freed when it goes
        row.when = when;
        rows << row;
        // The oldest run also holds gone.example. That address does not appear in the batch being
        // pruned, so its row must stay.
        if (day == -90) {
            HistoryEntry gone = entry(run, 2, u"gone.example"_s, QString(20000, u'x'));
            gone.when = when;
            rows << gone;
        }
        QVERIFY(store.writeEntries(rows));
        QVERIFY(store.endRun(run, u"finished"_s, when.addSecs(1)));
    }
    // The arguments are the current batch, the retention as a count of runs and a count of days,
    // and the time taken as now.
    QVERIFY2(store.prune(run, {keepRuns, keepDays}, Morning), qPrintable(store.errorString()));

    QList<int> left;
    for (const mirelo::HistoryRun &batch : store.runs()) {
        for (const HistoryEntry &row : store.entries(batch.id)) {
            if (row.address == u"shop.example")
                left.prepend(row.title.toInt());
        }
    }
    QCOMPARE(left, kept);
    // The batch of -90 still holds gone.example; the others left empty are gone.
    QCOMPARE(store.runs().size(), kept.size() + (kept.contains(-90) ? 0 : 1));
    // The oldest run, id 1, is still there and last in the list.
    QCOMPARE(store.runs().last().id, 1);
    QCOMPARE(store.entries(1).last().address, u"gone.example"_s);
    // A free-list count of 0 shows the pages freed by pruning were released from the file, not
    // kept for reuse.
    QCOMPARE(pragma(path(), u"freelist_count"_s), u"0"_s);
}

// Another program holds the write lock, mid-transaction: the runs and a
// run's rows are read at once all the same, as they were last committed.
void TestHistoryStore::readingTakesNoLock()
{
    {
        HistoryStore store;
        QVERIFY2(store.open(path()), qPrintable(store.errorString()));
        const qint64 run = store.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);
        QVERIFY(store.writeEntries({entry(run, 1, u"shop.example"_s, u"my shop"_s)}));
        QVERIFY(store.endRun(run, u"finished"_s, Morning.addSecs(5)));
    }
    HistoryStore writer;
    QVERIFY2(writer.open(path()), qPrintable(writer.errorString()));
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"locker"_s);
    db.setDatabaseName(path());
    QVERIFY(db.open());
    // BEGIN IMMEDIATE takes the write lock at once. The insert below stays uncommitted while the
    // reader works.
    QVERIFY(QSqlQuery(db).exec(u"BEGIN IMMEDIATE"_s));
    QVERIFY(QSqlQuery(db).exec(u"INSERT INTO runs (started, command, program) VALUES ('x', 'all', 'other')"_s));

    QElapsedTimer timer;
    timer.start();
    HistoryStore reader;
    // A wait for the lock would take the whole minute.
    QVERIFY2(reader.openForReading(path(), 60000), qPrintable(reader.errorString()));
    const QList<mirelo::HistoryRun> runs = reader.runs();
    // The uncommitted run is not visible. Only the committed one is read.
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].outcome, u"finished"_s);
    QCOMPARE(reader.entries(runs[0].id).value(0).title, u"my shop"_s);
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    // Reading is all it may do.
    QVERIFY(!reader.isWritable());
    // A store opened for reading begins no run and writes no rows, whatever the lock state.
    QCOMPARE(reader.beginRun(u"all"_s, u"mirelo"_s, Morning), 0);
    QVERIFY(!reader.writeEntries({entry(1, 2, u"x.example"_s, u"x"_s)}));

    // The rollback releases the lock and discards the other program's run before the connection is
    // removed.
    QVERIFY(QSqlQuery(db).exec(u"ROLLBACK"_s));
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"locker"_s);
}

void TestHistoryStore::lockedPastItsTimeout()
{
    HistoryStore first;
    // A lock timeout of 100 ms keeps the failures below short.
    QVERIFY2(first.open(path(), 100), qPrintable(first.errorString()));
    const qint64 run = first.beginRun(u"all"_s, u"mirelo-batch"_s, Morning);

    // Another program holds the write lock for longer than the timeout.
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"locker"_s);
    db.setDatabaseName(path());
    QVERIFY(db.open());
    QVERIFY(QSqlQuery(db).exec(u"BEGIN IMMEDIATE"_s));

    HistoryStore second;
    // Opening for writing needs the lock that the other connection holds, and it fails once the
    // 100 ms have passed.
    QVERIFY(!second.open(path(), 100));
    QCOMPARE(second.errorString(), u"历史记录“%1”无法使用：另一个程序正在使用它，等待超时（database is locked）"_s.arg(path()));

    // Adding only keeps the row for the next write, so it succeeds even while the file is locked.
    QVERIFY(first.addEntry(entry(run, 1, u"shop.example"_s, u"my shop"_s))); // kept for the next write
    // The flush must write and so must wait for the lock. It fails with a message naming the file
    // and the timeout.
    QVERIFY(!first.flush());
    QCOMPARE(first.errorString(), u"历史记录“%1”无法写入：另一个程序正在使用它，等待超时（database is locked）"_s.arg(path()));

    QVERIFY(QSqlQuery(db).exec(u"ROLLBACK"_s));
    QVERIFY(first.addEntry(entry(run, 2, u"shop.example/a"_s, u"a"_s)));
    // With the lock released, the next flush succeeds.
    QVERIFY(first.flush());
    // The two rows added result in a single stored row.
    QCOMPARE(first.entries(run).size(), 1); // the rows of the failed write are not written twice
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"locker"_s);
}

// Another program holds a new history (still a rollback journal) while this
// one opens it: the switch to WAL mode waits for it like any other lock.
void TestHistoryStore::newHistoryLockedWhileItOpens()
{
    QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"locker"_s);
    db.setDatabaseName(path());
    QVERIFY(db.open());
    // An exclusive lock on a new, empty file that is still in rollback-journal mode blocks even
    // reading.
    QVERIFY(QSqlQuery(db).exec(u"BEGIN EXCLUSIVE"_s));

    // The open runs on another thread with its own store and a minute's timeout, so it can wait
    // while this thread releases the lock.
    auto opened = std::async(std::launch::async, [file = path()] {
        HistoryStore store;
        return store.open(file, 60000) ? QString() : store.errorString();
    });
    // 200 ms gives the other thread time to reach the lock and start waiting.
    QTest::qWait(200);
    QVERIFY(QSqlQuery(db).exec(u"COMMIT"_s));
    // An empty string means the open succeeded once the lock was released, instead of failing at
    // once.
    QCOMPARE(opened.get(), QString());
    // The waiting open went on to switch the file to write-ahead logging.
    QCOMPARE(pragma(path(), u"journal_mode"_s), u"wal"_s);
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"locker"_s);
}

// A test main that runs every slot under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "test_historystore.moc"
