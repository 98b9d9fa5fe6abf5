// Serves HTML pages at /page/N for benchmarks, on several ports or loopback
// addresses, with a fixed latency; optionally some that never answer and
// some hostile ones. Prints where it listens on one line, then runs until
// killed.

#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using mirelo::test::Route;
using mirelo::test::TestHttpServer;

namespace {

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
    endless.body = "<p>again</p>";
    server.setRoute(u"/hostile/endless"_s, endless);

    Route bomb;
    bomb.body = QByteArray(qint64(256) << 20, ' ');
    bomb.encoding = Route::Encoding::Gzip;
    server.setRoute(u"/hostile/bomb"_s, bomb);

    Route big;
    big.body = "<title>big</title>" + QByteArray(qint64(40) << 20, 'x');
    server.setRoute(u"/hostile/big"_s, big);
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
    const QCommandLineOption hostileOption(u"hostile"_s,
                                           u"Also serve /hostile/endless, /hostile/bomb (256 MiB of gzip) and /hostile/big (40 MiB)."_s);
    parser.addOptions({portsOption, addressesOption, latencyOption, pagesOption, bytesOption, hangOption, hostileOption});
    parser.process(app);

    const auto number = [&](const QCommandLineOption &option, int low) -> std::optional<int> {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        return ok && value >= low ? std::optional(value) : std::nullopt;
    };
    const bool byAddress = parser.isSet(addressesOption);
    const auto servers = number(byAddress ? addressesOption : portsOption, 1);
    const auto latency = number(latencyOption, 0);
    const auto pages = number(pagesOption, 1);
    const auto bytes = number(bytesOption, 0);
    const auto hangEvery = number(hangOption, 0);
    if (!servers || *servers > 254 || !latency || !pages || !bytes || !hangEvery) {
        std::fputs("mirelo-testserver: the options take whole numbers (ports, addresses and pages at least 1)\n", stderr);
        return 2;
    }

    std::vector<std::unique_ptr<TestHttpServer>> running;
    QStringList places;
    for (int i = 0; i < *servers; ++i) {
        auto server = std::make_unique<TestHttpServer>();
        const QHostAddress address = byAddress ? QHostAddress(u"127.0.0.%1"_s.arg(i + 1)) : QHostAddress(QHostAddress::LocalHost);
        if (!server->listen(address)) {
            std::fprintf(stderr, "mirelo-testserver: cannot listen: %s\n", qPrintable(server->errorString()));
            return 1;
        }
        for (int n = 0; n < *pages; ++n) {
            Route route;
            route.headers.emplaceBack("Content-Type", "text/html; charset=utf-8");
            route.body = page(n, *bytes);
            route.delay = std::chrono::milliseconds(*latency);
            route.held = *hangEvery > 0 && n % *hangEvery == *hangEvery - 1;
            server->setRoute(u"/page/%1"_s.arg(n), route);
        }
        if (parser.isSet(hostileOption))
            addHostileRoutes(*server);
        const QString port = QString::number(server->serverPort());
        places.append(byAddress ? address.toString() + u':' + port : port);
        running.push_back(std::move(server));
    }
    std::printf("%s\n", qPrintable(places.join(u' ')));
    std::fflush(stdout);
    return app.exec();
}
