// Writes a report of ROWS made-up addresses to FILE (.xlsx or .csv) and
// prints the time it took and the program's peak memory, so that
// /usr/bin/time -v and two sizes give the memory a row costs:
//   bench_report 100000 /tmp/r.xlsx
#include "report.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

long peakKilobytes()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A row as a batch gives it: the fields of an ordinary Chinese home page,
// every tenth one with problems.
ReportRow row(qint64 i)
{
    const QString address = u"www.shop%1.example.com"_s.arg(i);
    ReportRow row{address,
                  u"http://"_s + address + u"/index.html"_s,
                  200,
                  u"示例网站 %1 - Example Shop 首页 | 鞋子、包、服装批发"_s.arg(i),
                  u"鞋子, 包, 服装, 批发, shoes, bags, clothes, wholesale, 网店 %1"_s.arg(i),
                  u"示例网站是一家经营鞋子、包和服装的网店，提供批发和零售服务。Cheap shoes, bags and "
                  "clothes since 2008, shipped all over China. 编号 %1"_s.arg(i),
                  {},
                  {},
                  u"示例网站 %1 - Example Shop 首页"_s.arg(i),
                  120 + i % 900,
                  u"http://"_s + address + u"/index.html"_s};
    if (i % 10 == 0) {
        row.problems = QStringList{u"watch_word"_s, u"changed"_s};
        row.changed = QStringList{u"title"_s};
    }
    return row;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_report ROWS FILE\n");
        return 2;
    }
    const qint64 rows = std::atoll(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const long before = peakKilobytes();
    QElapsedTimer timer;
    timer.start();
    ReportWriter writer;
    bool written = writer.open(path);
    for (qint64 i = 0; written && i < rows; ++i)
        written = writer.append(row(i));
    written = written && writer.commit();
    if (!written) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(writer.errorString()));
        return 1;
    }
    std::printf("%lld rows in %.2f s; peak memory %ld KiB (%ld KiB before the report)\n", rows,
                double(timer.elapsed()) / 1000, peakKilobytes(), before);
    return 0;
}
