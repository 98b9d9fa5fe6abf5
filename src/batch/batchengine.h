#pragma once

#include "fetch.h"
#include "pageinfo.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace mirelo {

class BatchHost;
class FetchQueue;
struct FetchLimits;

enum class QueryCommand { Title, Keywords, Description, All };

// How the last batch ended.
enum class BatchOutcome {
    None,        // no batch yet, or one is running
    Finished,    // every entry had its turn
    Stopped,     // the stop request was seen at an entry's turn
    EmptyList,   // "请输入要查询的URL"
    DoubleByteStart, // GetKey refused a list that begins with a Chinese character
    FileError,   // the result file, or a record of an entry elsewhere, could not be written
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
};

// Runs one batch at a time over the host's URL list, driven by the event loop:
// the turns of the entries, one after the other in list order, while a
// FetchQueue fetches their pages ahead.
class BatchEngine final : public QObject
{
    Q_OBJECT
public:
    explicit BatchEngine(BatchHost &host, QObject *parent = nullptr);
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
    // Where the result file goes; empty means the current directory.
    void setOutputDirectory(const QString &directory);

    // Starts a batch of the command; returns at once. Refused (false) while
    // a batch runs, and false when the batch ended before its first entry
    // (empty list, GetKey refusal, result file error; see lastOutcome).
    bool start(QueryCommand command);
    bool isRunning() const;

    // The stop button: sets StopRequested through the host and cancels the
    // fetches ahead; the batch stops at its next entry, which stays in the list.
    void requestStop();

    // From a handler of entryWritten, when the entry's record elsewhere (the
    // JSON lines) could not be written: its lines are taken out of the result
    // file again and the batch ends (FileError) with this entry unqueried.
    void withdrawEntry();

    BatchOutcome lastOutcome() const;
    // The result file of the running or last batch.
    QString resultFilePath() const;
    // After a stopped batch, or one whose result file failed: the entries
    // that had no turn or whose lines were not written, blank ones left out.
    QStringList unqueriedEntries() const;
    // The pages fetched ahead, for tests and benchmarks.
    const FetchQueue &fetchQueue() const;

signals:
    void runningChanged(bool running);
    void finished();
    // An entry that is not blank has had its turn and is being queried.
    void progress(qsizetype index, qsizetype total, const QString &entry);
    // An entry's lines are in the result file.
    void entryWritten(const mirelo::BatchEntryReport &report);

private:
    class Private;
    const std::unique_ptr<Private> d;
};

// An entry's report from its fetched page, decoded by the charset rule with
// the given Check1 and Char, and analysed.
BatchEntryReport entryReport(const QString &address, FetchResult result, bool Check1, const QString &Char);

} // namespace mirelo
