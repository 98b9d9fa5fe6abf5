// mirelo-batch: the batch of the window's query buttons, without a window.

#include "batchengine.h"
#include "consolehost.h"
#include "localsites.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

enum ExitCode { ExitFinished = 0, ExitFailed = 1, ExitUsage = 2, ExitStopped = 130 };

const char *const Description = R"(Fetches every address of a URL list and appends its title, meta keywords
and meta description to the result file, as the query buttons of the window do.

The list is read from FILE, or from standard input when FILE is "-" or absent,
as UTF-8; addresses are separated by line breaks or commas. An address without
"http://" or "https://" in front is fetched over http. Each page has 10 seconds;
one that fails or takes longer is written as "超时".

The result file is "查询结果(yyyy-MM-dd).txt" (or ".xls" with --xls) in the output
directory, written in the locale's character set with CR LF line ends and
appended to when it exists. Its path is printed on standard output at the end;
progress, messages and the final caption go to standard error.

With --jsonl, one JSON object per queried address is also written, in list
order, with the keys address, title, keywords, description (as in the result
file), status (HTTP status or null), final_url (after redirects), charset (the
name the charset rule settled on), encoding (the codec that decoded the page),
ms (time taken) and error (why the fetch failed, or null).

Ctrl-C stops the batch before its next address, as the stop button does; what
was written stays.

Exit status: 0 when the batch finished or --list-only printed the names (none
at all on a machine without a web server), 130 when it was stopped, 1 for an
empty list, a list that --command keywords refuses (a Chinese first
character), a file that cannot be read or written, or a web-server
configuration that --local-sites cannot read (the file, line and fault are
printed, and no batch runs), 2 for bad arguments.)";

int signalPipe[2] = {-1, -1};

void onSigint(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Ctrl-C reaches the event loop through a pipe; a second one ends the
// program at once, as the handler resets itself.
bool watchCtrlC(QObject *context, const std::function<void()> &onStop)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onStop] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) { }
        onStop();
    });
    struct sigaction action = {};
    action.sa_handler = onSigint;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGINT, &action, nullptr) == 0;
}

std::optional<QueryCommand> parseCommand(const QString &name)
{
    if (name == u"title")
        return QueryCommand::Title;
    if (name == u"keywords")
        return QueryCommand::Keywords;
    if (name == u"description")
        return QueryCommand::Description;
    if (name == u"all")
        return QueryCommand::All;
    return std::nullopt;
}

// The list as the text box holds it: every line break a CR LF.
QString listFromBytes(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\n', u"\r\n"_s);
    return text;
}

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QByteArray jsonLine(const BatchEntryReport &report)
{
    const QJsonObject object{
        {u"address"_s, report.address},
        {u"title"_s, report.info.title},
        {u"keywords"_s, report.info.keywords},
        {u"description"_s, report.info.description},
        {u"status"_s, report.status ? QJsonValue(report.status) : QJsonValue(QJsonValue::Null)},
        {u"final_url"_s, orNull(report.finalUrl)},
        {u"charset"_s, report.error.isEmpty() ? QJsonValue(report.charset) : QJsonValue(QJsonValue::Null)},
        {u"encoding"_s, orNull(QString::fromLatin1(report.encoding))},
        {u"ms"_s, report.elapsedMs},
        {u"error"_s, orNull(report.error)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

int fail(QTextStream &err, const QString &message, int code)
{
    err << "mirelo-batch: " << message << '\n' << Qt::flush;
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"mirelo-batch"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(MIRELO_VERSION));
    QTextStream err(stderr);
    err.setEncoding(QStringConverter::Utf8);
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption commandOption(u"command"_s, u"What to query: title, keywords, description or all (default)."_s,
                                           u"title|keywords|description|all"_s, u"all"_s);
    const QCommandLineOption xlsOption(u"xls"_s, u"Write the tab-separated \".xls\" result file."_s);
    const QCommandLineOption charsetOption(u"charset"_s, u"Decode every page in this character set instead of the one it declares."_s,
                                           u"NAME"_s);
    const QCommandLineOption jobsOption(u"jobs"_s, u"Requests in flight at once (default 16; 1 fetches one page at a time)."_s,
                                        u"N"_s, u"16"_s);
    const QCommandLineOption outputOption(u"output-dir"_s, u"Directory of the result file (default: the current one)."_s,
                                          u"DIR"_s);
    const QCommandLineOption jsonlOption(u"jsonl"_s, u"Also write one JSON object per queried address to FILE (replaced)."_s,
                                         u"FILE"_s);
    const QCommandLineOption sitesOption(u"local-sites"_s,
                                         u"Put the host names of this machine's web sites in front of the list (then FILE is optional: without it the list is just these names)."_s);
    const QCommandLineOption listOnlyOption(u"list-only"_s, u"With --local-sites: print the host names one per line and exit."_s);
    parser.addOptions({commandOption, xlsOption, charsetOption, jobsOption, outputOption, jsonlOption, sitesOption,
                       listOnlyOption});
    parser.addPositionalArgument(u"FILE"_s, u"The URL list; \"-\" or nothing reads standard input."_s, u"[FILE|-]"_s);
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(err, parser.errorText(), ExitUsage);
    if (parser.isSet(helpOption) || parser.isSet(u"help-all"_s))
        parser.showHelp(ExitFinished);
    if (parser.isSet(versionOption))
        parser.showVersion();

    const std::optional<QueryCommand> command = parseCommand(parser.value(commandOption));
    if (!command)
        return fail(err, u"unknown --command \""_s + parser.value(commandOption) + u"\"; use title, keywords, description or all"_s, ExitUsage);
    bool jobsOk = false;
    const int jobs = parser.value(jobsOption).toInt(&jobsOk);
    if (!jobsOk || jobs < 1 || jobs > 256)
        return fail(err, u"--jobs needs a whole number from 1 to 256"_s, ExitUsage);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return fail(err, u"give at most one list FILE"_s, ExitUsage);
    if (parser.isSet(listOnlyOption) && !parser.isSet(sitesOption))
        return fail(err, u"--list-only goes with --local-sites"_s, ExitUsage);

    LocalSites localSites;
    if (parser.isSet(sitesOption)) {
        localSites = readLocalSites();
        if (!localSites.error.isEmpty())
            return fail(err, localSites.error, ExitFailed);
    }
    if (parser.isSet(listOnlyOption)) {
        for (const QString &name : std::as_const(localSites.names))
            out << name << '\n';
        return ExitFinished;
    }

    QString list;
    const QString listPath = positional.value(0, u"-"_s);
    if (!parser.isSet(sitesOption) || !positional.isEmpty()) {
        QFile file;
        const bool opened = listPath == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                             : (file.setFileName(listPath), file.open(QIODevice::ReadOnly));
        if (!opened)
            return fail(err, u"cannot read the list \""_s + listPath + u"\": "_s + file.errorString(), ExitFailed);
        list = listFromBytes(file.readAll());
    }
    if (parser.isSet(sitesOption))
        list = prependSiteNames(localSites.names, list);

    QFile jsonl;
    if (parser.isSet(jsonlOption)) {
        jsonl.setFileName(parser.value(jsonlOption));
        if (!jsonl.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(err, u"cannot write \""_s + jsonl.fileName() + u"\": "_s + jsonl.errorString(), ExitFailed);
    }

    ConsoleHost host(list, parser.isSet(charsetOption), parser.value(charsetOption), parser.isSet(xlsOption),
                     ::isatty(STDERR_FILENO));
    BatchEngine engine(host);
    engine.setMaxInFlight(jobs);
    if (parser.isSet(outputOption))
        engine.setOutputDirectory(parser.value(outputOption));

    QObject::connect(&engine, &BatchEngine::progress, &engine,
                     [&host](qsizetype index, qsizetype total, const QString &entry) { host.showProgress(index, total, entry); });
    bool jsonlFailed = false;
    QObject::connect(&engine, &BatchEngine::entryWritten, &engine, [&](const BatchEntryReport &report) {
        if (!jsonl.isOpen())
            return;
        const QByteArray line = jsonLine(report);
        if (jsonl.write(line) != line.size() || !jsonl.flush()) {
            fail(err, u"cannot write \""_s + jsonl.fileName() + u"\": "_s + jsonl.errorString(), ExitFailed);
            jsonl.close();
            jsonlFailed = true;
            engine.requestStop();
        }
    });
    QObject::connect(&engine, &BatchEngine::finished, &app, &QCoreApplication::quit);
    watchCtrlC(&engine, [&] {
        if (!engine.isRunning())
            return;
        host.showMessage(u"mirelo-batch: stopping after the address being queried (Ctrl-C again quits at once)"_s);
        engine.requestStop();
    });

    if (engine.start(*command))
        app.exec();

    switch (engine.lastOutcome()) {
    case BatchOutcome::Finished:
    case BatchOutcome::Stopped:
        host.finishProgress();
        out << QFileInfo(engine.resultFilePath()).absoluteFilePath() << '\n';
        if (jsonlFailed)
            return ExitFailed;
        return engine.lastOutcome() == BatchOutcome::Finished ? ExitFinished : ExitStopped;
    default:
        return ExitFailed;
    }
}
