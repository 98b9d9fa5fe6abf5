// Host hostSlots: who comes into a full host next, and which paused page makes
// way for a nearer one.

#include "hostslots.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// The one host most tests use: scheme, host name and port together form the key that slots are
// counted under.
const HostKey Shop{u"http"_s, u"shop.example"_s, 80};

// Pairs each index with whether it is listed in dropping, keeping the order given; the data rows
// give the indexes nearest first.
std::vector<PausedPage> pausedPages(const QList<qsizetype> &indexes, const QList<qsizetype> &dropping)
{
    std::vector<PausedPage> pages;
    for (const qsizetype index : indexes)
        pages.push_back({index, dropping.contains(index)});
    return pages;
}

} // namespace

class TestHostSlots final : public QObject
{
    Q_OBJECT

private slots:
    void freedSlotGoesToTheNearest_data();
    void freedSlotGoesToTheNearest();
    void nearestHeldUp_data();
    void nearestHeldUp();
    void pageToDrop_data();
    void pageToDrop();
    void slotsAreCountedPerSchemeHostAndPort();
};

// A full host of two: one fetch leaves; who takes its slot.
void TestHostSlots::freedSlotGoesToTheNearest_data()
{
    QTest::addColumn<QList<qsizetype>>("queued"); // not started, waiting for the host
    QTest::addColumn<QList<qsizetype>>("waiting"); // under way, sent there by a redirect
    // Index of the entry whose turn it is; each row here uses either 0 or the queued entry's own
    // index.
    QTest::addColumn<qsizetype>("turn");
    // Passed to admitWaiting; it says whether a queued entry ahead of the turn may start now.
    QTest::addColumn<bool>("aheadMayStart");
    QTest::addColumn<qsizetype>("admitted"); // -1: the slot stays free for a queued entry
    // How many slots of Shop are in use after admitWaiting; 2 means the freed slot was taken
    // again.
    QTest::addColumn<int>("inside");

    // The host is full at two, give frees one, and the redirected fetch 5 is let in, so the count
    // returns to 2.
    QTest::newRow("a redirected fetch takes it") << QList<qsizetype>{} << QList<qsizetype>{5} << qsizetype(0) << true
                                                 << qsizetype(5) << 2;
    // Nearest means the lowest index: of 9, 4 and 6 the fetch at 4 is let in.
    QTest::newRow("the nearest of those waiting") << QList<qsizetype>{} << QList<qsizetype>{9, 4, 6} << qsizetype(0)
                                                  << true << qsizetype(4) << 2;
    // Queued 3 is nearer than waiting 5 and may start, so admitWaiting returns nothing and leaves
    // the slot free; the check after admitWaiting then finds 3 startable.
    QTest::newRow("a nearer queued entry that may start goes first")
            << QList<qsizetype>{3} << QList<qsizetype>{5} << qsizetype(0) << true << qsizetype(-1) << 1;
    // With aheadMayStart false, queued 3 does not hold the slot, so waiting 5 takes it.
    QTest::newRow("a nearer queued entry that may not start ahead does not")
            << QList<qsizetype>{3} << QList<qsizetype>{5} << qsizetype(0) << false << qsizetype(5) << 2;
    // Turn 3 is the queued entry itself, so it keeps the slot even though aheadMayStart is false.
    QTest::newRow("the turn's queued entry goes first even when nothing starts ahead")
            << QList<qsizetype>{3} << QList<qsizetype>{5} << qsizetype(3) << false << qsizetype(-1) << 1;
    // Queued 7 is farther than waiting 5, so 5 takes the slot.
    QTest::newRow("a farther queued entry waits") << QList<qsizetype>{7} << QList<qsizetype>{5} << qsizetype(0)
                                                  << true << qsizetype(5) << 2;
    // With nobody waiting, admitWaiting returns nothing and the slot stays for queued 7.
    QTest::newRow("nobody waiting") << QList<qsizetype>{7} << QList<qsizetype>{} << qsizetype(0) << true
                                    << qsizetype(-1) << 1;
}

void TestHostSlots::freedSlotGoesToTheNearest()
{
    QFETCH(QList<qsizetype>, queued);
    QFETCH(QList<qsizetype>, waiting);
    QFETCH(qsizetype, turn);
    QFETCH(bool, aheadMayStart);
    QFETCH(qsizetype, admitted);
    QFETCH(int, inside);

    HostSlots hostSlots;
    hostSlots.setPerHost(2);
    // Two takes fill the host of two before anything is queued or waits.
    hostSlots.take(Shop);
    hostSlots.take(Shop);
    QVERIFY(!hostSlots.hasRoom(Shop));
    for (const qsizetype index : queued)
        hostSlots.queue(Shop, index);
    for (const qsizetype index : waiting)
        hostSlots.wait(Shop, index);
    QVERIFY(!hostSlots.nearestStartable()); // no room: nothing queued may start

    // One slot must be freed before admitWaiting; when it admits a fetch, it takes that slot
    // again, as the inside count shows.
    hostSlots.give(Shop);
    const auto next = hostSlots.admitWaiting(Shop, turn, aheadMayStart);
    QCOMPARE(next.value_or(-1), admitted);
    QCOMPARE(hostSlots.inside(Shop), inside);
    // Only when nothing was let in and an entry is queued does the freed slot leave room, so
    // dereferencing nearestStartable is valid only in that case.
    if (admitted < 0 && !queued.isEmpty())
        QCOMPARE(hostSlots.nearestStartable()->first, queued.first());
}

// When a page ahead pauses inside a full host, whom it is holding up.
void TestHostSlots::nearestHeldUp_data()
{
    QTest::addColumn<QList<qsizetype>>("queued");
    QTest::addColumn<QList<qsizetype>>("waiting");
    QTest::addColumn<qsizetype>("turn");
    QTest::addColumn<qsizetype>("nearest"); // -1: nobody

    // With turn 0, the queued entry at 2 has not started and is not the turn's, so the redirected
    // fetch at 4 is the one held up.
    QTest::newRow("a fetch sent there by a redirect") << QList<qsizetype>{2} << QList<qsizetype>{4} << qsizetype(0)
                                                      << qsizetype(4);
    // When the turn is 2, the queued entry at the turn counts and is nearer than 4.
    QTest::newRow("the turn's entry, nearer than a redirected fetch")
            << QList<qsizetype>{2} << QList<qsizetype>{4} << qsizetype(2) << qsizetype(2);
    QTest::newRow("an entry ahead not yet started holds up nobody")
            << QList<qsizetype>{2} << QList<qsizetype>{} << qsizetype(0) << qsizetype(-1);
    QTest::newRow("nobody") << QList<qsizetype>{} << QList<qsizetype>{} << qsizetype(0) << qsizetype(-1);
}

void TestHostSlots::nearestHeldUp()
{
    QFETCH(QList<qsizetype>, queued);
    QFETCH(QList<qsizetype>, waiting);
    QFETCH(qsizetype, turn);
    QFETCH(qsizetype, nearest);

    HostSlots hostSlots;
    // A host of one, taken once, is full, so every queued or waiting entry is held up.
    hostSlots.setPerHost(1);
    hostSlots.take(Shop);
    for (const qsizetype index : queued)
        hostSlots.queue(Shop, index);
    for (const qsizetype index : waiting)
        hostSlots.wait(Shop, index);
    QCOMPARE(hostSlots.nearestHeldUp(Shop, turn).value_or(-1), nearest);
}

void TestHostSlots::pageToDrop_data()
{
    QTest::addColumn<QList<qsizetype>>("paused"); // inside the host, nearest first
    QTest::addColumn<QList<qsizetype>>("dropping");
    // Index of the page that needs a slot; -1 means there is none.
    QTest::addColumn<qsizetype>("nearer");
    QTest::addColumn<qsizetype>("turn");
    QTest::addColumn<qsizetype>("dropped"); // -1: none

    // Of the pages beyond 1, the farthest, 8, is dropped.
    QTest::newRow("the farthest of several") << QList<qsizetype>{3, 5, 8} << QList<qsizetype>{} << qsizetype(1)
                                             << qsizetype(0) << qsizetype(8);
    QTest::newRow("only one beyond the nearer page") << QList<qsizetype>{3, 5} << QList<qsizetype>{} << qsizetype(4)
                                                     << qsizetype(0) << qsizetype(5);
    // Both paused pages are nearer than 4, so none of them makes way.
    QTest::newRow("none beyond the nearer page") << QList<qsizetype>{2, 3} << QList<qsizetype>{} << qsizetype(4)
                                                 << qsizetype(0) << qsizetype(-1);
    // The turn's page, 5, is never chosen, so 3 is dropped even though it is nearer.
    QTest::newRow("never the turn's page") << QList<qsizetype>{3, 5} << QList<qsizetype>{} << qsizetype(1)
                                           << qsizetype(5) << qsizetype(3);
    // With 5 already being dropped, no second page is picked, and neither is 3.
    QTest::newRow("one already on its way out, farthest") << QList<qsizetype>{3, 5} << QList<qsizetype>{5}
                                                          << qsizetype(1) << qsizetype(0) << qsizetype(-1);
    // A page already being dropped, even the nearer one, means no other is picked.
    QTest::newRow("one already on its way out, nearer") << QList<qsizetype>{3, 5} << QList<qsizetype>{3}
                                                        << qsizetype(1) << qsizetype(0) << qsizetype(-1);
    // A nearer index of -1 means no page is asking, so nothing is dropped.
    QTest::newRow("no nearer page") << QList<qsizetype>{3, 5} << QList<qsizetype>{} << qsizetype(-1) << qsizetype(0)
                                    << qsizetype(-1);
    QTest::newRow("nothing paused") << QList<qsizetype>{} << QList<qsizetype>{} << qsizetype(1) << qsizetype(0)
                                    << qsizetype(-1);
}

void TestHostSlots::pageToDrop()
{
    QFETCH(QList<qsizetype>, paused);
    QFETCH(QList<qsizetype>, dropping);
    QFETCH(qsizetype, nearer);
    QFETCH(qsizetype, turn);
    QFETCH(qsizetype, dropped);

    // pageToDrop is a free function that works only on the list it is given; it uses no HostSlots
    // state.
    QCOMPARE(mirelo::pageToDrop(pausedPages(paused, dropping), nearer, turn).value_or(-1), dropped);
}

// The same host name on another port or scheme is another host.
void TestHostSlots::slotsAreCountedPerSchemeHostAndPort()
{
    HostSlots hostSlots;
    hostSlots.setPerHost(1);
    hostSlots.take(Shop);
    // Same scheme and name on port 8080 is a different key.
    const HostKey otherPort{u"http"_s, u"shop.example"_s, 8080};
    // Same name and port under https is a different key.
    const HostKey otherScheme{u"https"_s, u"shop.example"_s, 80};
    QVERIFY(!hostSlots.hasRoom(Shop));
    QVERIFY(hostSlots.hasRoom(otherPort));
    QVERIFY(hostSlots.hasRoom(otherScheme));
    // Shop is full, so its queued 4 cannot start, while 6 on the other port can.
    hostSlots.queue(Shop, 4);
    hostSlots.queue(otherPort, 6);
    // 6 is returned even though 4 is nearer, because Shop has no room.
    QCOMPARE(hostSlots.nearestStartable()->first, qsizetype(6));
    hostSlots.give(Shop);
    // Once Shop's slot is given back, the nearer 4 wins, and its host key is returned alongside
    // it.
    QCOMPARE(hostSlots.nearestStartable()->first, qsizetype(4));
    QCOMPARE(hostSlots.nearestStartable()->second, Shop);
}

QTEST_GUILESS_MAIN(TestHostSlots)
#include "test_hostslots.moc"
