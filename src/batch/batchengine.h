#pragma once

#include "fetch.h"
#include "pageinfo.h"
#include "pagesigns.h"
#include "querycommand.h"
#include "viewfetch.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace mirelo {

class FetchQueue;
struct FetchLimits;

// How the last batch ended.
enum class BatchOutcome {
    None,        // no batch yet, or one is running
    Finished,    // every entry had its turn
    Stopped,     // the stop request was seen at an entry's turn, or while it waited for its page
    EmptyList,   // "请输入要查询的URL"
    DoubleByteStart, // the keywords command refused a list that begins with a Chinese character
    FileError,   // the result file could not be created or written
    Withdrawn,   // a listener of entryWritten could not keep an entry elsewhere, and said why
};

// One batch as it starts: the list as it stands then, which the batch splits
// into its entries and keeps whatever happens to the list afterwards.
struct BatchPlan final
{
    QString list;           // the URL list as typed, line breaks CR LF
    QueryCommand command = QueryCommand::All;
    QString outputDirectory; // where the result file goes; empty: the current directory
};

// The choices a batch reads afresh each time it needs them, as the window's
// check boxes and character-set box stand then: the result file's layout
// when the batch starts and after each entry's analysis, the character set
// when a page has its turn. A page that came in ahead is analysed with the
// character set of that moment; if it differs at the page's turn, the page
// is fetched again.
struct TurnSettings final
{
    bool manualCharset = false; // decode every page in charsetName
    QString charsetName = QStringLiteral("gb2312");
    bool xlsLayout = false; // the tab-separated ".xls" result file
};
using TurnSettingsSource = std::function<TurnSettings()>;

// How a batch ended, or why it did not start.
struct BatchEnd final
{
    BatchOutcome outcome = BatchOutcome::None;
    QueryCommand command = QueryCommand::All;
    qsizetype total = 0;  // the number of entries, blank ones included
    QString seconds;      // the time taken, as shown; for Finished and Stopped
    QString resultFile;   // absolute; empty for EmptyList
    QString error;        // FileError: why the result file could not be written
};

// The message a batch's end is told with: "分析完成，耗时：…秒" and the like.
QString endMessage(const BatchEnd &end);
// How a batch ended, as the history and the alerts store it.
QString outcomeName(BatchOutcome outcome);
// Whether the window opens the result file after this end, unless the
// ".xls" layout is chosen by then: after a finished batch, and after a stopped one except
// for the titles.
bool opensResultFile(const BatchEnd &end);

// What another view of an entry (viewfetch.h) saw.
struct ViewReport final
{
    QString view;     // "spider", "search", "mobile"
    int status = 0;   // HTTP status, 0 when none
    QString finalUrl; // after redirects
    PageInfo info;    // empty when the fetch failed
    QString error;    // why the fetch failed; empty when it did not
    // It showed another site, or on the browser's host other fields, than
    // the browser view did.
    bool differs = false;
};

// What one queried entry gave, beyond the fields written to the result file.
struct BatchEntryReport final
{
    QString address;
    PageInfo info;
    int status = 0;      // HTTP status, 0 when none
    QString finalUrl;    // after redirects
    QList<Redirect> redirects; // the answers before the final one
    QByteArray contentType; // of the final answer
    qint64 bytes = 0;    // body bytes read
    bool truncated = false; // the body was cut at the size cap
    int attempts = 1;    // the first request and its retries
    QString charset;     // the name the charset rule settled on; empty on failure
    QByteArray encoding; // the codec that decoded the page
    qint64 elapsedMs = 0;
    QString error;       // why the fetch failed; empty when it did not
    FailureKind failure = FailureKind::None; // the kind of that failure
    PageSigns signs;     // what the page shows of a hijack; empty on failure
    QList<ViewReport> views; // the other views, in the setup's order; none after a failure
    // When a view differed: whether the browser's second answer was its
    // first again, so that the page does not change from one request to
    // the next.
    bool browserSteady = true;
};

// Whether the entry shows search engines or their visitors another page
// than the administrator: a view differs, and the browser's own page stays
// as it was.
bool isCloaked(const BatchEntryReport &report);
// The other views as JSON: {"spider": {status, final_url, title, keywords,
// description, error, differs}, ...}; null when there are none.
QJsonValue viewsJson(const BatchEntryReport &report);
// The same as compact JSON text; empty when there are none.
QString viewsJsonText(const BatchEntryReport &report);

// Runs one batch at a time over a plan, driven by the event loop: the turns
// of the entries, one after the other in list order, while a FetchQueue
// fetches their pages ahead and those that come in are analysed at once,
// large ones excepted, so that only their reports wait for their turns. It tells what happens
// through its signals and shows nothing itself.
class BatchEngine final : public QObject
{
    Q_OBJECT
public:
    explicit BatchEngine(QObject *parent = nullptr);
    ~BatchEngine() override;

    // How far and how wide pages are fetched ahead; read when a batch starts.
    void setFetchLimits(const FetchLimits &limits);
    const FetchLimits &fetchLimits() const;
    // Requests moving data at once.
    void setMaxInFlight(int count);
    // Requests talking to one host and port at once.
    void setMaxPerHost(int count);
    // The request every fetch starts from (its url is the entry's address).
    void setFetchRequest(const FetchRequest &request);
    const FetchRequest &fetchRequest() const;
    // The time limit of each request, from its own start.
    void setFetchTimeout(std::chrono::milliseconds timeout);
    // Where the charset choice and the layout are read; the defaults when
    // not set.
    void setTurnSettings(TurnSettingsSource source);
    // The watch words of the pages' hijack signs (spam links); none when not set.
    void setWatchWords(const QStringList &words);
    // The views each address is fetched as; read as each fetch starts.
    void setViews(const ViewSetup &views);
    const ViewSetup &views() const;

    // Starts a batch; returns at once. Refused (false) while a batch runs,
    // and false with refused() when the batch ended before its first entry
    // (an empty list, a keywords list that begins with a Chinese character,
    // a result file that cannot be made).
    bool start(const BatchPlan &plan);
    bool isRunning() const;

    // Sets the stop request and cancels the fetches ahead; the batch stops
    // at its next entry, which stays in the list. A stop asked for while no
    // batch runs holds until the next start clears it.
    void requestStop();
    // The window's stop buttons: requestStop(), and an entry waiting for its
    // page is abandoned at once (turnAbandoned) and the batch ends; one being
    // written is finished first.
    void stopNow();
    bool stopRequested() const;

    // From a handler of entryWritten, when the entry's record elsewhere (the
    // JSON lines) could not be written: its lines are taken out of the result
    // file again and the batch ends (Withdrawn) with this entry unqueried.
    void withdrawEntry();

    BatchOutcome lastOutcome() const;
    // The command of the running or last batch.
    QueryCommand command() const;
    // The result file of the running or last batch.
    QString resultFilePath() const;
    // After a stopped batch, or one whose result file failed: the entries
    // that had no turn or whose lines were not written, blank ones left out.
    QStringList unqueriedEntries() const;
    // The pages fetched ahead, for tests and benchmarks.
    const FetchQueue &fetchQueue() const;

signals:
    void runningChanged(bool running);
    // An entry's turn has come and it leaves the head of the list; blank
    // entries too. Not sent for the entry at which a stop is seen.
    void turnStarted(qsizetype index, const QString &entry);
    // An entry that is not blank has had its turn and is being queried.
    void progress(qsizetype index, qsizetype total, const QString &entry);
    // A stop came while this entry waited for its page: it was not queried
    // and belongs in the list again. Sent right before finished.
    void turnAbandoned(qsizetype index, const QString &entry);
    // An entry's lines are in the result file.
    void entryWritten(const mirelo::BatchEntryReport &report);
    // A started batch has ended; the result file is closed.
    void finished(const mirelo::BatchEnd &end);
    // start() refused the plan (EmptyList, DoubleByteStart, FileError).
    void refused(const mirelo::BatchEnd &end);

private:
    class Private;
    const std::unique_ptr<Private> d;
};

// An entry's report from its fetched page, decoded by the charset rule with
// the given charset choice, and analysed: its fields, and its hijack signs
// read from the decoded text with these watch words.
BatchEntryReport entryReport(const QString &address, FetchResult result, bool manualCharset,
                             const QString &charsetName, const QStringList &watchWords = {});

} // namespace mirelo
