// Serves HTML pages at /page/N for benchmarks, on several ports or loopback
// addresses, with a fixed latency; optionally some that never answer and
// some hostile ones. Prints where it listens on one line, then runs until
// killed.

#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>

#include <QFile>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using mirelo::test::Route;
using mirelo::test::TestHttpServer;

namespace {

// Filler paragraphs are added while the size plus the 14 bytes of "</body></html>" stays below the
// requested size. The page therefore ends at or just above that size, by less than one paragraph;
// a request of 0 gives only the head and the closing tags.
QByteArray page(int n, int bytes)
{
    const QByteArray number = QByteArray::number(n);
    QByteArray body = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                      "<title>Page " + number + "</title>"
                      "<meta name=\"keywords\" content=\"page, " + number + "\">"
                      "<meta name=\"description\" content=\"Test page " + number + "\">"
                      "</head><body><p>Page " + number + "</p>";
    while (body.size() + 14 < bytes)
        body += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>";
    return body + "</body></html>";
}

// Pages that try to exhaust the client: a body without end, a gzip bomb
// and a page larger than any cap.
void addHostileRoutes(TestHttpServer &server)
{
    Route endless;
    endless.endless = true;
    // The route has no length and closes after sending; the body's twelve bytes are repeated until
    // the client stops reading.
    endless.body = "<p>again</p>";
    server.setRoute(u"/hostile/endless"_s, endless);

    Route bomb;
    // 256 MiB of spaces shrinks to a small gzip body. The compression runs once, here in setRoute,
    // so starting with the hostile routes costs that time and memory.
    bomb.body = QByteArray(qint64(256) << 20, ' ');
    bomb.encoding = Route::Encoding::Gzip;
    server.setRoute(u"/hostile/bomb"_s, bomb);

    Route big;
    // Sent with a Content-Length, so only a cap on size stops the client.
    big.body = "<title>big</title>" + QByteArray(qint64(40) << 20, 'x');
    server.setRoute(u"/hostile/big"_s, big);
}

// A small internet on loopback for benchmarks: sites on ports of 127.0.0.1
// whose latencies follow a lognormal law (median 150 ms, long tail), some
// dead (they never answer), some answering after 6 to 9 s; addresses spread
// over them at random, some answering with an error, some redirected to a
// page of another site; pages of pageBytes. Everything follows from the seed. Writes the list,
// and for each address the time it takes at the least (a dead site counts
// as the 10 s time limit), for the ideal schedule.
struct Internet final
{
    // These servers are owned here and kept alive by the Internet. list holds one URL per address,
    // and costs holds that address's seconds in the same order.
    std::vector<std::unique_ptr<TestHttpServer>> sites;
    QStringList list;
    QStringList costs;
};

// Every random value comes from one mt19937, drawn in a fixed order, so the same seed and counts
// build the same internet. Changing the order of the draws changes everything after them. Returns
// nullopt as soon as any site cannot listen.
std::optional<Internet> buildInternet(quint32 seed, int siteCount, int addressCount, int pageBytes)
{
    std::mt19937 random(seed);
    // The median of a lognormal is e to the power mu, so log(150) gives a median of 150 ms; a
    // sigma of 1 makes the long tail.
    std::lognormal_distribution<double> latency(std::log(150.0), 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> anySite(0, siteCount - 1);

    struct Site final
    {
        double seconds;
        bool dead;
    };
    Internet internet;
    std::vector<Site> sites;
    for (int i = 0; i < siteCount; ++i) {
        auto server = std::make_unique<TestHttpServer>();
        if (!server->start())
            return std::nullopt;
        const double kind = unit(random);
        const bool dead = kind < 0.03;
        // Example: a kind below 0.03 is dead, 0.04 is slow at 6 to 9 s, and 0.5 draws a lognormal
        // latency capped at 5000 ms. A dead site still draws a latency, which keeps the sequence
        // of draws the same.
        const double seconds = kind < 0.05 && !dead ? 6.0 + 3.0 * unit(random) : std::min(latency(random), 5000.0) / 1000.0;
        sites.push_back({seconds, dead});
        internet.sites.push_back(std::move(server));
    }
    // Every page of a site takes that site's latency. A dead site's routes are held and never
    // released, so it never answers.
    const auto route = [&](int site, QByteArray body, int status = 200) {
        Route r;
        r.status = status;
        r.headers.emplaceBack("Content-Type", "text/html; charset=utf-8");
        r.body = std::move(body);
        r.delay = std::chrono::milliseconds(qRound64(sites[site].seconds * 1000));
        r.held = sites[site].dead;
        return r;
    };
    const auto cost = [&](int site) { return sites[site].dead ? 10.0 : sites[site].seconds; };
    for (int n = 0; n < addressCount; ++n) {
        const int site = anySite(random);
        const QString path = u"/p/%1"_s.arg(n);
        const double kind = unit(random);
        double seconds = cost(site);
        // Kinds below 0.02 answer 500, those up to 0.04 answer 404, those up to 0.19 redirect
        // (15%), and all others serve a page.
        if (kind < 0.04) {
            internet.sites[site]->setRoute(path, route(site, "<title>error</title>", kind < 0.02 ? 500 : 404));
        } else if (kind < 0.19) {
            // The target is another random site, serving the same path, so one address can cost
            // two sites' latencies.
            const int target = anySite(random);
            Route moved = route(site, "moved", 302);
            moved.headers.emplaceBack("Location", internet.sites[target]->url(path).toEncoded());
            internet.sites[site]->setRoute(path, moved);
            internet.sites[target]->setRoute(path, route(target, page(n, pageBytes)));
            // Example: a 0.15 s origin redirecting to a 0.4 s target costs 0.55 s, capped at the
            // 10 s limit. A dead origin already counts as 10 s.
            if (!sites[site].dead)
                seconds = std::min(10.0, seconds + cost(target));
        } else {
            internet.sites[site]->setRoute(path, route(site, page(n, pageBytes)));
        }
        internet.list.append(internet.sites[site]->url(path).toString());
        internet.costs.append(QString::number(seconds, 'f', 3));
    }
    return internet;
}

bool writeLines(const QString &path, const QStringList &lines)
{
    QFile file(path);
    // The lines are joined with newlines and end with one more, so even an empty list writes a
    // single byte and counts as success.
    return file.open(QIODevice::WriteOnly) && file.write(lines.join(u'\n').toUtf8() + '\n') > 0;
}

// Sockets for every site and their connections.
void raiseOpenFileLimit()
{
    rlimit limit{};
    // The soft limit is raised to the hard one; when that fails, the limit stays as it was.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"mirelo-testserver"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
            u"Serves /page/0 ... /page/N-1 (HTML pages) with a fixed latency.\n"
            "Prints where it listens on one line of standard output: the ports separated by spaces, or with\n"
            "--addresses the address:port of each server."_s);
    parser.addHelpOption();
    const QCommandLineOption portsOption(u"ports"_s, u"Number of ports on 127.0.0.1 (default 1)."_s, u"count"_s, u"1"_s);
    const QCommandLineOption addressesOption(u"addresses"_s, u"Listen once on each of 127.0.0.1 ... 127.0.0.N instead."_s,
                                             u"count"_s);
    const QCommandLineOption latencyOption(u"latency-ms"_s, u"Delay before each answer (default 0)."_s, u"ms"_s, u"0"_s);
    const QCommandLineOption pagesOption(u"pages"_s, u"Number of pages per server (default 1000)."_s, u"count"_s, u"1000"_s);
    const QCommandLineOption bytesOption(u"page-bytes"_s, u"Size of each page, at least about 300 (default: as small as it comes)."_s,
                                         u"bytes"_s, u"0"_s);
    const QCommandLineOption hangOption(u"hang-every"_s, u"Every Kth page (/page/K-1, /page/2K-1, ...) never answers."_s,
                                        u"K"_s, u"0"_s);
    const QCommandLineOption closeOption(u"close-delimited"_s,
                                         u"Send the pages without a length: closing the connection ends each."_s);
    const QCommandLineOption sendTimeoutOption(
            u"send-timeout-ms"_s,
            u"Close a connection whose answer has made no way for this long, the rest unsent (default 0: never)."_s,
            u"ms"_s, u"0"_s);
    const QCommandLineOption hostileOption(u"hostile"_s,
                                           u"Also serve /hostile/endless, /hostile/bomb (256 MiB of gzip) and /hostile/big (40 MiB)."_s);
    const QCommandLineOption internetOption(u"internet"_s,
                                            u"Serve a simulated internet made from the seed instead (see --list)."_s, u"seed"_s);
    const QCommandLineOption sitesOption(u"sites"_s, u"Sites of the simulated internet (default 2000)."_s, u"count"_s,
                                         u"2000"_s);
    const QCommandLineOption listOption(u"list"_s, u"Where the simulated internet's list of addresses is written."_s,
                                        u"file"_s);
    const QCommandLineOption listLengthOption(u"list-length"_s, u"Addresses in that list (default 5000)."_s, u"count"_s,
                                              u"5000"_s);
    const QCommandLineOption costsOption(u"costs"_s,
                                         u"Where the least time of each of its addresses is written, in seconds."_s,
                                         u"file"_s);
    parser.addOptions({portsOption, addressesOption, latencyOption, pagesOption, bytesOption, hangOption, closeOption,
                       sendTimeoutOption, hostileOption, internetOption, sitesOption, listOption, listLengthOption,
                       costsOption});
    parser.process(app);

    if (parser.isSet(internetOption)) {
        raiseOpenFileLimit();
        bool ok = false;
        const quint32 seed = parser.value(internetOption).toUInt(&ok);
        const int sites = parser.value(sitesOption).toInt();
        const int addresses = parser.value(listLengthOption).toInt();
        // The simulated internet defaults to 4096-byte pages, while the plain mode defaults to the
        // smallest page.
        const int pageBytes = parser.isSet(bytesOption) ? parser.value(bytesOption).toInt() : 4096;
        if (!ok || sites < 2 || addresses < 1 || !parser.isSet(listOption) || !parser.isSet(costsOption)) {
            std::fputs("mirelo-testserver: --internet takes a seed, --list and --costs files, at least 2 sites\n", stderr);
            return 2;
        }
        const auto internet = buildInternet(seed, sites, addresses, pageBytes);
        if (!internet) {
            std::fputs("mirelo-testserver: cannot listen for every site\n", stderr);
            return 1;
        }
        if (!writeLines(parser.value(listOption), internet->list) || !writeLines(parser.value(costsOption), internet->costs)) {
            std::fputs("mirelo-testserver: cannot write the list or the costs\n", stderr);
            return 1;
        }
        // Only the count of sites is printed, since the addresses are in the list file.
        std::printf("%d sites\n", sites);
        std::fflush(stdout);
        return app.exec();
    }

    const auto number = [&](const QCommandLineOption &option, int low) -> std::optional<int> {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        // Example: "-1" with a minimum of 0, or "abc" anywhere, gives nullopt, which rejects the
        // whole command line.
        return ok && value >= low ? std::optional(value) : std::nullopt;
    };
    const bool byAddress = parser.isSet(addressesOption);
    const auto servers = number(byAddress ? addressesOption : portsOption, 1);
    const auto latency = number(latencyOption, 0);
    const auto pages = number(pagesOption, 1);
    const auto bytes = number(bytesOption, 0);
    const auto hangEvery = number(hangOption, 0);
    const auto sendTimeout = number(sendTimeoutOption, 0);
    if (!servers || *servers > 254 || !latency || !pages || !bytes || !hangEvery || !sendTimeout) {
        std::fputs("mirelo-testserver: the options take whole numbers (ports, addresses and pages at least 1)\n", stderr);
        return 2;
    }

    std::vector<std::unique_ptr<TestHttpServer>> running;
    QStringList places;
    for (int i = 0; i < *servers; ++i) {
        auto server = std::make_unique<TestHttpServer>();
        const QHostAddress address = byAddress ? QHostAddress(u"127.0.0.%1"_s.arg(i + 1)) : QHostAddress(QHostAddress::LocalHost);
        // No port is given, so each server gets a free one, reported below.
        if (!server->listen(address)) {
            std::fprintf(stderr, "mirelo-testserver: cannot listen: %s\n", qPrintable(server->errorString()));
            return 1;
        }
        for (int n = 0; n < *pages; ++n) {
            Route route;
            route.headers.emplaceBack("Content-Type", "text/html; charset=utf-8");
            route.body = page(n, *bytes);
            route.delay = std::chrono::milliseconds(*latency);
            // Example: with --hang-every 3, pages 2, 5, 8 and so on are held, and since nothing
            // releases them, they never answer.
            route.held = *hangEvery > 0 && n % *hangEvery == *hangEvery - 1;
            if (parser.isSet(closeOption))
                route.framing = Route::Framing::Close;
            route.sendTimeout = std::chrono::milliseconds(*sendTimeout);
            server->setRoute(u"/page/%1"_s.arg(n), route);
        }
        if (parser.isSet(hostileOption))
            addHostileRoutes(*server);
        const QString port = QString::number(server->serverPort());
        places.append(byAddress ? address.toString() + u':' + port : port);
        running.push_back(std::move(server));
    }
    // Everything goes on one line for the caller to read. The flush is needed because stdout may
    // be buffered when piped, and the event loop below never returns.
    std::printf("%s\n", qPrintable(places.join(u' ')));
    std::fflush(stdout);
    return app.exec();
}
