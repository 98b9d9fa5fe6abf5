#include "batchengine.h"

#include "analysis.h"
#include "batchhost.h"
#include "batchtext.h"
#include "charset.h"
#include "fetchclient.h"
#include "fetchqueue.h"
#include "resultfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Pages up to this size are analysed on the spot; larger ones on a worker
// thread, so that the window keeps answering meanwhile.
constexpr qsizetype InlineAnalysisBytes = 256 * 1024;

bool yieldsAfterEntry(QueryCommand command)
{
    return command == QueryCommand::Title || command == QueryCommand::Description;
}

bool opensFileAfterStop(QueryCommand command)
{
    return command != QueryCommand::Title;
}

} // namespace

BatchEntryReport entryReport(const QString &address, FetchResult result, bool Check1, const QString &Char)
{
    BatchEntryReport report;
    report.address = address;
    report.status = result.status;
    report.finalUrl = result.finalUrl.toString();
    report.redirects = result.redirects;
    report.contentType = result.contentType;
    report.bytes = result.bytes;
    report.truncated = result.truncated;
    report.attempts = result.attempts;
    report.elapsedMs = result.elapsedMs;
    if (!result.ok) {
        report.info = {FailedText, FailedText, FailedText};
        report.error = result.error;
        return report;
    }
    SettledPage page = settleCharset(std::move(result.body), result.contentType, Check1, Char);
    report.info = analysePage(std::move(page.text));
    report.charset = page.charset;
    report.encoding = page.encoding;
    return report;
}

class BatchEngine::Private
{
public:
    Private(BatchEngine &q, BatchHost &host)
        : q(q)
        , host(host)
        , queue(client)
    {
        QObject::connect(&queue, &FetchQueue::ready, &q, [this](qsizetype index) {
            if (running && waiting && index == turn)
                scheduleCompletion();
        });
        QObject::connect(&analysis, &QFutureWatcher<BatchEntryReport>::finished, &q, [this] {
            if (running && analysing) {
                analysing = false;
                writeTurn(analysis.result());
            }
        });
    }

    bool begin(QueryCommand command);
    void scheduleTurn();
    void runTurn();
    void scheduleCompletion();
    void completeTurn();
    void writeTurn(const BatchEntryReport &report);
    void finishBatch();
    void stopBatch();
    void failWrite();
    void withdrawTurn();
    void keepUnqueriedFrom(qsizetype first);
    void endBatch(BatchOutcome outcome);
    QString elapsedSeconds() const { return formatSeconds(double(clock.nsecsElapsed()) / 1e9); }

    BatchEngine &q;
    BatchHost &host;
    FetchClient client;
    FetchQueue queue;
    FetchLimits limits;
    FetchRequest request;
    QString outputDirectory;
    BatchOutcome outcome = BatchOutcome::None;
    QFutureWatcher<BatchEntryReport> analysis;

    // One batch
    bool running = false;
    quint64 generation = 0;
    QueryCommand command = QueryCommand::All;
    QElapsedTimer clock;
    ResultFile file;
    QString resultPath;
    QStringList entries;
    QStringList unqueried;
    qsizetype turn = 0;
    bool waiting = false;   // the entry of this turn waits for its page
    bool analysing = false; // its page is being analysed on a worker thread
    bool completionQueued = false;
    bool withdrawn = false; // a listener of entryWritten could not keep the entry
};

bool BatchEngine::Private::begin(QueryCommand cmd)
{
    if (isBlank(host.listText())) {
        outcome = BatchOutcome::EmptyList;
        host.showMessage(u"请输入要查询的URL"_s);
        return false;
    }
    clock.start();
    host.setStopRequested(false);
    const QString list = commasToLineBreaks(host.listText());

    entries = list.split(u"\r\n"_s);
    unqueried.clear();
    turn = 0;

    const QString name = resultFileName(QDate::currentDate(), host.xlsLayout());
    resultPath = outputDirectory.isEmpty() ? name : QDir(outputDirectory).filePath(name);
    if (!file.open(resultPath)) {
        failWrite();
        entries.clear();
        return false;
    }
    if (cmd == QueryCommand::Keywords && startsWithDoubleByteCharacter(host.listText())) {
        file.close();
        entries.clear();
        outcome = BatchOutcome::DoubleByteStart;
        host.showMessage(u"抱歉，请不要输入中文域名！"_s);
        return false;
    }

    command = cmd;
    waiting = false;
    analysing = false;
    running = true;
    outcome = BatchOutcome::None;
    ++generation;
    queue.setLimits(limits);
    queue.setRequestTemplate(request);
    queue.start(entries);
    scheduleTurn();
    return true;
}

void BatchEngine::Private::scheduleTurn()
{
    QMetaObject::invokeMethod(
        &q,
        [this, batch = generation] {
            if (running && batch == generation)
                runTurn();
        },
        Qt::QueuedConnection);
}

// An entry's turn up to its fetch. Commands that do not yield after an entry
// go straight on past blank entries, as the one-at-a-time run did.
void BatchEngine::Private::runTurn()
{
    for (;;) {
        if (turn == entries.size()) {
            finishBatch();
            return;
        }
        // Seen before the entry leaves the list, so that a stop loses none.
        if (host.stopRequested()) {
            stopBatch();
            return;
        }
        const QString &entry = entries.at(turn);
        host.takeEntry(entry);
        if (isBlank(entry)) {
            ++turn;
            if (yieldsAfterEntry(command)) {
                scheduleTurn();
                return;
            }
            continue;
        }
        queue.setTurn(turn);
        waiting = true;
        host.setStatus(progressCaption(entries.size(), turn, entry));
        const quint64 batch = generation;
        emit q.progress(turn, entries.size(), entry);
        if (running && batch == generation && queue.isReady(turn))
            scheduleCompletion(); // fetched ahead: still let events run once, as a fetch does
        return;
    }
}

void BatchEngine::Private::scheduleCompletion()
{
    if (completionQueued)
        return;
    completionQueued = true;
    QMetaObject::invokeMethod(
        &q,
        [this, batch = generation] {
            completionQueued = false;
            if (running && batch == generation && waiting && queue.isReady(turn))
                completeTurn();
        },
        Qt::QueuedConnection);
}

void BatchEngine::Private::completeTurn()
{
    waiting = false;
    FetchResult result = queue.take(turn);
    const QString address = entryAddress(entries.at(turn));
    // Check1 and Char count as they stand now that the page has its turn.
    const bool manual = host.manualCharset();
    const QString charset = host.charsetName();
    if (result.body.size() <= InlineAnalysisBytes) {
        writeTurn(entryReport(address, std::move(result), manual, charset));
        return;
    }
    analysing = true;
    analysis.setFuture(QtConcurrent::run([address, result = std::move(result), manual, charset]() mutable {
        return entryReport(address, std::move(result), manual, charset);
    }));
}

void BatchEngine::Private::writeTurn(const BatchEntryReport &report)
{
    if (!file.append(resultEntryText(command, host.xlsLayout(), report.address, report.info))) {
        failWrite();
        return;
    }
    withdrawn = false;
    emit q.entryWritten(report);
    if (withdrawn) {
        withdrawTurn();
        return;
    }
    ++turn;
    if (yieldsAfterEntry(command))
        scheduleTurn();
    else
        runTurn();
}

void BatchEngine::Private::finishBatch()
{
    queue.clear();
    file.close();
    const QString seconds = elapsedSeconds();
    host.showMessage(u"分析完成，耗时："_s + seconds + u"秒"_s);
    host.setListText(QString());
    host.setStatus(finalCaption(entries.size(), seconds));
    if (!host.xlsLayout())
        host.openResultFile(QFileInfo(resultPath).absoluteFilePath());
    endBatch(BatchOutcome::Finished);
}

void BatchEngine::Private::stopBatch()
{
    queue.clear();
    keepUnqueriedFrom(turn);
    const QString seconds = elapsedSeconds();
    host.showMessage(u"程序已经成功停止，共耗时："_s + seconds + u"秒"_s);
    host.setStatus(finalCaption(entries.size(), seconds));
    file.close();
    if (opensFileAfterStop(command) && !host.xlsLayout())
        host.openResultFile(QFileInfo(resultPath).absoluteFilePath());
    endBatch(BatchOutcome::Stopped);
}

// The result file could not be created or written: say which and why, and
// end the batch with the entry whose lines it refused and every later one
// unqueried.
void BatchEngine::Private::failWrite()
{
    queue.clear();
    const QString reason = file.errorString();
    file.close();
    host.showMessage(u"无法写入结果文件“"_s + QFileInfo(resultPath).absoluteFilePath() + u"”："_s + reason);
    keepUnqueriedFrom(turn);
    if (running)
        endBatch(BatchOutcome::FileError);
    else
        outcome = BatchOutcome::FileError;
}

// The entry of this turn is in the result file, but not where a listener of
// entryWritten keeps it too: its lines go again, so that the files hold the
// same entries and a run over the unqueried ones completes both.
void BatchEngine::Private::withdrawTurn()
{
    queue.clear();
    if (!file.takeBackLast())
        host.showMessage(u"无法写入结果文件“"_s + QFileInfo(resultPath).absoluteFilePath() + u"”："_s + file.errorString());
    file.close();
    keepUnqueriedFrom(turn);
    endBatch(BatchOutcome::FileError);
}

void BatchEngine::Private::keepUnqueriedFrom(qsizetype first)
{
    for (qsizetype i = first; i < entries.size(); ++i) {
        if (!isBlank(entries.at(i)))
            unqueried.append(entries.at(i));
    }
}

void BatchEngine::Private::endBatch(BatchOutcome how)
{
    queue.clear();
    entries.clear();
    running = false;
    waiting = false;
    analysing = false;
    outcome = how;
    emit q.runningChanged(false);
    emit q.finished();
}

BatchEngine::BatchEngine(BatchHost &host, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(*this, host))
{
}

BatchEngine::~BatchEngine() = default;

void BatchEngine::setFetchLimits(const FetchLimits &limits)
{
    d->limits = limits;
}

const FetchLimits &BatchEngine::fetchLimits() const
{
    return d->limits;
}

void BatchEngine::setMaxInFlight(int count)
{
    d->limits.jobs = std::max(count, 1);
}

void BatchEngine::setMaxPerHost(int count)
{
    d->limits.perHost = std::max(count, 1);
}

void BatchEngine::setFetchRequest(const FetchRequest &request)
{
    d->request = request;
}

const FetchRequest &BatchEngine::fetchRequest() const
{
    return d->request;
}

void BatchEngine::setFetchTimeout(std::chrono::milliseconds timeout)
{
    d->request.timeout = timeout;
}

void BatchEngine::setOutputDirectory(const QString &directory)
{
    d->outputDirectory = directory;
}

bool BatchEngine::start(QueryCommand command)
{
    if (d->running)
        return false;
    if (!d->begin(command))
        return false;
    emit runningChanged(true);
    return true;
}

bool BatchEngine::isRunning() const
{
    return d->running;
}

void BatchEngine::withdrawEntry()
{
    d->withdrawn = true;
}

void BatchEngine::requestStop()
{
    d->host.setStopRequested(true);
    // The entry whose turn it is still gets its page and is written; the stop
    // is seen at the next entry.
    if (d->running)
        d->queue.stopAhead();
}

BatchOutcome BatchEngine::lastOutcome() const
{
    return d->outcome;
}

QString BatchEngine::resultFilePath() const
{
    return d->resultPath;
}

QStringList BatchEngine::unqueriedEntries() const
{
    return d->unqueried;
}

const FetchQueue &BatchEngine::fetchQueue() const
{
    return d->queue;
}

} // namespace mirelo
