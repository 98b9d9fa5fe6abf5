// bench_window: the window's batch, with its history and its results window
// as the program has them, beside mirelo-batch on the same list, and how
// long the window's thread is ever kept from its events meanwhile.
//
//   bench_window [COUNT] [--no-history] [--rounds N]
//                            COUNT addresses (default 10,000) on 8 loopback
//                            addresses, 5 KB pages answered at once, N rounds
//                            (default 3) of mirelo-batch then the window:
//                            each round's times, the medians, their ratio
//                            and the longest step; --no-history: both
//                            without a history
//   bench_window --capped N  N pages at the size cap (endless bodies, gzip
//                            bombs, 40 MiB pages) in the window: the longest step

#include "desktop.h"
#include "historyrecorder.h"
#include "mainwindow.h"
#include "processsettings.h"
#include "resultswindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>

using namespace mirelo;

namespace {

// Shows nothing and opens nothing: the benchmark measures the batch alone.
class SilentDesktop final : public Desktop
{
public:
    void showMessage(QWidget *, const QString &) override {}
    bool openUrl(const QUrl &) override { return true; }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    void notify(const QString &, const QString &) override {}
};

QStringList startServer(QProcess &server, const QStringList &arguments)
{
    server.setProgram(QStringLiteral(MIRELO_TESTSERVER));
    server.setArguments(arguments);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    if (!server.waitForStarted() || !server.waitForReadyRead(60000))
        return {};
    return QString::fromLatin1(server.readLine()).trimmed().split(u' ');
}

// The work of the window's thread in each pass of its event loop, from one
// waking to the next, in the thread's own CPU time (waiting for events takes
// none, and another process taking the processor adds none): the
// longest pass is the longest the window was kept from answering. The
// longest gap between ticks of a 2 ms timer gives the same in wall time,
// waiting for the processor included.
class StepWatch final
{
public:
    StepWatch()
    {
        // Each pass begins with awake(); between two, any wait took no CPU.
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [this] {
            const double now = threadCpuMs();
            if (m_lastPass >= 0)
                m_longestCpu = std::max(m_longestCpu, now - m_lastPass);
            m_lastPass = now;
        });
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(2);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_longestWall = std::max(m_longestWall, m_sinceTick.nsecsElapsed() / 1e6 - 2.0);
            m_sinceTick.start();
        });
        m_sinceTick.start();
        m_tick.start();
    }
    double longestCpuMs() const { return m_longestCpu; }
    double longestWallMs() const { return m_longestWall; }

    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

private:
    double m_lastPass = -1;
    double m_longestCpu = 0;
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
    double m_longestWall = 0;
};

long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

struct WindowRun final
{
    double seconds = -1;
    double longestStepCpuMs = 0;
    double longestStepWallMs = 0;
    double threadCpuSeconds = 0;
    long pageFaults = 0; // the window's thread's, minor ones included
};

WindowRun windowRun(const QString &list, const QString &outputDir, bool keepHistory = true)
{
    SilentDesktop desktop;
    MainWindow window(desktop);
    window.setOutputDirectory(outputDir);
    // Beside the output directory, which holds the result file alone.
    const QString historyPath = QDir::cleanPath(outputDir) + QStringLiteral("-history.sqlite");
    HistoryRecorder history(window.engine(), QStringLiteral("mirelo"));
    history.useHistory(keepHistory ? historyPath : QString());
    QObject::connect(&window, &MainWindow::batchStarting, &history, &HistoryRecorder::expectBatch);
    ResultsWindow results(window.engine(), history, desktop);
    results.setHistoryPath(keepHistory ? historyPath : QString());
    window.show();
    window.setListText(list);
    QCoreApplication::processEvents();

    QEventLoop loop;
    QObject::connect(&window.engine(), &BatchEngine::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    window.findChild<QPushButton *>(QStringLiteral("GetAll"))->click();
    if (!window.engine().isRunning())
        return {};
    StepWatch watch;
    const double cpuStart = StepWatch::threadCpuMs();
    const long faultsStart = threadPageFaults();
    loop.exec();
    return {timer.nsecsElapsed() / 1e9, watch.longestCpuMs(), watch.longestWallMs(),
            (StepWatch::threadCpuMs() - cpuStart) / 1e3, threadPageFaults() - faultsStart};
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double batchRun(const QString &listFile, const QString &outputDir, bool keepHistory, double *cpuSeconds)
{
    const double cpuStart = childrenCpuSeconds();
    QProcess batch;
    batch.setProgram(QStringLiteral(MIRELO_BATCH));
    QStringList arguments{QStringLiteral("--command"), QStringLiteral("all"), QStringLiteral("--output-dir"), outputDir};
    if (!keepHistory)
        arguments << QStringLiteral("--history") << QStringLiteral("none");
    batch.setArguments(arguments << listFile);
    batch.setStandardOutputFile(QProcess::nullDevice());
    batch.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    batch.start();
    if (!batch.waitForFinished(-1) || batch.exitCode() != 0)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    *cpuSeconds = childrenCpuSeconds() - cpuStart;
    return seconds;
}

qsizetype resultLines(const QString &dir)
{
    const QStringList files = QDir(dir).entryList(QDir::Files);
    if (files.isEmpty())
        return 0;
    QFile file(QDir(dir).filePath(files.first()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().count("\r\n") : 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int cappedPages(int count)
{
    QProcess server;
    const QStringList places = startServer(server, {QStringLiteral("--hostile")});
    if (places.isEmpty()) {
        std::fputs("bench_window: the test server did not start\n", stderr);
        return 1;
    }
    const QStringList kinds{QStringLiteral("endless"), QStringLiteral("bomb"), QStringLiteral("big")};
    QString list;
    for (int i = 0; i < count; ++i)
        list += QStringLiteral("http://127.0.0.1:%1/hostile/%2\r\n").arg(places.first(), kinds[i % kinds.size()]);
    QTemporaryDir work;
    const WindowRun run = windowRun(list, work.path());
    server.kill();
    server.waitForFinished();
    std::printf("capped pages:  %d in %.2f s\n", count, run.seconds);
    std::printf("longest step:  %.1f ms of its CPU time, %.1f ms of wall time (target <= 50)\n",
                run.longestStepCpuMs, run.longestStepWallMs);
    return run.seconds > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ProcessSettings process; // as the window's program does
    QApplication app(argc, argv);
    process.applicationCreated();
    if (argc > 2 && QByteArray(argv[1]) == "--capped")
        return cappedPages(QByteArray(argv[2]).toInt());
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    // Both sides keep a history, as they do by default, unless told.
    bool keepHistory = true;
    int rounds = 3;
    for (int i = 2; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--no-history")
            keepHistory = false;
        else if (QByteArray(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = std::max(1, QByteArray(argv[++i]).toInt());
    }

    QProcess server;
    const int places = 8;
    const QStringList servers = startServer(
            server, {QStringLiteral("--addresses"), QString::number(places), QStringLiteral("--pages"),
                     QString::number(count / places + 1), QStringLiteral("--page-bytes"), QStringLiteral("5120")});
    if (servers.isEmpty()) {
        std::fputs("bench_window: the test server did not start\n", stderr);
        return 1;
    }
    QString list;
    for (int i = 0; i < count; ++i)
        list += QStringLiteral("http://%1/page/%2\r\n").arg(servers[i % places]).arg(i / places);

    // The machine's speed drifts: the two run in turn, A B A B, and the
    // medians are compared.
    QTemporaryDir work;
    const QString listFile = work.filePath(QStringLiteral("urls.txt"));
    QFile file(listFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(list.toUtf8()) < 0)
        return 1;
    file.close();

    QList<double> batchTimes, windowTimes, ratios;
    double longestStepCpuMs = 0;
    double longestStepWallMs = 0;
    bool complete = true;
    for (int round = 1; round <= rounds; ++round) {
        // Each round from a new history, so that all judge the same way.
        const QString roundDir = work.filePath(QString::number(round));
        QDir(work.path()).mkpath(QString::number(round) + QStringLiteral("/batch"));
        QDir(work.path()).mkpath(QString::number(round) + QStringLiteral("/window"));
        // mirelo-batch keeps its history there.
        qputenv("XDG_DATA_HOME", roundDir.toLocal8Bit());
        double batchCpuSeconds = 0;
        const double batchSeconds = batchRun(listFile, roundDir + QStringLiteral("/batch"), keepHistory, &batchCpuSeconds);
        const WindowRun window = windowRun(list, roundDir + QStringLiteral("/window"), keepHistory);
        const qsizetype batchLines = resultLines(roundDir + QStringLiteral("/batch"));
        const qsizetype windowLines = resultLines(roundDir + QStringLiteral("/window"));
        std::printf("round %d: mirelo-batch %.2f s (%.2f s CPU, %lld result lines), window %.2f s (%.2f s of its "
                    "thread's CPU, %ld page faults, %lld result lines), ratio %.2f, longest step %.1f ms CPU, %.1f ms wall\n",
                    round, batchSeconds, batchCpuSeconds, static_cast<long long>(batchLines), window.seconds,
                    window.threadCpuSeconds, window.pageFaults, static_cast<long long>(windowLines), window.seconds / batchSeconds,
                    window.longestStepCpuMs, window.longestStepWallMs);
        std::fflush(stdout);
        complete = complete && batchSeconds > 0 && window.seconds > 0 && batchLines == windowLines;
        batchTimes << batchSeconds;
        windowTimes << window.seconds;
        ratios << window.seconds / batchSeconds;
        longestStepCpuMs = std::max(longestStepCpuMs, window.longestStepCpuMs);
        longestStepWallMs = std::max(longestStepWallMs, window.longestStepWallMs);
    }
    server.kill();
    server.waitForFinished();

    std::printf("addresses:     %d, %d rounds\n", count, rounds);
    std::printf("mirelo-batch:  median %.2f s\n", median(batchTimes));
    std::printf("window:        median %.2f s\n", median(windowTimes));
    std::printf("window/batch:  %.2fx, median of the rounds' ratios %.2fx (target <= 1.3)\n",
                median(windowTimes) / median(batchTimes), median(ratios));
    std::printf("longest step:  %.1f ms of its CPU time, %.1f ms of wall time (target <= 50)\n",
                longestStepCpuMs, longestStepWallMs);
    return complete ? 0 : 1;
}
