#include "batchengine.h"

#include "aheadreports.h"
#include "analysis.h"
#include "batchtext.h"
#include "charset.h"
#include "fetchclient.h"
#include "fetchqueue.h"
#include "pagetext.h"
#include "resultfile.h"
#include "sitedomain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

bool yieldsAfterEntry(QueryCommand command)
{
    return command == QueryCommand::Title || command == QueryCommand::Description;
}

bool opensFileAfterStop(QueryCommand command)
{
    return command != QueryCommand::Title;
}

// The other views of the page, each compared with the browser's, and the
// browser's second answer, when there is one.
void addViews(BatchEntryReport &report, const FetchResult &result, bool manualCharset, const QString &charsetName)
{
    if (result.views.empty())
        return;
    ViewFields browser;
    browser.answered = result.ok && result.status < 400;
    browser.host = comparableHostName(result.finalUrl.host());
    browser.site = registrableDomain(browser.host);
    browser.info = report.info;
    for (const FetchResult &view : result.views) {
        const ViewFields fields = viewFields(view, manualCharset, charsetName);
        if (view.view == viewName(View::Browser)) {
            report.browserSteady = fields.answered && fields.host == browser.host && !viewDiffers(browser, fields);
            continue;
        }
        report.views.append({view.view, view.status, view.finalUrl.toString(), fields.info, view.error,
                             viewDiffers(browser, fields)});
    }
}

} // namespace

BatchEntryReport entryReport(const QString &address, FetchResult result, bool manualCharset,
                             const QString &charsetName, const QStringList &watchWords)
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
    report.error = result.error;
    report.failure = failureKindOf(result);
    // The page was fetched ahead; get_all gets it decoded as GetCode would.
    report.info = get_all(address, [&](const QString &) -> std::optional<QString> {
        if (!result.ok)
            return std::nullopt;
        SettledPage page = settleCharset(std::move(result.body), result.contentType, manualCharset, charsetName);
        report.charset = page.charset;
        report.encoding = page.encoding;
        // Read before analysis lower-cases the text in place: no copy.
        report.signs = readPageSigns(page.text, result.finalUrl, watchWords);
        return std::move(page.text);
    });
    addViews(report, result, manualCharset, charsetName);
    return report;
}

bool isCloaked(const BatchEntryReport &report)
{
    return report.browserSteady
        && std::any_of(report.views.cbegin(), report.views.cend(), [](const ViewReport &view) { return view.differs; });
}

QJsonValue viewsJson(const BatchEntryReport &report)
{
    if (report.views.isEmpty())
        return QJsonValue::Null;
    const auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text); };
    QJsonObject views;
    for (const ViewReport &view : report.views) {
        views.insert(view.view, QJsonObject{
                                        {u"status"_s, view.status ? QJsonValue(view.status) : QJsonValue(QJsonValue::Null)},
                                        {u"final_url"_s, orNull(view.finalUrl)},
                                        {u"title"_s, view.info.title},
                                        {u"keywords"_s, view.info.keywords},
                                        {u"description"_s, view.info.description},
                                        {u"error"_s, orNull(view.error)},
                                        {u"differs"_s, view.differs},
                                });
    }
    return views;
}

QString viewsJsonText(const BatchEntryReport &report)
{
    const QJsonValue views = viewsJson(report);
    if (views.isNull())
        return {};
    return QString::fromUtf8(QJsonDocument(views.toObject()).toJson(QJsonDocument::Compact));
}

QString outcomeName(BatchOutcome outcome)
{
    switch (outcome) {
    case BatchOutcome::Finished:
        return u"finished"_s;
    case BatchOutcome::Stopped:
        return u"stopped"_s;
    case BatchOutcome::FileError:
        return u"file_error"_s;
    case BatchOutcome::Withdrawn:
        return u"withdrawn"_s;
    case BatchOutcome::None:
    case BatchOutcome::EmptyList:
    case BatchOutcome::DoubleByteStart:
        break;
    }
    return u"failed"_s;
}

QString endMessage(const BatchEnd &end)
{
    switch (end.outcome) {
    case BatchOutcome::Finished:
        return u"分析完成，耗时："_s + end.seconds + u"秒"_s;
    case BatchOutcome::Stopped:
        return u"程序已经成功停止，共耗时："_s + end.seconds + u"秒"_s;
    case BatchOutcome::EmptyList:
        return u"请输入要查询的URL"_s;
    case BatchOutcome::DoubleByteStart:
        return u"抱歉，请不要输入中文域名！"_s;
    case BatchOutcome::FileError:
        return u"无法写入结果文件“"_s + end.resultFile + u"”："_s + end.error;
    case BatchOutcome::Withdrawn: // the listener that withdrew the entry has said why
    case BatchOutcome::None:
        break;
    }
    return {};
}

bool opensResultFile(const BatchEnd &end)
{
    return end.outcome == BatchOutcome::Finished
        || (end.outcome == BatchOutcome::Stopped && opensFileAfterStop(end.command));
}

class BatchEngine::Private
{
public:
    // Where a running batch stands. Each step waits for one thing; the
    // queued calls check that the batch still waits for it.
    enum class Step {
        Idle,             // no batch runs
        TurnQueued,       // the next entry's turn comes with the next pass of the event loop
        Turning,          // an entry's turn runs, or its lines are being written
        WaitingForPage,   // the entry whose turn it is waits for its page
        CompletionQueued, // its page, or its report made ahead, is in; it is used with the next pass of the event loop
        Analysing,        // its page is being analysed on a worker thread
    };

    explicit Private(BatchEngine &q)
        : q(q)
        , queue(client.clock(), viewFetchers(pageFetchers(client), [this] { return views; }))
        , ahead(queue)
    {
        QObject::connect(&queue, &FetchQueue::ready, &q, [this](qsizetype index) {
            if (step == Step::WaitingForPage && index == turn)
                scheduleCompletion();
        });
        QObject::connect(&analysis, &QFutureWatcher<BatchEntryReport>::finished, &q, [this] {
            if (step == Step::Analysing)
                writeTurn(analysis.result());
        });
    }

    bool begin(const BatchPlan &plan);
    void scheduleTurn();
    void runTurn();
    void scheduleCompletion();
    void completeTurn();
    void completeTurnAhead();
    void writeTurn(const BatchEntryReport &report);
    void finishBatch(BatchOutcome how);
    void withdrawTurn();
    void keepUnqueriedFrom(const QStringList &list, qsizetype first);
    void refuse(BatchOutcome how, const QString &error = {});
    BatchEnd batchEnd(BatchOutcome how, const QString &error = {}) const;
    QString elapsedSeconds() const { return formatSeconds(double(clock.nsecsElapsed()) / 1e9); }

    BatchEngine &q;
    FetchClient client;
    FetchQueue queue;
    AheadReports ahead;
    FetchLimits limits;
    FetchRequest request;
    TurnSettingsSource settings = [] { return TurnSettings(); };
    QStringList watchWords;
    ViewSetup views;
    BatchOutcome outcome = BatchOutcome::None;
    bool stopRequested = false;
    QFutureWatcher<BatchEntryReport> analysis;

    // One batch
    Step step = Step::Idle;
    QueryCommand command = QueryCommand::All;
    QElapsedTimer clock;
    ResultFile file;
    QString resultPath;
    QStringList entries;
    QStringList unqueried;
    qsizetype turn = 0;
    bool withdrawn = false; // a listener of entryWritten could not keep the entry
};

BatchEnd BatchEngine::Private::batchEnd(BatchOutcome how, const QString &error) const
{
    BatchEnd end;
    end.outcome = how;
    end.command = command;
    end.total = entries.size();
    if (how == BatchOutcome::Finished || how == BatchOutcome::Stopped)
        end.seconds = elapsedSeconds();
    if (!resultPath.isEmpty())
        end.resultFile = QFileInfo(resultPath).absoluteFilePath();
    end.error = error;
    return end;
}

bool BatchEngine::Private::begin(const BatchPlan &plan)
{
    command = plan.command;
    resultPath.clear();
    entries.clear();
    unqueried.clear();
    if (isBlank(plan.list)) {
        refuse(BatchOutcome::EmptyList);
        return false;
    }
    clock.start();
    stopRequested = false;

    const QString name = resultFileName(QDate::currentDate(), settings().xlsLayout);
    resultPath = plan.outputDirectory.isEmpty() ? name : QDir(plan.outputDirectory).filePath(name);
    if (!file.open(resultPath)) {
        const QString reason = file.errorString();
        file.close();
        // Nothing was written, so nothing counts as queried.
        keepUnqueriedFrom(commasToLineBreaks(plan.list).split(u"\r\n"_s), 0);
        refuse(BatchOutcome::FileError, reason);
        return false;
    }
    if (command == QueryCommand::Keywords && startsWithDoubleByteCharacter(plan.list)) {
        file.close();
        refuse(BatchOutcome::DoubleByteStart);
        return false;
    }

    entries = commasToLineBreaks(plan.list).split(u"\r\n"_s);
    turn = 0;
    outcome = BatchOutcome::None;
    queue.setLimits(limits);
    queue.setRequestTemplate(request);
    queue.start(entries);
    ahead.start(entries, [this] { return decodingOptions(settings()); });
    scheduleTurn();
    return true;
}

void BatchEngine::Private::refuse(BatchOutcome how, const QString &error)
{
    outcome = how;
    emit q.refused(batchEnd(how, error));
}

void BatchEngine::Private::scheduleTurn()
{
    step = Step::TurnQueued;
    QMetaObject::invokeMethod(
        &q,
        [this] {
            if (step == Step::TurnQueued)
                runTurn();
        },
        Qt::QueuedConnection);
}

// An entry's turn up to its fetch. Commands that do not yield after an entry
// go straight on past blank entries, as the one-at-a-time run did.
void BatchEngine::Private::runTurn()
{
    step = Step::Turning;
    for (;;) {
        if (turn == entries.size()) {
            finishBatch(BatchOutcome::Finished);
            return;
        }
        // Seen before the entry leaves the list, so that a stop loses none.
        if (stopRequested) {
            keepUnqueriedFrom(entries, turn);
            finishBatch(BatchOutcome::Stopped);
            return;
        }
        const QString entry = entries.at(turn);
        emit q.turnStarted(turn, entry);
        if (isBlank(entry)) {
            ++turn;
            if (yieldsAfterEntry(command)) {
                scheduleTurn();
                return;
            }
            continue;
        }
        queue.setTurn(turn);
        ahead.setTurn(turn);
        emit q.progress(turn, entries.size(), entry);
        step = Step::WaitingForPage;
        if (queue.isReady(turn) || ahead.holds(turn))
            scheduleCompletion(); // fetched ahead: still let events run once, as a fetch does
        return;
    }
}

void BatchEngine::Private::scheduleCompletion()
{
    step = Step::CompletionQueued;
    QMetaObject::invokeMethod(
        &q,
        [this] {
            if (step != Step::CompletionQueued)
                return;
            if (ahead.holds(turn))
                completeTurnAhead();
            else if (queue.isReady(turn))
                completeTurn();
            else
                step = Step::WaitingForPage;
        },
        Qt::QueuedConnection);
}

void BatchEngine::Private::completeTurn()
{
    step = Step::Turning;
    FetchResult result = queue.take(turn);
    const QString address = entryAddress(entries.at(turn));
    // The charset choice counts as it stands now that the page has its turn.
    const TurnSettings now = settings();
    if (bodyBytesOf(result) <= InlineAnalysisBytes) {
        writeTurn(entryReport(address, std::move(result), now.manualCharset, now.charsetName, watchWords));
        return;
    }
    step = Step::Analysing;
    analysis.setFuture(QtConcurrent::run([address, result = std::move(result), now, words = watchWords]() mutable {
        return entryReport(address, std::move(result), now.manualCharset, now.charsetName, words);
    }));
}

// The page came in ahead of its turn and was analysed then. Its report
// stands if the charset choice is still the one it was made with; if not,
// the page is fetched again and analysed now.
void BatchEngine::Private::completeTurnAhead()
{
    step = Step::Turning;
    if (std::optional<BatchEntryReport> report = ahead.take(turn, decodingOptions(settings()))) {
        writeTurn(*report);
        return;
    }
    step = Step::WaitingForPage;
    queue.fetchAgain(turn);
}

void BatchEngine::Private::writeTurn(const BatchEntryReport &report)
{
    step = Step::Turning;
    if (!file.append(resultEntryText(command, settings().xlsLayout, report.address, report.info))) {
        keepUnqueriedFrom(entries, turn);
        finishBatch(BatchOutcome::FileError);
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

// Ends a started batch. A result file that could not be written ends it
// with the list as it stands and says which file and why.
void BatchEngine::Private::finishBatch(BatchOutcome how)
{
    queue.clear();
    ahead.clear();
    const QString error = how == BatchOutcome::FileError ? file.errorString() : QString();
    const BatchEnd ending = batchEnd(how, error);
    file.close();
    entries.clear();
    step = Step::Idle;
    outcome = how;
    // The end is told while the query buttons are still disabled.
    emit q.finished(ending);
    emit q.runningChanged(false);
}

// The entry of this turn is in the result file, but not where a listener of
// entryWritten keeps it too: its lines go again, so that both hold the same
// entries and a run over the unqueried ones completes both.
void BatchEngine::Private::withdrawTurn()
{
    keepUnqueriedFrom(entries, turn);
    finishBatch(file.takeBackLast() ? BatchOutcome::Withdrawn : BatchOutcome::FileError);
}

// The entries of the list from first on, blank ones left out.
void BatchEngine::Private::keepUnqueriedFrom(const QStringList &list, qsizetype first)
{
    for (qsizetype i = first; i < list.size(); ++i) {
        if (!isBlank(list.at(i)))
            unqueried.append(list.at(i));
    }
}

BatchEngine::BatchEngine(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(*this))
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

void BatchEngine::setTurnSettings(TurnSettingsSource source)
{
    d->settings = std::move(source);
}

void BatchEngine::setWatchWords(const QStringList &words)
{
    d->watchWords = words;
    d->ahead.setWatchWords(words);
}

void BatchEngine::setViews(const ViewSetup &views)
{
    d->views = views;
}

const ViewSetup &BatchEngine::views() const
{
    return d->views;
}

bool BatchEngine::start(const BatchPlan &plan)
{
    if (isRunning())
        return false;
    if (!d->begin(plan))
        return false;
    emit runningChanged(true);
    return true;
}

bool BatchEngine::isRunning() const
{
    return d->step != Private::Step::Idle;
}

void BatchEngine::withdrawEntry()
{
    d->withdrawn = true;
}

void BatchEngine::requestStop()
{
    d->stopRequested = true;
    // The entry whose turn it is still gets its page and is written; the stop
    // is seen at the next entry.
    if (isRunning()) {
        d->queue.stopAhead();
        d->ahead.stopAhead();
    }
}

void BatchEngine::stopNow()
{
    requestStop();
    // A page that hangs must not hold the stop: the entry waiting for its
    // page is abandoned with its request and stays unqueried. An entry
    // being written finishes, and the stop is seen at the next turn.
    using Step = Private::Step;
    if (d->step == Step::WaitingForPage || d->step == Step::CompletionQueued || d->step == Step::Analysing) {
        emit turnAbandoned(d->turn, d->entries.at(d->turn));
        d->keepUnqueriedFrom(d->entries, d->turn);
        d->finishBatch(BatchOutcome::Stopped);
    }
}

bool BatchEngine::stopRequested() const
{
    return d->stopRequested;
}

BatchOutcome BatchEngine::lastOutcome() const
{
    return d->outcome;
}

QueryCommand BatchEngine::command() const
{
    return d->command;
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
