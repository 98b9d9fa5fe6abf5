#pragma once

// The inside of PageFetcher, shared by fetch.cpp (the course of a fetch:
// hops, host gate, time limit, retries) and fetchanswer.cpp (reading one
// hop's answer: headers, body, inflating).

#include "fetch.h"
#include "fetchclient.h"
#include "fetchtransfer.h"
#include "inflater.h"

#include <QElapsedTimer>
#include <QTimer>

#include <curl/curl.h>

#include <memory>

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
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire before the limit
        QObject::connect(&timer, &QTimer::timeout, q, [this] { timedOut(); });
        backoff.setSingleShot(true);
        backoff.setTimerType(Qt::PreciseTimer);
        QObject::connect(&backoff, &QTimer::timeout, q, [this] { nextAttempt(); });
        idle.start();
        if (!this->request.acceptLanguage.isEmpty())
            headers = curl_slist_append(headers, QByteArray("Accept-Language: " + this->request.acceptLanguage).constData());
    }

    ~Private() { curl_slist_free_all(headers); }

    enum class AtGate { No, Waiting, Inside };

    void begin(const QUrl &url);
    void send();
    bool takeBody(QByteArrayView bytes);
    size_t inflateBody(QByteArrayView input);
    void transferDone(int curlCode) override;
    void hopEnded(CURLcode code);
    void resume() override;
    void timedOut();
    bool retryLater();
    void nextAttempt();
    void fail(const QString &error);
    void succeed();
    void dropHandle();
    void leaveGate();
    void deliver();

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);

    PageFetcher *q;
    FetchClient &client;
    FetchRequest request;
    FetchGate *gate = nullptr;
    AtGate atGate = AtGate::No;
    QString host; // the host entered or waited for
    CURL *handle = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist *headers = nullptr; // the request's own, on every hop
    QTimer timer;
    QTimer backoff; // before the next attempt
    QElapsedTimer clock;
    QElapsedTimer idle;
    FetchResult result;
    QUrl url; // of the current hop
    int redirects = 0;
    bool started = false;
    bool done = false;
    bool cutOff = false; // the gate refused the body room to grow

    // The current hop's answer, as its headers arrive.
    int hopStatus = 0;
    QByteArray hopContentType;
    QByteArray hopLocation;
    QByteArrayList hopEncodings; // every Content-Encoding value, in order
    bool skippingBody = false; // a redirect's body: the page is its target
    bool hopHeadersEnded = false;

    // A compressed body, inflated here so that how much of it is inflated
    // at once is ours to decide.
    std::unique_ptr<ContentDecoder> inflater;
    QByteArray inflated;
    qsizetype inputUsed = 0; // of the data curl hands over again after a pause
    bool inflaterDone = false;
    QString bodyError;
};

} // namespace mirelo
