// Serves small HTML pages at /page/N with a fixed latency on several ports,
// for benchmarks. Prints the chosen ports on one line, then runs until killed.

#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"mirelo-testserver"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
            u"Serves /page/0 ... /page/N-1 (small HTML pages) on 127.0.0.1 with a fixed latency.\n"
            "Prints the chosen ports, separated by spaces, on one line of standard output."_s);
    parser.addHelpOption();
    const QCommandLineOption portsOption(u"ports"_s, u"Number of ports to listen on (default 1)."_s, u"count"_s, u"1"_s);
    const QCommandLineOption latencyOption(u"latency-ms"_s, u"Delay before each answer (default 0)."_s, u"ms"_s, u"0"_s);
    const QCommandLineOption pagesOption(u"pages"_s, u"Number of pages per port (default 1000)."_s, u"count"_s, u"1000"_s);
    parser.addOptions({portsOption, latencyOption, pagesOption});
    parser.process(app);

    bool portsOk = false, latencyOk = false, pagesOk = false;
    const int ports = parser.value(portsOption).toInt(&portsOk);
    const int latency = parser.value(latencyOption).toInt(&latencyOk);
    const int pages = parser.value(pagesOption).toInt(&pagesOk);
    if (!portsOk || !latencyOk || !pagesOk || ports < 1 || latency < 0 || pages < 1) {
        std::fputs("mirelo-testserver: --ports, --latency-ms and --pages take whole numbers (ports, pages >= 1)\n", stderr);
        return 2;
    }

    std::vector<std::unique_ptr<mirelo::test::TestHttpServer>> servers;
    QStringList chosen;
    for (int i = 0; i < ports; ++i) {
        auto server = std::make_unique<mirelo::test::TestHttpServer>();
        if (!server->start()) {
            std::fprintf(stderr, "mirelo-testserver: cannot listen: %s\n", qPrintable(server->errorString()));
            return 1;
        }
        for (int n = 0; n < pages; ++n) {
            mirelo::test::Route route;
            route.headers.emplaceBack("Content-Type", "text/html; charset=utf-8");
            route.body = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                         "<title>Page " + QByteArray::number(n) + "</title>"
                         "<meta name=\"keywords\" content=\"page, " + QByteArray::number(n) + "\">"
                         "<meta name=\"description\" content=\"Test page " + QByteArray::number(n) + "\">"
                         "</head><body><p>Page " + QByteArray::number(n) + "</p></body></html>";
            route.delay = std::chrono::milliseconds(latency);
            server->setRoute(u"/page/%1"_s.arg(n), route);
        }
        chosen.append(QString::number(server->serverPort()));
        servers.push_back(std::move(server));
    }
    std::printf("%s\n", qPrintable(chosen.join(u' ')));
    std::fflush(stdout);
    return app.exec();
}
