#include "fetch.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == u"http"_s || scheme == u"https"_s;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Errors that Qt derives from an HTTP error status; the body of such an
// answer is the page. (A 2xx answer with one of these, such as a body that
// fails to decompress, is a real failure.)
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code >= 201 && code <= 299) // content errors: 403, 404, 409, 410, other 4xx
            || (code >= 401 && code <= 499) // server errors: 5xx
            || error == QNetworkReply::ProtocolInvalidOperationError // 400
            || error == QNetworkReply::ProxyAuthenticationRequiredError; // 407
}

QString secondsText(std::chrono::milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000.0, 'g', 6);
}

// Reads from the reply no faster than this, so that a compressed answer is
// never inflated far ahead of the body cap.
constexpr qint64 ReadBufferBytes = 1 << 20;

} // namespace

class PageFetcher::Private final
{
public:
    Private(PageFetcher *q, QNetworkAccessManager &network, FetchRequest request)
        : q(q), network(network), request(std::move(request))
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire before the limit
        QObject::connect(&timer, &QTimer::timeout, q, [this] { timedOut(); });
    }

    void get(const QUrl &url);
    void readBody();
    void replyFinished();
    void timedOut();
    void fail(const QString &error);
    void succeed();
    void dropReply();
    void deliver();

    PageFetcher *q;
    QNetworkAccessManager &network;
    FetchRequest request;
    QPointer<QNetworkReply> reply; // owned by the manager, which may go first
    QTimer timer;
    QElapsedTimer clock;
    FetchResult result;
    int redirects = 0;
    bool started = false;
    bool done = false;
};

void PageFetcher::Private::get(const QUrl &url)
{
    result.finalUrl = url;
    result.status = 0;
    result.body.clear();
    result.contentType.clear();

    if (!isWebScheme(url)) {
        fail(redirects == 0
                     ? u"refused scheme \"%1\": only http and https pages are fetched"_s.arg(url.scheme())
                     : u"refused redirect to scheme \"%1\": only http and https pages are fetched"_s.arg(url.scheme()));
        return;
    }
    if (!url.isValid() || url.host().isEmpty()) {
        fail(u"invalid address \"%1\""_s.arg(url.toString()));
        return;
    }

    QNetworkRequest networkRequest(url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Each page is fetched as if alone: no cookie of an earlier page goes with it.
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // The body cap below bounds memory; Qt's own ratio check would instead fail
    // a highly compressible page long before the cap.
    networkRequest.setDecompressedSafetyCheckThreshold(-1);

    reply = network.get(networkRequest);
    reply->setReadBufferSize(ReadBufferBytes);
    QObject::connect(reply, &QNetworkReply::readyRead, q, [this] { readBody(); });
    QObject::connect(reply, &QNetworkReply::finished, q, [this] { replyFinished(); });
}

void PageFetcher::Private::readBody()
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isRedirect(status) && reply->hasRawHeader("Location")) {
        reply->skip(reply->bytesAvailable()); // the page is the redirect's target
        return;
    }
    const qint64 room = request.maxBodyBytes - result.body.size();
    result.body += reply->read(room);
    if (result.body.size() >= request.maxBodyBytes && !reply->isFinished()) {
        result.status = status;
        result.contentType = reply->rawHeader("Content-Type");
        succeed();
    }
}

void PageFetcher::Private::replyFinished()
{
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const bool statusOnly = result.status >= 400 && isStatusError(error);
    if (result.status == 0 || (error != QNetworkReply::NoError && !statusOnly)) {
        fail(reply->errorString());
        return;
    }

    if (isRedirect(result.status) && reply->hasRawHeader("Location")) {
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        dropReply();
        if (++redirects > request.maxRedirects) {
            fail(u"too many redirects (more than %1)"_s.arg(request.maxRedirects));
            return;
        }
        get(target);
        return;
    }

    result.body += reply->read(request.maxBodyBytes - result.body.size());
    result.contentType = reply->rawHeader("Content-Type");
    succeed();
}

void PageFetcher::Private::timedOut()
{
    if (reply)
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fail(u"timed out after %1 s"_s.arg(secondsText(request.timeout)));
}

void PageFetcher::Private::fail(const QString &error)
{
    result.ok = false;
    result.error = error;
    result.body.clear();
    deliver();
}

void PageFetcher::Private::succeed()
{
    result.ok = true;
    result.error.clear();
    deliver();
}

void PageFetcher::Private::dropReply()
{
    if (!reply)
        return;
    QNetworkReply *old = reply;
    reply = nullptr;
    QObject::disconnect(old, nullptr, q, nullptr);
    if (!old->isFinished())
        old->abort();
    old->deleteLater();
}

// Always the last step of a call: the receiver may delete the fetcher.
void PageFetcher::Private::deliver()
{
    if (done)
        return;
    done = true;
    timer.stop();
    dropReply();
    result.elapsedMs = clock.elapsed();
    emit q->finished(result);
}

PageFetcher::PageFetcher(QNetworkAccessManager &network, FetchRequest request, QObject *parent)
    : QObject(parent)
    , d(new Private(this, network, std::move(request)))
{
}

PageFetcher::~PageFetcher()
{
    abort();
}

void PageFetcher::start()
{
    if (d->started)
        return;
    d->started = true;
    d->clock.start();
    d->timer.start(d->request.timeout);
    // Queued, so that finished never comes from inside start(), even for an
    // address refused without any network traffic.
    QMetaObject::invokeMethod(this, [this] {
        if (!d->done)
            d->get(d->request.url);
    }, Qt::QueuedConnection);
}

void PageFetcher::abort()
{
    d->done = true;
    d->timer.stop();
    d->dropReply();
}

} // namespace mirelo
