// The body budget of pages fetched ahead: what counts, who pauses, when
// pages may start ahead.

#include "bodybudget.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// Runs steps such as "grow 2 100" on budget; the answers of the grow steps,
// "yes" or "no", separated by spaces.
QString run(BodyBudget &budget, const QStringList &steps)
{
    QStringList answers;
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        // value() gives an empty string past the end, so a step without numbers, such as "stop",
        // reads index 0 and bytes 0. Only grow and arrive use the bytes.
        const qsizetype index = words.value(1).toLongLong();
        const qint64 bytes = words.value(2).toLongLong();
        const QString &verb = words.first();
        if (verb == u"turn") {
            budget.setTurn(index);
        } else if (verb == u"grow") {
            answers << (budget.mayGrow(index, bytes) ? u"yes"_s : u"no"_s);
        } else if (verb == u"arrive") { // the fetch ends with its page
            // In the row "a page in counts until it is taken", held stays 100 after "arrive 1
            // 100", so an arrived page is counted once and not twice.
            budget.forget(index);
            budget.keep(index, bytes);
        } else if (verb == u"take") {
            budget.handOver(index);
        } else if (verb == u"drop") { // on its way out
            // Going by the row of a dropped page, its bytes leave held (held 0), but it stays in
            // the paused list and keeps later pages back until "gone".
            budget.uncount(index);
            budget.pause(index);
        } else if (verb == u"gone") {
            budget.forget(index);
        } else if (verb == u"stop") {
            budget.dropWaiting();
        } else {
            // An unknown verb stops the run, so a misspelt step cannot quietly give wrong answers.
            qFatal("unknown step %s", qPrintable(step));
        }
    }
    // Only grow steps add answers, so "yes no" lists the grow steps in order.
    return answers.join(u' ');
}

} // namespace

class TestBodyBudget final : public QObject
{
    Q_OBJECT

private slots:
    void budget_data();
    void budget();
};

void TestBodyBudget::budget_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("peak");
    QTest::addColumn<QList<qsizetype>>("paused");
    QTest::addColumn<bool>("mayStartAhead");
    QTest::addColumn<bool>("mayWake"); // the paused pages should ask again

    using Steps = QStringList;
    using Paused = QList<qsizetype>;
    // 100 + 100 = 200 is under 300, so both fit and room is left to start more ahead.
    QTest::newRow("within the limit") << qint64(300) << Steps{u"turn 0"_s, u"grow 1 100"_s, u"grow 2 100"_s}
                                      << u"yes yes"_s << qint64(200) << qint64(200) << Paused{} << true << false;
    // 200 fills the limit exactly and is still accepted, but with nothing left over, no page may
    // start ahead.
    QTest::newRow("filled to the limit exactly") << qint64(200) << Steps{u"turn 0"_s, u"grow 1 100"_s, u"grow 2 100"_s}
                                                 << u"yes yes"_s << qint64(200) << qint64(200) << Paused{} << false
                                                 << false;
    // 100 + 100 = 200 is more than 150, so page 2 is refused and paused, and held stays 100.
    QTest::newRow("a body that does not fit pauses")
            << qint64(150) << Steps{u"turn 0"_s, u"grow 1 100"_s, u"grow 2 100"_s} << u"yes no"_s << qint64(100)
            << qint64(100) << Paused{2} << false << true;
    // Page 1 is the turn, so its 500 bytes do not count. Page 2's 100 fills the limit of 100
    // exactly.
    QTest::newRow("the turn's body does not count")
            << qint64(100) << Steps{u"turn 1"_s, u"grow 1 500"_s, u"grow 2 100"_s} << u"yes yes"_s << qint64(100)
            << qint64(100) << Paused{} << false << false;
    // Turn 1 takes page 1's 100 out of the 150 held, leaving 50. Peak keeps 150.
    QTest::newRow("a page leaves the count when its turn comes")
            << qint64(1000) << Steps{u"turn 0"_s, u"grow 1 100"_s, u"grow 2 50"_s, u"turn 1"_s} << u"yes yes"_s
            << qint64(50) << qint64(150) << Paused{} << true << false;
    // Page 3's 10 would fit (100 + 10 ≤ 150), but it is refused because the nearer page 2 is
    // already paused.
    QTest::newRow("a page that fits waits behind a nearer paused one")
            << qint64(150) << Steps{u"turn 0"_s, u"grow 1 100"_s, u"grow 2 100"_s, u"grow 3 10"_s} << u"yes no no"_s
            << qint64(100) << qint64(100) << Paused{2, 3} << false << true;
    // Page 1 is nearer than the paused page 3, so its 10 is let in: 100 + 10 = 110.
    QTest::newRow("a nearer page goes past a farther paused one")
            << qint64(150) << Steps{u"turn 0"_s, u"grow 2 100"_s, u"grow 3 100"_s, u"grow 1 10"_s} << u"yes no yes"_s
            << qint64(110) << qint64(110) << Paused{3} << false << true;
    // Turn 1 frees page 1's 100. Page 2 asks again, fits, and leaves the paused list.
    QTest::newRow("a paused page that finds room goes on")
            << qint64(150) << Steps{u"turn 0"_s, u"grow 1 100"_s, u"grow 2 100"_s, u"turn 1"_s, u"grow 2 100"_s}
            << u"yes no yes"_s << qint64(100) << qint64(100) << Paused{} << true << false;
    QTest::newRow("a page in counts until it is taken")
            << qint64(150)
            << Steps{u"turn 0"_s, u"grow 1 100"_s, u"arrive 1 100"_s, u"grow 2 100"_s, u"take 1"_s, u"grow 2 100"_s}
            << u"yes no yes"_s << qint64(100) << qint64(100) << Paused{} << true << false;
    QTest::newRow("the turn's page in never counts")
            << qint64(150) << Steps{u"turn 1"_s, u"grow 1 100"_s, u"arrive 1 100"_s, u"grow 2 100"_s}
            << u"yes yes"_s << qint64(100) << qint64(100) << Paused{} << true << false;
    QTest::newRow("a page dropped gives its bytes back but holds others back until gone")
            << qint64(150) << Steps{u"turn 0"_s, u"grow 2 100"_s, u"grow 3 100"_s, u"drop 2"_s}
            << u"yes no"_s << qint64(0) << qint64(100) << Paused{2, 3} << false << true;
    QTest::newRow("a page dropped and gone")
            << qint64(150) << Steps{u"turn 0"_s, u"grow 2 100"_s, u"drop 2"_s, u"gone 2"_s} << u"yes"_s << qint64(0)
            << qint64(100) << Paused{} << true << false;
    // Page 1 stays counted after turn 2, so held is still 100 and the budget full. The turn's page
    // is paused, so mayWake is true.
    QTest::newRow("the turn's page paused is woken even when the budget is full")
            << qint64(100) << Steps{u"turn 0"_s, u"grow 1 100"_s, u"grow 2 10"_s, u"turn 2"_s} << u"yes no"_s
            << qint64(100) << qint64(100) << Paused{2} << false << true;
    // The stop drops arrived page 1's 100 but keeps page 2's 30 still in flight, so held goes to
    // 30 while peak stays 130.
    QTest::newRow("a stop drops the pages in but not those in flight")
            << qint64(1000)
            << Steps{u"turn 0"_s, u"grow 1 100"_s, u"arrive 1 100"_s, u"grow 2 30"_s, u"stop"_s} << u"yes yes"_s
            << qint64(30) << qint64(130) << Paused{} << true << false;
}

void TestBodyBudget::budget()
{
    QFETCH(qint64, limit);
    QFETCH(QStringList, steps);
    QFETCH(QString, answers);
    QFETCH(qint64, held);
    QFETCH(qint64, peak);
    QFETCH(QList<qsizetype>, paused);
    QFETCH(bool, mayStartAhead);
    QFETCH(bool, mayWake);

    BodyBudget budget;
    budget.setLimit(limit);
    QCOMPARE(run(budget, steps), answers);
    QCOMPARE(budget.held(), held);
    QCOMPARE(budget.peak(), peak);
    // Converting to QList compares the paused pages in order, which the rows give nearest first.
    QCOMPARE(QList<qsizetype>(budget.paused().begin(), budget.paused().end()), paused);
    QCOMPARE(budget.mayStartAhead(), mayStartAhead);
    QCOMPARE(budget.mayWake(), mayWake);
}

QTEST_GUILESS_MAIN(TestBodyBudget)
#include "test_bodybudget.moc"
