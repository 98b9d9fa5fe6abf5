// The recorder over a real engine, as the window uses it.

#include "batchfixture.h"
#include "historyrecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

#ifdef Q_OS_LINUX
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace mirelo;
using namespace mirelo::test;

class TestHistoryRecorder final : public QObject, private BatchFixture
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(setUpBatch()); }
    void cleanup() { tearDownBatch(); }

    void recordsEachBatchAndItsAddresses();
    void everyRowLandsAndIsComparedWithItsOwn_data();
    void everyRowLandsAndIsComparedWithItsOwn();
    void writerFailureToldOnceResultsKept_data();
    void writerFailureToldOnceResultsKept();
    void batchEndNeverWaitsForALockedHistory();
    void writerThreadGivesWayToTheBatch();

private:
    // Serves count pages, /p0 …, titled prefix and their number; the list of
    // their addresses with a blank entry after every hundredth.
    QString servePages(int count, const QString &prefix)
    {
        QString list;
        for (int i = 0; i < count; ++i) {
            const QString path = u"/p%1"_s.arg(i);
            m_server->setPage(path, "<html><head><title>" + prefix.toUtf8() + QByteArray::number(i)
                                            + "</title></head></html>");
            list += at(path) + (i % 100 == 99 ? u"\r\n \r\n"_s : u"\r\n"_s);
        }
        return list;
    }
    bool runBatchOf(HistoryRecorder &recorder, const QString &list, bool expected)
    {
        m_host->list = list;
        if (expected)
            recorder.expectBatch({list, QueryCommand::Title, m_outputDirectory});
        return runBatch(QueryCommand::Title);
    }
};

void TestHistoryRecorder::recordsEachBatchAndItsAddresses()
{
    m_server->setPage(u"/shop"_s, ShopPage);
    m_server->setPage(u"/bags"_s, ShopPage);
    const QString path = m_dir->filePath(u"history.sqlite"_s);
    HistoryRecorder recorder(*m_engine, u"mirelo"_s);
    QSignalSpy failed(&recorder, &HistoryRecorder::historyFailed);
    QVERIFY(recorder.useHistory(path));

    // A blank entry between the two: positions count list entries.
    m_host->list = u"  "_s + typed(u"/shop"_s) + u"\r\n\r\n"_s + at(u"/bags"_s);
    QVERIFY(runBatch(QueryCommand::Title));
    QCOMPARE(recorder.tally().addresses, 2);
    QCOMPARE(recorder.tally().codes.value(u"new"_s), 2);

    // The next batch stops after its first address.
    m_host->list = typed(u"/shop"_s) + u"\r\n"_s + at(u"/bags"_s);
    QObject::connect(m_engine.get(), &BatchEngine::entryWritten, m_engine.get(),
                     [this] { m_engine->requestStop(); });
    QVERIFY(runBatch(QueryCommand::All));
    QCOMPARE(recorder.tally().addresses, 1);
    QCOMPARE(recorder.tally().withProblems, 0);
    recorder.waitForHistory();
    QCOMPARE(failed.count(), 0);

    HistoryStore store;
    QVERIFY2(store.open(path), qPrintable(store.errorString()));
    const QList<HistoryRun> runs = store.runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[1].command, u"title"_s);
    QCOMPARE(runs[1].program, u"mirelo"_s);
    QCOMPARE(runs[1].outcome, u"finished"_s);
    QVERIFY(runs[1].started <= runs[1].ended);
    QCOMPARE(runs[0].command, u"all"_s);
    QCOMPARE(runs[0].outcome, u"stopped"_s);

    const QList<HistoryEntry> first = store.entries(runs[1].id);
    QCOMPARE(first.size(), 2);
    QCOMPARE(first[0].position, 1);
    QCOMPARE(first[0].address, typed(u"/shop"_s));
    QCOMPARE(first[0].finalUrl, at(u"/shop"_s));
    QCOMPARE(first[0].status, 200);
    QCOMPARE(first[0].title, u"my shop"_s);
    QCOMPARE(first[0].charset, u"gb2312"_s);
    QCOMPARE(first[0].bytes, ShopPage.size());
    QCOMPARE(first[0].problems, QStringList{u"new"_s});
    QCOMPARE(first[1].position, 3);
    QCOMPARE(first[1].address, at(u"/bags"_s));

    // Unchanged since the first batch.
    const QList<HistoryEntry> second = store.entries(runs[0].id);
    QCOMPARE(second.size(), 1);
    QCOMPARE(second[0].address, typed(u"/shop"_s));
    QCOMPARE(second[0].problems, QStringList());
}

void TestHistoryRecorder::everyRowLandsAndIsComparedWithItsOwn_data()
{
    QTest::addColumn<bool>("expected"); // the plan was given before the start
    QTest::newRow("list known at the start") << true;
    QTest::newRow("looked up at each turn") << false;
}

// More rows than one write takes, and blank entries between them: each row
// is written once, in its place, and judged against the record of its own
// address.
void TestHistoryRecorder::everyRowLandsAndIsComparedWithItsOwn()
{
    QFETCH(bool, expected);
    const int count = 1050;
    const QString path = m_dir->filePath(u"history.sqlite"_s);
    HistoryRecorder recorder(*m_engine, u"mirelo"_s);
    QSignalSpy failed(&recorder, &HistoryRecorder::historyFailed);
    QVERIFY(recorder.useHistory(path));
    QList<ReportRow> rows;
    connect(&recorder, &HistoryRecorder::reportRowJudged, this, [&rows](const ReportRow &row) { rows << row; });

    QVERIFY(runBatchOf(recorder, servePages(count, u"old "_s), expected));
    QCOMPARE(recorder.tally().codes.value(u"new"_s), count);
    rows.clear();
    QVERIFY(runBatchOf(recorder, servePages(count, u"new "_s), expected));
    QCOMPARE(recorder.tally().addresses, count);
    QCOMPARE(recorder.tally().codes.value(u"new"_s), 0);
    QCOMPARE(recorder.tally().codes.value(u"changed"_s), count);
    QCOMPARE(rows.size(), count);
    QCOMPARE(rows[0].previousTitle, u"old 0"_s);
    QCOMPARE(rows[99].previousTitle, u"old 99"_s);
    QCOMPARE(rows[100].previousTitle, u"old 100"_s);
    QCOMPARE(rows[1049].previousTitle, u"old 1049"_s);
    recorder.waitForHistory();
    QCOMPARE(failed.count(), 0);

    HistoryStore store;
    QVERIFY2(store.open(path), qPrintable(store.errorString()));
    const QList<HistoryRun> runs = store.runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0].outcome, u"finished"_s);
    const QList<HistoryEntry> second = store.entries(runs[0].id);
    QCOMPARE(second.size(), count);
    QCOMPARE(second[0].position, 1);
    QCOMPARE(second[0].title, u"new 0"_s);
    QCOMPARE(second[100].position, 102); // after the first blank entry
    QCOMPARE(second[100].address, at(u"/p100"_s));
    QCOMPARE(second[100].title, u"new 100"_s);
    QCOMPARE(second[100].previous->title, u"old 100"_s);
    QCOMPARE(second[1049].position, 1060);
    QCOMPARE(second[1049].title, u"new 1049"_s);
    QCOMPARE(second[1049].changed, QStringList{u"title"_s});
    QCOMPARE(store.entries(runs[1].id).size(), count);
}

void TestHistoryRecorder::writerFailureToldOnceResultsKept_data()
{
    QTest::addColumn<int>("lockedAfter"); // addresses written before another program locks the history
    QTest::addColumn<int>("newCodes");
    // The batch's own row cannot be written: nothing is judged with history.
    QTest::newRow("locked at the start") << 0 << 0;
    // Its rows cannot be written; the records read at the start still count.
    QTest::newRow("locked after the first address") << 1 << 3;
}

// Another program keeps the history locked past the busy timeout: the
// writer's failure is told once, naming the file, and the batch and its
// result file go on as without history.
void TestHistoryRecorder::writerFailureToldOnceResultsKept()
{
    QFETCH(int, lockedAfter);
    QFETCH(int, newCodes);
    const QString path = m_dir->filePath(u"history.sqlite"_s);
    HistoryRecorder recorder(*m_engine, u"mirelo"_s);
    QSignalSpy failed(&recorder, &HistoryRecorder::historyFailed);
    QVERIFY(recorder.useHistory(path, 200));

    QSqlDatabase locker = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"locker"_s);
    locker.setDatabaseName(path);
    QVERIFY(locker.open());
    const auto lock = [&locker] { QVERIFY(QSqlQuery(locker).exec(u"BEGIN IMMEDIATE"_s)); };
    if (lockedAfter == 0)
        lock();
    int written = 0;
    QObject::connect(m_engine.get(), &BatchEngine::entryWritten, m_engine.get(), [&] {
        if (++written == lockedAfter)
            lock();
    });

    QVERIFY(runBatchOf(recorder, servePages(3, u"t"_s), true));
    recorder.waitForHistory();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed[0][0].toString(), u"历史记录“%1”无法写入：另一个程序正在使用它，等待超时（database is locked）；"
                                      "查询照常进行，但不记入历史记录"_s.arg(path));
    QCOMPARE(recorder.tally().addresses, 3);
    QCOMPARE(recorder.tally().codes.value(u"new"_s), newCodes);
    QCOMPARE(writtenAddresses(todaysFile(m_dir->path(), false)), (QStringList{at(u"/p0"_s), at(u"/p1"_s), at(u"/p2"_s)}));
    QVERIFY(!recorder.hasHistory());

    // The next batch goes on without history, and says nothing more.
    QVERIFY(runBatchOf(recorder, servePages(3, u"t"_s), true));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(recorder.tally().codes.value(u"new"_s), 0);

    QVERIFY(QSqlQuery(locker).exec(u"ROLLBACK"_s));
    locker.close();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"locker"_s);
    HistoryStore store;
    QVERIFY2(store.open(path), qPrintable(store.errorString()));
    const QList<HistoryRun> runs = store.runs();
    QCOMPARE(runs.size(), lockedAfter == 0 ? 0 : 1);
    if (!runs.isEmpty()) {
        QCOMPARE(runs[0].outcome, QString()); // its end was not written either
        QVERIFY(store.entries(runs[0].id).isEmpty());
    }
}

// Another program holds the history's write lock as the batch ends: the
// end returns at once, long before the busy timeout, and the batch's rows
// and end land once the lock is released.
void TestHistoryRecorder::batchEndNeverWaitsForALockedHistory()
{
    const QString path = m_dir->filePath(u"history.sqlite"_s);
    HistoryRecorder recorder(*m_engine, u"mirelo"_s);
    QSignalSpy failed(&recorder, &HistoryRecorder::historyFailed);
    QSignalSpy written(&recorder, &HistoryRecorder::historyWritten);
    QVERIFY(recorder.useHistory(path, 60000));

    QSqlDatabase locker = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"locker"_s);
    locker.setDatabaseName(path);
    QVERIFY(locker.open());
    int judged = 0;
    QObject::connect(&recorder, &HistoryRecorder::entryJudged, m_engine.get(), [&] {
        if (++judged == 3)
            QVERIFY(QSqlQuery(locker).exec(u"BEGIN IMMEDIATE"_s));
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(runBatchOf(recorder, servePages(3, u"t"_s), true));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(recorder.tally().addresses, 3);
    QCOMPARE(written.count(), 0);

    QVERIFY(QSqlQuery(locker).exec(u"ROLLBACK"_s));
    QVERIFY(written.wait(20000));
    QCOMPARE(failed.count(), 0);
    locker.close();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"locker"_s);

    HistoryStore store;
    QVERIFY2(store.open(path), qPrintable(store.errorString()));
    const QList<HistoryRun> runs = store.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].outcome, u"finished"_s);
    const QList<HistoryEntry> rows = store.entries(runs[0].id);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2].title, u"t2"_s);
}

QTEST_GUILESS_MAIN(TestHistoryRecorder)
// Where both want the processor, the batch's thread goes first.
void TestHistoryRecorder::writerThreadGivesWayToTheBatch()
{
#ifdef Q_OS_LINUX
    HistoryWriter writer;
    QVERIFY(writer.open(m_outputDirectory + u"/history.sqlite"_s, 1000)); // returns once its thread has run
    int writerTid = 0;
    for (const QString &task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(u"/proc/self/task/%1/comm"_s.arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "history")
            writerTid = task.toInt();
    }
    QVERIFY(writerTid > 0);
    errno = 0;
    const int writerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(writerTid));
    QCOMPARE(errno, 0);
    const int ownNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    QVERIFY2(writerNice > ownNice || ownNice == 19, qPrintable(u"%1 beside %2"_s.arg(writerNice).arg(ownNice)));
#else
    QSKIP("thread priorities are read here on Linux only");
#endif
}

#include "test_historyrecorder.moc"
