// mirelo-batch on lists whose pages are fetched ahead: redirects to busy
// hosts, redirect bodies, large pages, and a process short of open files.

#include "batchtesting.h"
#include "testserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace mirelo::test;

namespace {

const QByteArray ShopPage = "<html><head><title>My Shop</title></head></html>";

Route heldPage()
{
    Route route;
    route.body = ShopPage;
    route.held = true;
    return route;
}

// What mirelo-batch wrote for one address in its JSON lines.
struct Line final
{
    QString address;
    QString title;
    QString error;
};

// mirelo-batch over a list, run through bash so that a test may lower the
// limit of open files first; the event loop keeps turning meanwhile, so the
// test's servers answer it. Each address is fetched once, as a browser: the
// requests counted here are those of the fetching ahead.
class Run final
{
public:
    Run(const QString &dir, const QStringList &entries, const QStringList &options, const QString &shellFirst = {})
        : m_jsonl(dir + u"/r.jsonl"_s)
    {
        QFile list(dir + u"/list.txt"_s);
        if (list.open(QIODevice::WriteOnly))
            list.write(entries.join(u'\n').toUtf8() + '\n');
        list.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, dir + u"/config"_s);
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            environment.remove(QString::fromLatin1(name));
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(dir);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_err += QString::fromUtf8(m_process.readAllStandardError()); });
        const QString script = shellFirst + u" && exec \"$0\" \"$@\""_s;
        m_process.start(u"bash"_s, QStringList{u"-c"_s, shellFirst.isEmpty() ? u"exec \"$0\" \"$@\""_s : script,
                                               QStringLiteral(MIRELO_BATCH), u"--views"_s, u"browser"_s,
                                               u"--jsonl"_s, m_jsonl}
                                           + options + QStringList{list.fileName()});
    }

    // The lines of a batch that ran to its end, in list order; empty when it did not.
    QList<Line> lines(int waitMs = 60000)
    {
        [&] { QTRY_COMPARE_WITH_TIMEOUT(m_process.state(), QProcess::NotRunning, waitMs); }();
        if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit
            || m_process.exitCode() != 0) {
            qWarning("mirelo-batch: %s", qPrintable(m_err));
            return {};
        }
        QList<Line> lines;
        for (const QByteArray &text : readAll(m_jsonl).split('\n')) {
            if (text.isEmpty())
                continue;
            const QJsonObject object = QJsonDocument::fromJson(text).object();
            lines.append({object.value(u"address"_s).toString(), object.value(u"title"_s).toString(),
                          object.value(u"error"_s).toString()});
        }
        return lines;
    }

    ~Run()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QString m_jsonl;
    QProcess m_process;
    QString m_err;
};

QStringList errorsOf(const QList<Line> &lines)
{
    QStringList errors;
    for (const Line &line : lines)
        errors.append(line.error);
    return errors;
}

} // namespace

class TestBatchFetching final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void redirectsToOneSlowHostAllArrive();
    void turnRedirectedBehindHangingLaterPages();
    void redirectBodiesAreNotRead_data();
    void redirectBodiesAreNotRead();
    void largePagesAreFetchedOnce_data();
    void largePagesAreFetchedOnce();
    void openFilesUsedUpAreNoPagesFailure();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHttpServer> m_server;
};

void TestBatchFetching::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->start());
}

void TestBatchFetching::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

// Thirty addresses on one host each send their request on to a page of a
// second host that takes 0.4 s: six at a time there, the last ones come in
// after twice the time limit of 1 s, yet each page's own time is 0.4 s.
void TestBatchFetching::redirectsToOneSlowHostAllArrive()
{
    TestHttpServer target;
    QVERIFY(target.start());
    QStringList entries;
    for (int i = 0; i < 30; ++i) {
        Route slow;
        slow.body = "<title>page " + QByteArray::number(i) + "</title>";
        slow.delay = 400ms;
        target.setRoute(u"/%1"_s.arg(i), slow);
        m_server->setRedirect(u"/%1"_s.arg(i), target.url(u"/%1"_s.arg(i)).toEncoded());
        entries.append(m_server->url(u"/%1"_s.arg(i)).toString());
    }
    Run run(m_dir->path(), entries, {u"--timeout"_s, u"1"_s});
    const QList<Line> lines = run.lines();

    QCOMPARE(lines.size(), 30);
    QCOMPARE(errorsOf(lines), QStringList(30, QString()));
    QCOMPARE(lines.at(0).title, u"page 0"_s);
    QCOMPARE(lines.at(29).title, u"page 29"_s);
    QVERIFY(target.maxOpenConnections() <= 6);
}

// The first entry is sent to a host where the six entries after it hang:
// it waits there for room, and its time limit starts once it is in.
void TestBatchFetching::turnRedirectedBehindHangingLaterPages()
{
    TestHttpServer busy;
    QVERIFY(busy.start());
    busy.setPage(u"/page"_s, ShopPage);
    m_server->setRedirect(u"/first"_s, busy.url(u"/page"_s).toEncoded());
    QStringList entries{m_server->url(u"/first"_s).toString()};
    for (int i = 0; i < 6; ++i) {
        busy.setRoute(u"/hangs/%1"_s.arg(i), heldPage());
        entries.append(busy.url(u"/hangs/%1"_s.arg(i)).toString());
    }
    Run run(m_dir->path(), entries, {u"--timeout"_s, u"1"_s});
    const QList<Line> lines = run.lines();

    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(0).title, u"my shop"_s);
    QCOMPARE(errorsOf(lines), (QStringList{QString()} + QStringList(6, u"timed out after 1 s"_s)));
    QCOMPARE(busy.requestCount(u"/page"_s), 1);
}

// A redirect's body is not what was asked for: the target page comes
// whatever follows the redirect's head.
void TestBatchFetching::redirectBodiesAreNotRead_data()
{
    QTest::addColumn<bool>("endless");
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("endless body") << true << QByteArray() << QByteArray("<p>moved</p>");
    QTest::newRow("endless gzip-labelled body") << true << QByteArray("gzip") << QByteArray("not gzip at all");
    QTest::newRow("short body of an unknown coding") << false << QByteArray("br") << QByteArray("\x0b\x02\x80moved");
    QTest::newRow("body of 8 KiB") << false << QByteArray() << QByteArray(8 * 1024, 'm');
}

void TestBatchFetching::redirectBodiesAreNotRead()
{
    QFETCH(bool, endless);
    QFETCH(QByteArray, coding);
    QFETCH(QByteArray, body);

    TestHttpServer target;
    QVERIFY(target.start());
    target.setPage(u"/page"_s, ShopPage);
    Route redirect;
    redirect.status = 302;
    redirect.headers.emplaceBack("Location", target.url(u"/page"_s).toEncoded());
    if (!coding.isEmpty())
        redirect.headers.emplaceBack("Content-Encoding", coding);
    redirect.body = body;
    redirect.endless = endless;
    m_server->setRoute(u"/moved"_s, redirect);

    Run run(m_dir->path(), {m_server->url(u"/moved"_s).toString()}, {u"--timeout"_s, u"2"_s});
    const QList<Line> lines = run.lines();

    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).error, QString());
    QCOMPARE(lines.at(0).title, u"my shop"_s);
    // What the server pushed before it saw the connection close, socket
    // buffers included: a body read on for its 2 s would be gigabytes.
    QVERIFY2(m_server->bytesSent() < 16 * 1024 * 1024, qPrintable(QString::number(m_server->bytesSent())));
}

// Pages far larger than the 32 MiB kept for pages ahead of their turn:
// each is asked for about once, and what crosses the network is about what
// the pages weigh.
void TestBatchFetching::largePagesAreFetchedOnce_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<qint64>("pageBytes");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("maxRequests");

    QTest::newRow("10 pages of 20 MiB") << 10 << (qint64(20) << 20) << false << 12;
    QTest::newRow("12 gzip bombs of 64 MiB") << 12 << (qint64(64) << 20) << true << 14;
}

void TestBatchFetching::largePagesAreFetchedOnce()
{
    QFETCH(int, pages);
    QFETCH(qint64, pageBytes);
    QFETCH(bool, gzip);
    QFETCH(int, maxRequests);

    // One page under as many addresses: the server strips the query.
    Route big;
    big.body = "<title>big</title>";
    big.body += QByteArray(pageBytes - big.body.size(), ' ');
    big.encoding = gzip ? Route::Encoding::Gzip : Route::Encoding::Identity;
    m_server->setRoute(u"/big"_s, big);
    const qint64 wireBytes = gzip ? gzipCompress(big.body).size() : pageBytes;
    QStringList entries;
    for (int i = 0; i < pages; ++i)
        entries.append(m_server->url(u"/big"_s).toString() + u"?%1"_s.arg(i));
    Run run(m_dir->path(), entries, {u"--timeout"_s, u"60"_s});
    const QList<Line> lines = run.lines(180000);

    QCOMPARE(lines.size(), pages);
    QCOMPARE(errorsOf(lines), QStringList(pages, QString()));
    QCOMPARE(lines.at(pages - 1).title, u"big"_s);
    QVERIFY2(m_server->totalRequests() <= maxRequests, qPrintable(QString::number(m_server->totalRequests())));
    QVERIFY2(m_server->bytesSent() <= qint64(1.2 * double(pages * wireBytes)) + 64 * 1024,
             qPrintable(QString::number(m_server->bytesSent())));
}

// Far more requests allowed than the process may open files (64, some of
// them taken before the first request): every entry of a host that never
// answers runs out of time, none fails to connect.
void TestBatchFetching::openFilesUsedUpAreNoPagesFailure()
{
    QStringList entries;
    for (int i = 0; i < 80; ++i) {
        m_server->setRoute(u"/%1"_s.arg(i), heldPage());
        entries.append(m_server->url(u"/%1"_s.arg(i)).toString());
    }
    Run run(m_dir->path(), entries,
            {u"--timeout"_s, u"1"_s, u"--jobs"_s, u"256"_s, u"--per-host"_s, u"256"_s}, u"ulimit -n 64"_s);
    const QList<Line> lines = run.lines();

    QCOMPARE(lines.size(), 80);
    QCOMPARE(errorsOf(lines), QStringList(80, u"timed out after 1 s"_s));
}

QTEST_GUILESS_MAIN(TestBatchFetching)
#include "test_batchfetching.moc"
