// The recorder over a real engine, as the window uses it.

#include "batchfixture.h"
#include "historyrecorder.h"

#include <QSignalSpy>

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

QTEST_GUILESS_MAIN(TestHistoryRecorder)
#include "test_historyrecorder.moc"
