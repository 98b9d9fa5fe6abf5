// The walk down the list for pages to fetch ahead, and the count of
// requests moving data.

#include "hostslots.h"
#include "listscan.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace mirelo;

namespace {

// A list whose entries are on the hosts named, one letter each ("a" is
// http://a.example/); an empty name is a blank line.
QStringList entriesOn(const QStringList &hosts)
{
    QStringList entries;
    for (qsizetype i = 0; i < hosts.size(); ++i)
        entries << (hosts[i].isEmpty() ? u"  "_s : u"http://%1.example/%2"_s.arg(hosts[i]).arg(i));
    return entries;
}

// Starts every entry the scan gives, as the queue does, until it gives none.
QList<qsizetype> startAll(ListScan &scan, HostSlots &hostSlots)
{
    QList<qsizetype> started;
    // The loop takes the host's slot for each entry it gets, so the next call sees that host in
    // use; it stops when next returns nothing.
    while (const auto next = scan.next(hostSlots)) {
        hostSlots.take(next->second);
        started << next->first;
    }
    return started;
}

} // namespace

class TestListScan final : public QObject
{
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void aheadOfTheTurn_data();
    void aheadOfTheTurn();
    void stalls_data();
    void stalls();
};

void TestListScan::order_data()
{
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<int>("perHost");
    // Limit on entries the scan holds queued for full hosts before it stops looking further.
    QTest::addColumn<qsizetype>("maxQueued");
    // -1 means no turn has been passed yet.
    QTest::addColumn<qsizetype>("turn");
    QTest::addColumn<QList<qsizetype>>("started");
    // The host names are turned back into keys with the same scheme and port as entriesOn, so give
    // frees the matching slots.
    QTest::addColumn<QStringList>("freed"); // then one fetch leaves each of these hosts
    QTest::addColumn<QList<qsizetype>>("startedThen");

    using Hosts = QStringList;
    using Indexes = QList<qsizetype>;
    // Blank lines at 1 and 3 are skipped; the indexes returned are still positions in the list.
    QTest::newRow("list order, blank lines left out")
            << Hosts{u"a"_s, u""_s, u"b"_s, u""_s, u"c"_s} << 6 << qsizetype(100) << qsizetype(-1)
            << Indexes{0, 2, 4} << Hosts{} << Indexes{};
    // Only entries after turn 1 are started.
    QTest::newRow("entries after the turn only")
            << Hosts{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << 6 << qsizetype(100) << qsizetype(1) << Indexes{2, 3}
            << Hosts{} << Indexes{};
    // A third entry on a cannot fit in two slots, so b at 3 starts past it; freeing one slot on a
    // then starts 2.
    QTest::newRow("a full host's entries wait, others go past them")
            << Hosts{u"a"_s, u"a"_s, u"a"_s, u"b"_s} << 2 << qsizetype(100) << qsizetype(-1) << Indexes{0, 1, 3}
            << Hosts{u"a"_s} << Indexes{2};
    // b is freed first, yet the nearest queued entry, 2, starts before 3; 4 stays queued behind 2
    // on host a.
    QTest::newRow("freed hostSlots go to the nearest queued entries")
            << Hosts{u"a"_s, u"b"_s, u"a"_s, u"b"_s, u"a"_s} << 1 << qsizetype(100) << qsizetype(-1)
            << Indexes{0, 1} << Hosts{u"b"_s, u"a"_s} << Indexes{2, 3};
    // The first queued entry on a, 1, gets the freed slot ahead of 3.
    QTest::newRow("an entry queued first goes in first")
            << Hosts{u"a"_s, u"a"_s, u"b"_s, u"a"_s} << 1 << qsizetype(100) << qsizetype(-1) << Indexes{0, 2}
            << Hosts{u"a"_s} << Indexes{1};
    // With entries 1 and 2 queued on a, the scan reaches the limit of two and never gets to b at
    // 4.
    QTest::newRow("looks no further than the queued entries allowed")
            << Hosts{u"a"_s, u"a"_s, u"a"_s, u"a"_s, u"b"_s} << 1 << qsizetype(2) << qsizetype(-1) << Indexes{0}
            << Hosts{u"a"_s} << Indexes{1};
}

void TestListScan::order()
{
    QFETCH(QStringList, hosts);
    QFETCH(int, perHost);
    QFETCH(qsizetype, maxQueued);
    QFETCH(qsizetype, turn);
    QFETCH(QList<qsizetype>, started);
    QFETCH(QStringList, freed);
    QFETCH(QList<qsizetype>, startedThen);

    ListScan scan;
    HostSlots hostSlots;
    hostSlots.setPerHost(perHost);
    scan.start(entriesOn(hosts));
    scan.setMaxQueued(maxQueued);
    scan.passTurn(turn);
    QCOMPARE(startAll(scan, hostSlots), started);

    for (const QString &host : freed)
        hostSlots.give(HostKey{u"http"_s, host + u".example"_s, 80});
    QCOMPARE(startAll(scan, hostSlots), startedThen);
}

void TestListScan::aheadOfTheTurn_data()
{
    QTest::addColumn<qsizetype>("aheadEntries");
    QTest::addColumn<qsizetype>("turn");
    QTest::addColumn<QList<qsizetype>>("started");

    using Indexes = QList<qsizetype>;
    // Before any turn, three entries, 0 to 2, start.
    QTest::newRow("before the first turn") << qsizetype(2) << qsizetype(-1) << Indexes{0, 1, 2};
    // Past turn 3, two entries, 4 and 5, start.
    QTest::newRow("past a turn") << qsizetype(2) << qsizetype(3) << Indexes{4, 5};
    // Only 7 is left after turn 6, so only one entry starts.
    QTest::newRow("near the end") << qsizetype(2) << qsizetype(6) << Indexes{7};
    // Even with no entries ahead allowed, the next entry after the turn starts.
    QTest::newRow("at least one") << qsizetype(0) << qsizetype(3) << Indexes{4};
}

// Eight entries on hosts of their own: how far past the turn the scan looks.
void TestListScan::aheadOfTheTurn()
{
    QFETCH(qsizetype, aheadEntries);
    QFETCH(qsizetype, turn);
    QFETCH(QList<qsizetype>, started);

    ListScan scan;
    HostSlots hostSlots;
    // Every entry has its own host, so host slots never hold anything back and only the look-ahead
    // limit matters.
    scan.start(entriesOn({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s}));
    scan.setAheadEntries(aheadEntries);
    scan.passTurn(turn);
    QCOMPARE(startAll(scan, hostSlots), started);
}

// Requests opened, ended and idle for a while, one step each: "open 0",
// "end 0", "idle 0 150" (ms without a byte).
void TestListScan::stalls_data()
{
    QTest::addColumn<int>("jobs");
    // Most requests that may be open at once, counting stalled ones.
    QTest::addColumn<int>("maxOpen");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("moving");
    QTest::addColumn<bool>("mayStartAhead");

    using Steps = QStringList;
    // Idle 50 ms is under the 100 ms stall time, so both jobs are busy and nothing may start
    // ahead.
    QTest::newRow("every job taken") << 2 << 8 << Steps{u"open 0"_s, u"open 1"_s, u"idle 0 50"_s} << 2 << false;
    // Idle for exactly the stall time counts as stalled, which frees a job.
    QTest::newRow("a request idle for the stall time stops counting")
            << 2 << 8 << Steps{u"open 0"_s, u"open 1"_s, u"idle 0 100"_s} << 1 << true;
    QTest::newRow("a millisecond short of it still counts")
            << 2 << 8 << Steps{u"open 0"_s, u"open 1"_s, u"idle 0 99"_s} << 2 << false;
    // An idle time of 0 means bytes arrived, so request 0 counts as moving again.
    QTest::newRow("a stalled request counts again once bytes come")
            << 2 << 8 << Steps{u"open 0"_s, u"open 1"_s, u"idle 0 150"_s, u"idle 0 0"_s} << 2 << false;
    QTest::newRow("a stalled request that ends leaves its job free")
            << 2 << 8 << Steps{u"open 0"_s, u"open 1"_s, u"idle 0 150"_s, u"end 0"_s} << 1 << true;
    QTest::newRow("a moving request that ends")
            << 2 << 8 << Steps{u"open 0"_s, u"open 1"_s, u"end 1"_s} << 1 << true;
    // All three are stalled, so none is moving, but three open requests already meet the open
    // limit of 3.
    QTest::newRow("stalled requests stay within the open limit")
            << 2 << 3 << Steps{u"open 0"_s, u"open 1"_s, u"open 2"_s, u"idle 0 200"_s, u"idle 1 200"_s,
                               u"idle 2 200"_s}
            << 0 << false;
}

void TestListScan::stalls()
{
    QFETCH(int, jobs);
    QFETCH(int, maxOpen);
    QFETCH(QStringList, steps);
    QFETCH(int, moving);
    QFETCH(bool, mayStartAhead);

    ListScan scan;
    // Two jobs, the open limit, and a 100 ms stall time.
    scan.setLimits(jobs, maxOpen, 100ms);
    // Tracks open requests beside the scan, since mayStartAhead is given the open count by its
    // caller.
    int open = 0;
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        const qsizetype index = words.at(1).toLongLong();
        if (words.first() == u"open") {
            scan.started(index);
            ++open;
        } else if (words.first() == u"end") {
            scan.ended(index);
            --open;
        } else {
            // Idle steps carry the idle time in milliseconds as their third word.
            scan.setIdle(index, std::chrono::milliseconds(words.at(2).toLongLong()));
        }
    }
    QCOMPARE(scan.moving(), moving);
    QCOMPARE(scan.mayStartAhead(open), mayStartAhead);
}

QTEST_GUILESS_MAIN(TestListScan)
#include "test_listscan.moc"
