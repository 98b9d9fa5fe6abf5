// mirelo-batch: the batch of the window's query buttons, without a window.

#include "alertsender.h"
#include "batchengine.h"
#include "batchoptions.h"
#include "batchtext.h"
#include "consoleprogress.h"
#include "ctrlc.h"
#include "fetchclient.h"
#include "historyrecorder.h"
#include "jsonlines.h"
#include "listfile.h"
#include "localsites.h"
#include "mail.h"
#include "openfiles.h"
#include "outputpaths.h"
#include "processsettings.h"
#include "recordfile.h"
#include "remainingfile.h"
#include "report.h"
#include "runnews.h"
#include "settingsfile.h"
#include "sitemap.h"
#include "watchwords.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// A stopped batch exits with 128 and the number of the signal that stopped it.
enum ExitCode {
    ExitFinished = 0,
    ExitFailed = 1,
    ExitUsage = 2,
    ExitFailOn = 3,      // --fail-on's condition was met
    ExitAlertFailed = 4, // an alert could not be sent
    ExitSignalled = 128,
};

// Where --local-sites looks for the web servers' configuration: "/", or the
// directory MIRELO_SITES_ROOT names, which tests fill with a tree of their own.
QString sitesRoot()
{
    const QString root = qEnvironmentVariable("MIRELO_SITES_ROOT");
    return root.isEmpty() ? u"/"_s : root;
}

int fail(QTextStream &err, const QString &message, int code)
{
    err << "mirelo-batch: " << message << '\n' << Qt::flush;
    return code;
}

QString againQuits(int signal)
{
    switch (signal) {
    case SIGTERM:
        return u"a second SIGTERM quits at once"_s;
    case SIGHUP:
        return u"a second SIGHUP quits at once"_s;
    default:
        return u"Ctrl-C again quits at once"_s;
    }
}

// The addresses of a sitemap as list entries, read in an event loop of
// their own before the batch starts.
std::variant<QStringList, QString> readSitemap(const QString &source, const FetchRequest &request, QTextStream &err)
{
    FetchClient client;
    SitemapReader reader(client, request);
    QEventLoop loop;
    QObject::connect(&reader, &SitemapReader::finished, &loop, &QEventLoop::quit);
    reader.start(source);
    loop.exec();
    if (!reader.succeeded())
        return reader.error();
    for (const QString &warning : reader.warnings())
        err << "mirelo-batch: " << warning << '\n';
    QStringList entries;
    entries.reserve(reader.urls().size());
    for (const QString &url : reader.urls())
        entries.append(asListEntry(url));
    err << "mirelo-batch: " << entries.size() << " addresses from " << reader.sitemapsRead()
        << (reader.sitemapsRead() == 1 ? " sitemap\n" : " sitemaps\n") << Qt::flush;
    return entries;
}

// What the alerts name as the list: its file, or the sitemap.
QString listName(const BatchOptions &options)
{
    if (!options.listPath.isEmpty() && options.listPath != u"-")
        return QFileInfo(options.listPath).absoluteFilePath();
    return options.sitemap;
}

bool writeSummary(const QString &path, const RunNews &news, const RunFacts &facts, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(runSummaryJson(news, facts)).toJson(QJsonDocument::Indented)) < 0
        || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool failOnMet(FailOn failOn, const RunNews &news)
{
    switch (failOn) {
    case FailOn::NewProblems:
        return news.newProblemCount() > 0;
    case FailOn::AnyProblem:
        return news.withProblems() > 0;
    case FailOn::Never:
        break;
    }
    return false;
}

// Sends the alerts of the options; false when one of them failed, each named.
bool sendBatchAlerts(const BatchOptions &options, const RunNews &news, const RunFacts &facts, QTextStream &err)
{
    if (options.alerts.isEmpty() || !news.hasNews())
        return true;
    const WebhookOptions webhook{options.settings.proxy, options.settings.insecure, options.settings.timeout,
                                 std::chrono::seconds(1), options.settings.userAgent.toUtf8()};
    SystemAlertChannels channels(webhook, findSendmail());
    const QStringList failures = sendAlerts(options.alerts, news, facts, channels);
    for (const QString &failure : failures)
        fail(err, failure, ExitAlertFailed);
    return failures.isEmpty();
}

} // namespace

int main(int argc, char *argv[])
{
    ProcessSettings process;
    raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    process.applicationCreated();
    QCoreApplication::setApplicationName(u"mirelo-batch"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(MIRELO_VERSION));
    QTextStream err(stderr);
    err.setEncoding(QStringConverter::Utf8);
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);

    const SettingsRead settings = readSettingsFile();
    const auto parsed = parseBatchOptions(QCoreApplication::arguments(), settings.settings);
    if (const QString *message = std::get_if<QString>(&parsed))
        return fail(err, *message, ExitUsage);
    const BatchOptions &options = std::get<BatchOptions>(parsed);
    for (const QString &problem : settings.problems)
        fail(err, problem, ExitUsage);
    if (!settings.problems.isEmpty())
        return ExitUsage;
    // Before anything is read, written or fetched: no file may stand for two.
    if (const auto clash = sameFileClash(batchFiles(options, QDate::currentDate())))
        return fail(err, *clash, ExitUsage);
    RemainingFile remaining;
    if (!options.remainingPath.isEmpty() && !options.listOnly && !remaining.open(options.remainingPath))
        return fail(err, u"cannot write \""_s + options.remainingPath + u"\": "_s + remaining.errorString(), ExitUsage);

    LocalSites localSites;
    if (options.localSites) {
        localSites = readLocalSites(sitesRoot());
        if (!localSites.error.isEmpty())
            return fail(err, localSites.error, ExitFailed);
    }
    QString list;
    if (!options.listPath.isEmpty()) {
        QFile file;
        const bool opened = options.listPath == u"-"
                ? file.open(stdin, QIODevice::ReadOnly)
                : (file.setFileName(options.listPath), file.open(QIODevice::ReadOnly));
        if (!opened)
            return fail(err, u"cannot read the list \""_s + options.listPath + u"\": "_s + file.errorString(), ExitFailed);
        list = listFromBytes(file.readAll());
    }
    if (options.localSites)
        list = prependSiteNames(localSites.names, list);

    ConsoleProgress progress(::isatty(STDERR_FILENO));
    BatchEngine engine;
    TurnSettings turnSettings;
    turnSettings.manualCharset = options.charset.has_value();
    turnSettings.charsetName = options.charset.value_or(QString());
    turnSettings.xlsLayout = options.xls;
    engine.setTurnSettings([turnSettings] { return turnSettings; });
    applySettings(options.settings, engine);
    if (options.settings.insecure)
        err << "mirelo-batch: insecure: TLS certificates are not checked\n" << Qt::flush;

    // The sitemap is fetched as the pages are: under the engine's request.
    QStringList sitemapEntries;
    if (!options.sitemap.isEmpty()) {
        auto read = readSitemap(options.sitemap, engine.fetchRequest(), err);
        if (const QString *message = std::get_if<QString>(&read))
            return fail(err, *message, ExitFailed);
        sitemapEntries = std::move(std::get<QStringList>(read));
    }
    if (options.listOnly) {
        for (const QString &entry : localSites.names + sitemapEntries)
            out << entry << '\n';
        return ExitFinished;
    }
    if (!sitemapEntries.isEmpty()) {
        list += sitemapEntries.join(u"\r\n"_s);
        sitemapEntries.clear();
    }

    RecordFile jsonl;
    if (!options.jsonlPath.isEmpty() && !jsonl.open(options.jsonlPath, RecordFile::Replace))
        return fail(err, u"cannot write \""_s + jsonl.path() + u"\": "_s + jsonl.errorString(), ExitFailed);

    // The history and the report are extra: when they fail, the result file
    // is still written as before.
    HistoryRecorder recorder(engine, u"mirelo-batch"_s);
    QObject::connect(&recorder, &HistoryRecorder::historyFailed, &engine,
                     [&progress](const QString &message) { progress.showMessage(u"mirelo-batch: "_s + message); });
    recorder.setWatchWords(watchWordsFor(options.settings.watchWords, options.settings.watchWordsAdd));
    // Written as the batch goes, beside its file, which it replaces only
    // once complete: a run refused or failed leaves that file as it was.
    ReportWriter report;
    if (!options.reportPath.isEmpty()) {
        if (!report.open(options.reportPath))
            return fail(err, u"cannot write \""_s + options.reportPath + u"\": "_s + report.errorString(), ExitFailed);
        QObject::connect(&recorder, &HistoryRecorder::reportRowJudged, &engine,
                         [&report](const ReportRow &row) { report.append(row); });
    }
    // The summary replaces its file only at the end; whether it can is
    // known now.
    if (!options.summaryPath.isEmpty()) {
        QSaveFile summary(options.summaryPath);
        if (!summary.open(QIODevice::WriteOnly))
            return fail(err, u"cannot write \""_s + options.summaryPath + u"\": "_s + summary.errorString(), ExitFailed);
        summary.cancelWriting();
    }
    recorder.setRetention({options.settings.historyKeepRuns, options.settings.historyKeepDays});
    recorder.useHistory(historyPathFor(options.settings.history));

    QObject::connect(&engine, &BatchEngine::progress, &engine,
                     [&progress](qsizetype index, qsizetype total, const QString &entry) {
                         progress.showProgress(index, total, entry);
                     });
    QObject::connect(&engine, &BatchEngine::refused, &engine,
                     [&progress](const BatchEnd &end) { progress.showMessage(endMessage(end)); });
    QObject::connect(&engine, &BatchEngine::finished, &engine, [&progress](const BatchEnd &end) { progress.showEnd(end); });
    // An entry whose JSON line cannot be written leaves the result file
    // again: both files end with the same entry, and the rest is unqueried.
    RunNews news;
    QObject::connect(&recorder, &HistoryRecorder::entryJudged, &engine,
                     [&](const BatchEntryReport &report, const EntryVerdict &verdict) {
        if (jsonl.isOpen() && !jsonl.append(jsonLine(report, verdictJson(verdict)))) {
            fail(err, u"cannot write \""_s + jsonl.path() + u"\": "_s + jsonl.errorString(), ExitFailed);
            jsonl.close();
            engine.withdrawEntry();
            return;
        }
        news.add(report, verdict);
    });
    QObject::connect(&engine, &BatchEngine::finished, &app, &QCoreApplication::quit);
    int stopSignal = 0;
    watchStopSignals(&engine, [&](int signal) {
        if (!engine.isRunning())
            return;
        if (stopSignal == 0)
            stopSignal = signal;
        progress.showMessage(u"mirelo-batch: stopping after the address being queried ("_s + againQuits(signal) + u')');
        engine.requestStop();
    });

    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    BatchPlan plan{std::exchange(list, QString()), options.command, options.outputDirectory};
    recorder.expectBatch(plan);
    const bool started = engine.start(plan);
    plan = {}; // the engine and the history keep what they need of the list
    if (started)
        app.exec();
    // The alerts compare with a history that holds this batch.
    recorder.waitForHistory();

    const BatchOutcome outcome = engine.lastOutcome();
    const bool ran = outcome == BatchOutcome::Finished || outcome == BatchOutcome::Stopped;
    if (ran) {
        progress.finishProgress();
        out << QFileInfo(engine.resultFilePath()).absoluteFilePath() << '\n' << Qt::flush;
    }
    // What was queried is reported also when the result file or the JSON
    // lines failed partway.
    const bool judged = ran || outcome == BatchOutcome::FileError || outcome == BatchOutcome::Withdrawn;
    const RunFacts facts{listName(options), startedAt, QDateTime::currentDateTimeUtc(), outcomeName(outcome)};
    bool reportFailed = false;
    if (judged) {
        if (report.isOpen() && !report.commit()) {
            fail(err, u"cannot write \""_s + options.reportPath + u"\": "_s + report.errorString(), ExitFailed);
            reportFailed = true;
        }
        if (!options.summaryPath.isEmpty()) {
            QString error;
            if (!writeSummary(options.summaryPath, news, facts, &error)) {
                fail(err, u"cannot write \""_s + options.summaryPath + u"\": "_s + error, ExitFailed);
                reportFailed = true;
            }
        }
        if (news.hasNews())
            err << "mirelo-batch: " << news.newProblemCount() << " with new problems, "
                << news.recoveredSites().size() << " recovered\n";
        err << "mirelo-batch: " << summaryLine(recorder.tally()) << '\n' << Qt::flush;
    }
    const QStringList unqueried = engine.unqueriedEntries();
    bool kept = true;
    if (remaining.isOpen() && (ran || outcome == BatchOutcome::FileError || outcome == BatchOutcome::Withdrawn))
        kept = remaining.keep(unqueried, err);
    else if (!unqueried.isEmpty())
        err << "mirelo-batch: " << unqueried.size() << " addresses not queried (--remaining FILE keeps them)\n"
            << Qt::flush;
    // Sent once every file is written, whatever became of them.
    const bool alerted = !judged || sendBatchAlerts(options, news, facts, err);
    if (!ran || !kept || reportFailed)
        return ExitFailed;
    if (outcome != BatchOutcome::Finished)
        return ExitSignalled + (stopSignal ? stopSignal : SIGINT);
    if (!alerted)
        return ExitAlertFailed;
    return failOnMet(options.failOn, news) ? ExitFailOn : ExitFinished;
}
