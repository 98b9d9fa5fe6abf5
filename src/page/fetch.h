#pragma once

#include "fetcherrors.h"
#include "pagebody.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace mirelo {

class FetchClient;
class FetchJob;

struct FetchRequest final
{
    QUrl url;
    // For each attempt, from its start, redirects included.
    std::chrono::milliseconds timeout{10000};
    int maxRedirects = 10;
    qint64 maxBodyBytes = qint64(32) << 20; // after decompression; the rest is cut off
    QByteArray userAgent;      // sent with every request; none when empty
    QByteArray acceptLanguage; // the Accept-Language header; none when empty
    QByteArray referer;        // the Referer header, sent with every request; none when empty
    // nullopt: libcurl's own choice from the environment (http_proxy,
    // https_proxy, all_proxy, no_proxy); empty: no proxy at all; otherwise
    // the proxy's URL, which no_proxy still bypasses.
    std::optional<QString> proxy;
    bool insecure = false; // accept TLS certificates that fail verification
    // Attempts after the first when the connection is refused or reset, the
    // attempt times out or the answer is a 5xx. Each attempt has the whole
    // timeout; the n-th retry waits n times retryDelay before it goes.
    int retries = 0;
    std::chrono::milliseconds retryDelay{500};
};

// One answer that sent the request on elsewhere.
struct Redirect final
{
    int status = 0;
    QUrl url; // the address that gave this answer
    friend bool operator==(const Redirect &, const Redirect &) = default;
};

struct FetchResult final
{
    bool ok = false; // false: the page counts as failed ("超时")
    int status = 0; // HTTP status, 0 when none was received
    QUrl finalUrl; // after redirects
    QList<Redirect> redirects; // the answers before the final one, in order
    PageBody body;
    QByteArray contentType; // the Content-Type header of the final answer
    qint64 bytes = 0; // body bytes read (after decompression)
    bool truncated = false; // the body was cut at maxBodyBytes
    QString error; // why it failed; empty when ok
    FailureKind failure = FailureKind::None; // the kind of why it failed
    qint64 elapsedMs = 0;
    int attempts = 1; // the first and every retry
    // When the address was fetched as several visitors (viewfetch.h): the
    // visitor this answer is for, and the answers of the others.
    QString view;
    std::vector<FetchResult> views;
};

// The scheme, host and port an address talks to: what the limit of
// requests to one host counts.
struct HostKey final
{
    QString scheme;
    QString host; // lower case
    int port = 0; // the scheme's default when the address names none

    bool isEmpty() const { return host.isEmpty(); }
    friend bool operator==(const HostKey &, const HostKey &) = default;
    friend bool operator<(const HostKey &a, const HostKey &b)
    {
        return std::tie(a.port, a.host, a.scheme) < std::tie(b.port, b.host, b.scheme);
    }
    friend size_t qHash(const HostKey &key, size_t seed = 0) { return qHashMulti(seed, key.scheme, key.host, key.port); }
};

HostKey hostKey(const QUrl &url);

// Shares hosts and memory among fetches running at once.
//
// A fetch enters the host of its first request, and of every redirect that
// leads to another host, and leaves it when it moves on, ends or is aborted
// (also while still waiting to enter). A gate that answers false to enter()
// calls FetchJob::proceed() once the fetch may go on; until then the fetch
// waits, its time limit held: the limit counts the fetch's own time.
//
// A fetch asks mayGrow() before its body grows. A refusal pauses it, with
// its time limit held and its host kept, until the gate calls
// FetchJob::makeRoom(); the gate may abort it instead.
class FetchGate
{
public:
    virtual ~FetchGate() = default;
    virtual bool enter(FetchJob &job, const HostKey &host) = 0;
    virtual void leave(FetchJob &job, const HostKey &host) = 0;
    virtual bool mayGrow(FetchJob &job, qint64 bytes) = 0;
};

// One fetch of a page as its owner drives it: PageFetcher, or a test's
// stand-in. Emits finished exactly once, unless aborted first, and never
// from inside start().
class FetchJob : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Where the fetch asks before it talks to a host or its body grows; with
    // none it goes at once.
    virtual void setGate(FetchGate *gate) = 0;

    virtual void start() = 0;
    // Cancels the fetch; finished is not emitted afterwards.
    virtual void abort() = 0;
    // Called by the gate: the fetch may now talk to the host it asked for.
    virtual void proceed() = 0;
    // Called by the gate: the body refused room may now grow.
    virtual void makeRoom() = 0;

    // Milliseconds since anything arrived (or since the request began).
    virtual qint64 idleMs() const = 0;

signals:
    void finished(const mirelo::FetchResult &result);
};

// Makes the fetch of a request, not yet started.
using FetchJobFactory = std::function<std::unique_ptr<FetchJob>(FetchRequest request)>;

// Makes PageFetchers of client.
FetchJobFactory pageFetchers(FetchClient &client);

// One GET of a page over http or https, event-driven. Redirects are
// followed up to maxRedirects, never to another scheme; an HTTP error status
// is an answer like any other (ok, with its body). A retry asks again for the
// hop that failed; while it waits, the fetch is outside every host.
//
// A body that waited for room, and whose end only the closing of the
// connection marks, may have been cut short by a server that gave up on the
// idle connection: unless its compressed data came to its own end, the
// fetch fails rather than report what came as the whole page.
class PageFetcher final : public FetchJob
{
    Q_OBJECT
public:
    PageFetcher(FetchClient &client, FetchRequest request, QObject *parent = nullptr);
    ~PageFetcher() override;

    void setGate(FetchGate *gate) override;

    void start() override;
    void abort() override;
    void proceed() override;
    void makeRoom() override;
    bool isWaitingForRoom() const;

    qint64 idleMs() const override;

private:
    friend class FetchClient;
    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace mirelo
