/*
 * Tests Lookahead's static rules with QTest data tables. due decides, from the turn's entry, the
 * first entry not looked up and the bytes held, whether a lookup may go ahead. pieceSize picks how
 * many entries the next piece takes, and bytesOf weighs a PreviousRecord. Each _data slot fills
 * named columns that QTest feeds row by row to its matching slot, which fetches them and compares
 * one call.
 */
#include "lookahead.h"

#include <QTest>

using namespace Qt::StringLiterals;
using mirelo::Lookahead;

class TestLookahead final : public QObject
{
    Q_OBJECT

private slots:
    void due_data();
    void due();
    void pieceSize_data();
    void pieceSize();
    void bytesOfARecord();
};

void TestLookahead::due_data()
{
    QTest::addColumn<qsizetype>("asked"); // the turn's entry
    QTest::addColumn<qsizetype>("next");  // the first entry not looked up
    QTest::addColumn<qsizetype>("heldBytes");
    QTest::addColumn<bool>("due");

    // One MiB is 1,048,576 bytes, so the byte bound in these rows, 16 MiB, is 16,777,216.
    const qsizetype MiB = 1 << 20;
    QTest::newRow("before the first turn") << qsizetype(-1) << qsizetype(0) << qsizetype(0) << true;
    QTest::newRow("a little ahead") << qsizetype(10) << qsizetype(400) << qsizetype(MiB) << true;
    // Here 4196 - 100 = 4096 entries ahead is still due, while the next row's 4197 - 100 = 4097 is
    // not, so the count bound sits at 4096.
    QTest::newRow("4096 ahead: the last piece allowed") << qsizetype(100) << qsizetype(4196) << qsizetype(0) << true;
    QTest::newRow("4097 ahead: the count's bound") << qsizetype(100) << qsizetype(4197) << qsizetype(0) << false;
    QTest::newRow("far ahead") << qsizetype(0) << qsizetype(1000000) << qsizetype(0) << false;
    // The byte check is strict: 16,777,215 held bytes still let a lookup through, and 16,777,216
    // stop it.
    QTest::newRow("bytes just under the bound") << qsizetype(10) << qsizetype(20) << qsizetype(16 * MiB - 1) << true;
    QTest::newRow("bytes at the bound") << qsizetype(10) << qsizetype(20) << qsizetype(16 * MiB) << false;
    QTest::newRow("huge records held") << qsizetype(10) << qsizetype(11) << qsizetype(900 * MiB) << false;
    // The turn's own record is looked up whatever is held, or the batch
    // would wait for ever.
    QTest::newRow("the turn's entry, bytes over") << qsizetype(11) << qsizetype(11) << qsizetype(900 * MiB) << true;
    // When the next entry lies behind the turn (30 against 5000), it is due whatever bytes are
    // held.
    QTest::newRow("behind the turn") << qsizetype(5000) << qsizetype(30) << qsizetype(900 * MiB) << true;
}

void TestLookahead::due()
{
    QFETCH(qsizetype, asked);
    QFETCH(qsizetype, next);
    QFETCH(qsizetype, heldBytes);
    QFETCH(bool, due);
    QCOMPARE(Lookahead::due(asked, next, heldBytes), due);
}

void TestLookahead::pieceSize_data()
{
    QTest::addColumn<qsizetype>("next");
    QTest::addColumn<qsizetype>("recordBytes");
    QTest::addColumn<qsizetype>("size");

    QTest::newRow("first piece") << qsizetype(0) << qsizetype(0) << qsizetype(16);
    // The first three rows show the size following next, raised to 16 and capped at 1024.
    QTest::newRow("growing with the place") << qsizetype(300) << qsizetype(0) << qsizetype(300);
    QTest::newRow("at most 1024") << qsizetype(50000) << qsizetype(0) << qsizetype(1024);
    QTest::newRow("small records") << qsizetype(50000) << qsizetype(400) << qsizetype(1024);
    // A quarter of 16 MiB in records of 256 KiB (titles at their cap).
    QTest::newRow("large records") << qsizetype(50000) << qsizetype(256 << 10) << qsizetype(16);
    // A 64 MiB record fits zero times into 4 MiB, yet the piece still holds one entry.
    QTest::newRow("huge records: one at a time") << qsizetype(50000) << qsizetype(64 << 20) << qsizetype(1);
}

void TestLookahead::pieceSize()
{
    QFETCH(qsizetype, next);
    QFETCH(qsizetype, recordBytes);
    QFETCH(qsizetype, size);
    QCOMPARE(Lookahead::pieceSize(next, recordBytes), size);
}

void TestLookahead::bytesOfARecord()
{
    mirelo::PreviousRecord record;
    QCOMPARE(Lookahead::bytesOf(record), 256);
    record.title = QString(32767, u'页');
    record.problems = {u"failed"_s};
    // Each UTF-16 unit counts 2 bytes: 256 + 2 × (32767 + 6 + 16) = 65,834, for the title, the
    // single problem string and 16 more units.
    QCOMPARE(Lookahead::bytesOf(record), 256 + 2 * (32767 + 6 + 16));
}

QTEST_GUILESS_MAIN(TestLookahead)
#include "test_lookahead.moc"
