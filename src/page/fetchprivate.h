#pragma once

// The inside of PageFetcher, shared by fetch.cpp (the course of a fetch:
// hops, host gate, time limit, retries) and fetchanswer.cpp (reading one
// hop's answer: headers, body, inflating).

#include "fetch.h"
#include "fetchclient.h"
#include "fetchtransfer.h"
#include "inflater.h"

#include <QTimer>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>

namespace mirelo {

inline bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class PageFetcher::Private final : public FetchTransfer
{
public:
    Private(PageFetcher *q, FetchClient &client, FetchRequest request)
        : q(q), client(client), request(std::move(request))
        , timer(client.clock().alarm([this] { timedOut(); }))
        , backoff(client.clock().alarm([this] { nextAttempt(); }))
        , startedAt(client.clock().now())
        , heardAt(startedAt)
    {
        socketWait.setSingleShot(true);
        QObject::connect(&socketWait, &QTimer::timeout, q, [this] { send(); });
        if (!this->request.acceptLanguage.isEmpty())
            headers = curl_slist_append(headers, QByteArray("Accept-Language: " + this->request.acceptLanguage).constData());
    }

    ~Private() { curl_slist_free_all(headers); }

    enum class AtGate { No, Waiting, Inside };

    void begin(const QUrl &url);
    void send();
    enum class Taken { All, Ended, Wait };
    Taken takeBody(QByteArrayView bytes);
    size_t inflateBody(QByteArrayView input);
    void transferDone(int curlCode) override;
    void hopEnded(CURLcode code);
    bool endUncertain() const;
    void resume() override;
    void timedOut();
    // The time limit counts only the time the fetch is moving: not while it
    // waits for a host's room or for room for its body.
    void holdClock();
    void runClock();
    bool retryLater();
    void nextAttempt();
    void fail(FailureKind kind, const QString &error);
    void succeed();
    void dropTransfer();
    void leaveGate();
    void deliver();
    void heard() { heardAt = client.clock().now(); }

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static curl_socket_t onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address);

    PageFetcher *q;
    FetchClient &client;
    FetchRequest request;
    FetchGate *gate = nullptr;
    AtGate atGate = AtGate::No;
    HostKey host; // the host entered or waited for
    std::unique_ptr<FetchClient::Transfer> transfer; // of the current hop, while it runs
    char errorText[CURL_ERROR_SIZE] = {};
    int hopOsErrno = 0; // the system's error behind the hop's failure
    curl_slist *headers = nullptr; // the request's own, on every hop
    const std::unique_ptr<Alarm> timer; // the time limit
    const std::unique_ptr<Alarm> backoff; // before the next attempt
    // For a socket, when the process has none left: a poll of the system,
    // not a time of the fetch's own.
    QTimer socketWait;
    std::chrono::milliseconds startedAt;
    std::chrono::milliseconds heardAt; // when anything last arrived
    FetchResult result;
    QUrl url; // of the current hop
    int redirects = 0;
    bool started = false;
    bool done = false;
    std::optional<std::chrono::milliseconds> heldTimeLeft; // while the clock is held
    bool outOfSockets = false; // the hop found the process's open files used up
    bool waitingForRoom = false; // paused until the gate makes room for the body

    // The current hop's answer, as its headers arrive.
    int hopStatus = 0;
    QByteArray hopContentType;
    QByteArray hopLocation;
    QByteArrayList hopEncodings; // every Content-Encoding value, in order
    bool skippingBody = false; // a redirect's body: the page is its target
    bool redirectCut = false; // the redirect's transfer was ended at its body
    qint64 drainedBytes = 0; // of a redirect's body
    bool hopHeadersEnded = false;
    // Its end is marked otherwise than by the closing of the connection: by
    // a Content-Length, chunked coding, or HTTP/2's own frames.
    bool hopFramed = false;
    bool hopWaitedForRoom = false; // its body was refused room at least once

    // A compressed body, inflated here so that how much of it is inflated
    // at once is ours to decide.
    std::unique_ptr<ContentDecoder> inflater;
    QByteArray inflated; // the output of the last decoding, until taken
    std::optional<Inflater::Status> decoded; // what the last decoding said, until acted on
    qsizetype inputUsed = 0; // of the data curl hands over again after a pause
    bool inflaterDone = false;
    QString bodyError;
};

} // namespace mirelo
