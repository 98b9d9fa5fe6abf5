#include "batchengine.h"

#include "analysis.h"
#include "batchhost.h"
#include "batchtext.h"
#include "charset.h"
#include "fetch.h"
#include "resultfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QStringList>

#include <deque>
#include <map>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// The original client's limit of connections to one host and port. Keeping
// to it also keeps the network layer from queueing a request, whose time
// limit would otherwise run while it waits.
constexpr int MaxPerHost = 6;

QString hostKey(const QUrl &url)
{
    return url.host().toLower() + u':' + QString::number(url.port(url.scheme() == u"https"_s ? 443 : 80));
}

bool yieldsAfterEntry(QueryCommand command)
{
    return command == QueryCommand::Title || command == QueryCommand::Description;
}

bool opensFileAfterStop(QueryCommand command)
{
    return command != QueryCommand::Title;
}

} // namespace

class BatchEngine::Private
{
public:
    Private(BatchEngine &q, BatchHost &host)
        : q(q)
        , host(host)
    {
    }
    ~Private() { abortFetches(-1); }

    struct Slot
    {
        PageFetcher *fetcher = nullptr; // null once the page is in
        FetchResult result;
    };
    struct Waiting
    {
        qsizetype index;
        QUrl url;
        QString key;
    };

    bool begin(QueryCommand command);
    void scheduleTurn();
    void runTurn();
    void scheduleCompletion();
    void completeTurn();
    void finishBatch();
    void stopBatch();
    void failWrite();
    void endBatch(BatchOutcome outcome);
    QString elapsedSeconds() const { return formatSeconds(double(clock.nsecsElapsed()) / 1e9); }

    void pump();
    void pumpOnce();
    void startFetch(qsizetype index, const QUrl &url, const QString &key);
    void onFetched(qsizetype index, const FetchResult &result);
    void abortFetches(qsizetype keep);
    qsizetype lookahead() const { return maxInFlight == 1 ? 0 : qsizetype(maxInFlight) * 4; }

    BatchEngine &q;
    BatchHost &host;
    QNetworkAccessManager network;
    int maxInFlight = 16;
    std::chrono::milliseconds timeout{10000};
    QString outputDirectory;
    BatchOutcome outcome = BatchOutcome::None;

    // One batch
    bool running = false;
    quint64 generation = 0;
    QueryCommand command = QueryCommand::All;
    QElapsedTimer clock;
    ResultFile file;
    QString resultPath;
    QStringList entries;
    qsizetype turn = 0;
    bool waiting = false; // the entry of this turn waits for its page
    bool completionQueued = false;

    // Fetches ahead of the turns
    std::map<qsizetype, Slot> pages;
    std::deque<Waiting> hostBlocked; // in list order
    qsizetype nextToConsider = 0;
    int inFlight = 0;
    QHash<QString, int> perHost;
    bool fetchingStopped = false;
    bool pumping = false;
    bool pumpAgain = false;
};

bool BatchEngine::Private::begin(QueryCommand cmd)
{
    QString list = host.listText();
    if (isBlank(list)) {
        outcome = BatchOutcome::EmptyList;
        host.showMessage(u"请输入要查询的URL"_s);
        return false;
    }
    clock.start();
    host.setStopRequested(false);
    list = commasToLineBreaks(host.listText());

    const QString name = resultFileName(QDate::currentDate(), host.xlsLayout());
    resultPath = outputDirectory.isEmpty() ? name : QDir(outputDirectory).filePath(name);
    if (!file.open(resultPath)) {
        failWrite();
        return false;
    }
    if (cmd == QueryCommand::Keywords && startsWithDoubleByteCharacter(host.listText())) {
        file.close();
        outcome = BatchOutcome::DoubleByteStart;
        host.showMessage(u"抱歉，请不要输入中文域名！"_s);
        return false;
    }

    entries = list.split(u"\r\n"_s);
    command = cmd;
    turn = 0;
    waiting = false;
    nextToConsider = 0;
    fetchingStopped = false;
    running = true;
    outcome = BatchOutcome::None;
    ++generation;
    pump();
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
        const QString &entry = entries.at(turn);
        host.setListText(withoutHeadEntry(commasToLineBreaks(host.listText()), entry));
        if (host.stopRequested()) {
            stopBatch();
            return;
        }
        if (isBlank(entry)) {
            ++turn;
            if (yieldsAfterEntry(command)) {
                scheduleTurn();
                return;
            }
            continue;
        }
        host.setStatus(progressCaption(entries.size(), turn, entry));
        emit q.progress(turn, entries.size(), entry);
        waiting = true;
        pump();
        const auto slot = pages.find(turn);
        if (slot != pages.end() && !slot->second.fetcher)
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
            if (!running || batch != generation || !waiting)
                return;
            const auto slot = pages.find(turn);
            if (slot != pages.end() && !slot->second.fetcher)
                completeTurn();
        },
        Qt::QueuedConnection);
}

void BatchEngine::Private::completeTurn()
{
    const auto slot = pages.find(turn);
    const FetchResult result = std::move(slot->second.result);
    pages.erase(slot);
    waiting = false;

    BatchEntryReport report;
    report.address = entryAddress(entries.at(turn));
    report.status = result.status;
    report.finalUrl = result.finalUrl.toString();
    report.elapsedMs = result.elapsedMs;
    if (result.ok) {
        // Check1 and Char count as they stand now that the page has its turn.
        const SettledPage page = settleCharset(result.body, result.contentType, host.manualCharset(),
                                               host.charsetName());
        report.info = analysePage(page.text);
        report.charset = page.charset;
        report.encoding = page.encoding;
    } else {
        report.info = {FailedText, FailedText, FailedText};
        report.error = result.error;
    }

    if (!file.append(resultEntryText(command, host.xlsLayout(), report.address, report.info))) {
        failWrite();
        return;
    }
    emit q.entryWritten(report);
    ++turn;
    pump();
    if (yieldsAfterEntry(command))
        scheduleTurn();
    else
        runTurn();
}

void BatchEngine::Private::finishBatch()
{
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
    abortFetches(-1);
    const QString seconds = elapsedSeconds();
    host.showMessage(u"程序已经成功停止，共耗时："_s + seconds + u"秒"_s);
    host.setStatus(finalCaption(entries.size(), seconds));
    file.close();
    if (opensFileAfterStop(command) && !host.xlsLayout())
        host.openResultFile(QFileInfo(resultPath).absoluteFilePath());
    endBatch(BatchOutcome::Stopped);
}

// The result file could not be created or written: say which and why, and
// end the batch with the list as it stands.
void BatchEngine::Private::failWrite()
{
    abortFetches(-1);
    const QString reason = file.errorString();
    file.close();
    host.showMessage(u"无法写入结果文件“"_s + QFileInfo(resultPath).absoluteFilePath() + u"”："_s + reason);
    if (running)
        endBatch(BatchOutcome::FileError);
    else
        outcome = BatchOutcome::FileError;
}

void BatchEngine::Private::endBatch(BatchOutcome how)
{
    abortFetches(-1);
    entries.clear();
    running = false;
    outcome = how;
    emit q.runningChanged(false);
    emit q.finished();
}

void BatchEngine::Private::pump()
{
    if (pumping) {
        pumpAgain = true; // a fetch that ended inside start()
        return;
    }
    pumping = true;
    do {
        pumpAgain = false;
        pumpOnce();
    } while (pumpAgain);
    pumping = false;
}

// Starts fetches in list order within the lookahead, skipping over entries
// whose host has all its connections busy until one comes free.
void BatchEngine::Private::pumpOnce()
{
    if (!running)
        return;
    if (fetchingStopped || lookahead() == 0) {
        if (waiting && !pages.contains(turn) && inFlight < maxInFlight) {
            const QUrl url(entryAddress(entries.at(turn)));
            startFetch(turn, url, hostKey(url));
        }
        return;
    }
    for (auto it = hostBlocked.begin(); it != hostBlocked.end() && inFlight < maxInFlight;) {
        if (perHost.value(it->key) < MaxPerHost) {
            const Waiting w = std::move(*it);
            it = hostBlocked.erase(it);
            startFetch(w.index, w.url, w.key);
        } else {
            ++it;
        }
    }
    nextToConsider = std::max(nextToConsider, turn);
    const qsizetype end = std::min(entries.size(), turn + lookahead());
    while (inFlight < maxInFlight && nextToConsider < end) {
        const qsizetype index = nextToConsider++;
        const QString &entry = entries.at(index);
        if (isBlank(entry))
            continue;
        const QUrl url(entryAddress(entry));
        QString key = hostKey(url);
        if (perHost.value(key) < MaxPerHost)
            startFetch(index, url, key);
        else
            hostBlocked.push_back({index, url, std::move(key)});
    }
}

void BatchEngine::Private::startFetch(qsizetype index, const QUrl &url, const QString &key)
{
    FetchRequest request;
    request.url = url;
    request.timeout = timeout;
    // Parented to the network manager, so none outlives it.
    auto *fetcher = new PageFetcher(network, request, &network);
    pages[index].fetcher = fetcher;
    ++inFlight;
    ++perHost[key];
    QObject::connect(fetcher, &PageFetcher::finished, &q, [this, index, key, fetcher](const FetchResult &result) {
        --inFlight;
        if (--perHost[key] == 0)
            perHost.remove(key);
        fetcher->deleteLater();
        onFetched(index, result);
    });
    fetcher->start();
}

void BatchEngine::Private::onFetched(qsizetype index, const FetchResult &result)
{
    Slot &slot = pages[index];
    slot.fetcher = nullptr;
    slot.result = result;
    if (waiting && index == turn)
        scheduleCompletion();
    pump();
}

// Cancels every fetch but the one of entry keep.
void BatchEngine::Private::abortFetches(qsizetype keep)
{
    for (auto it = pages.begin(); it != pages.end();) {
        if (it->first == keep) {
            ++it;
            continue;
        }
        if (PageFetcher *fetcher = it->second.fetcher) {
            fetcher->abort();
            delete fetcher;
        }
        it = pages.erase(it);
    }
    hostBlocked.clear();
    inFlight = keep >= 0 && pages.contains(keep) && pages.at(keep).fetcher ? 1 : 0;
    perHost.clear();
    if (inFlight)
        perHost.insert(hostKey(QUrl(entryAddress(entries.at(keep)))), 1);
}

BatchEngine::BatchEngine(BatchHost &host, QObject *parent)
    : QObject(parent)
    , d(new Private(*this, host))
{
}

BatchEngine::~BatchEngine() = default;

void BatchEngine::setMaxInFlight(int count)
{
    d->maxInFlight = std::max(count, 1);
}

void BatchEngine::setFetchTimeout(std::chrono::milliseconds timeout)
{
    d->timeout = timeout;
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

void BatchEngine::requestStop()
{
    d->host.setStopRequested(true);
    if (!d->running)
        return;
    d->fetchingStopped = true;
    // The entry whose turn it is still gets its page and is written; the stop
    // is seen at the next entry.
    d->abortFetches(d->waiting ? d->turn : -1);
}

BatchOutcome BatchEngine::lastOutcome() const
{
    return d->outcome;
}

QString BatchEngine::resultFilePath() const
{
    return d->resultPath;
}

} // namespace mirelo
