/*
 * Checks formatSeconds against a table of durations. Whole numbers and short fractions print as
 * given, longer fractions keep seven significant digits, and large values switch to exponent form.
 */
#include "batchtext.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestBatchText final : public QObject
{
    Q_OBJECT

private slots:
    void formatSeconds_data();
    void formatSeconds();
};

void TestBatchText::formatSeconds_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << u"0"_s;
    QTest::newRow("half") << 2.5 << u"2.5"_s;
    QTest::newRow("single precision") << 0.1 << u"0.1"_s;
    // 12.3456789 rounds to seven significant digits, 12.34568. The "large" row keeps the same
    // seven digits in exponent form.
    QTest::newRow("seven digits") << 12.3456789 << u"12.34568"_s;
    QTest::newRow("a day") << 86399.5 << u"86399.5"_s;
    QTest::newRow("large") << 123456789.0 << u"1.234568e+08"_s;
}

void TestBatchText::formatSeconds()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(mirelo::formatSeconds(seconds), text);
}

QTEST_GUILESS_MAIN(TestBatchText)
#include "test_batchtext.moc"
