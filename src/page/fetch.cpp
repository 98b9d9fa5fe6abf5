#include "fetchprivate.h"

#include "fetcherrors.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == u"http"_s || scheme == u"https"_s;
}

// Failures that a second attempt may well not meet: a refused or broken
// connection, an answer that never came or stopped halfway.
bool isTransient(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// How long a hop that found no free file for its socket waits to try again.
constexpr std::chrono::milliseconds SocketWait{50};

QString secondsText(std::chrono::milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000.0, 'g', 6);
}

} // namespace

HostKey hostKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return {scheme, url.host().toLower(), url.port(scheme == u"https"_s ? 443 : 80)};
}

void PageFetcher::Private::begin(const QUrl &target)
{
    url = target;
    result.finalUrl = target;
    result.status = 0;
    result.body.clear();
    result.contentType.clear();

    if (!isWebScheme(target)) {
        fail(redirects == 0 ? FailureKind::BadAddress : FailureKind::BadRedirect,
             redirects == 0
                     ? u"refused scheme \"%1\": only http and https pages are fetched"_s.arg(target.scheme())
                     : u"refused redirect to scheme \"%1\": only http and https pages are fetched"_s.arg(target.scheme()));
        return;
    }
    if (!target.isValid() || target.host().isEmpty()) {
        fail(redirects == 0 ? FailureKind::BadAddress : FailureKind::BadRedirect, invalidAddressMessage(target));
        return;
    }
    if (const qsizetype bytes = target.toEncoded().size(); bytes > MaxAddressBytes) {
        fail(redirects == 0 ? FailureKind::BadAddress : FailureKind::BadRedirect, addressTooLongMessage(bytes));
        return;
    }

    HostKey next = hostKey(target);
    if (gate && (atGate == AtGate::No || next != host)) {
        leaveGate();
        host = std::move(next);
        atGate = AtGate::Waiting;
        if (!gate->enter(*q, host)) {
            holdClock();
            return; // proceed() comes once the host has room
        }
        atGate = AtGate::Inside;
    }
    send();
}

void PageFetcher::Private::send()
{
    hopStatus = 0;
    hopContentType.clear();
    hopLocation.clear();
    hopEncodings.clear();
    skippingBody = false;
    redirectCut = false;
    drainedBytes = 0;
    waitingForRoom = false;
    hopWaitedForRoom = false;
    hopHeadersEnded = false;
    hopFramed = false;
    decoded.reset();
    inflater.reset();
    inflated.clear();
    inputUsed = 0;
    inflaterDone = false;
    bodyError.clear();
    errorText[0] = '\0';
    heard();

    transfer = std::make_unique<FetchClient::Transfer>(client, *this);
    CURL *handle = transfer->handle();
    curl_easy_setopt(handle, CURLOPT_URL, url.toEncoded().constData()); // host in its ASCII form
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed here, so that each hop is checked and counted.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Compressed answers are asked for, and inflated here a piece at a time.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (!request.userAgent.isEmpty())
        curl_easy_setopt(handle, CURLOPT_USERAGENT, request.userAgent.constData());
    if (!request.referer.isEmpty())
        curl_easy_setopt(handle, CURLOPT_REFERER, request.referer.constData());
    if (headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (request.proxy) // "" turns off the proxy of the environment too
        curl_easy_setopt(handle, CURLOPT_PROXY, request.proxy->toUtf8().constData());
    if (request.insecure) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Private::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Private::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Private::onOpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    transfer->start();
}
curl_socket_t PageFetcher::Private::onOpenSocket(void *self, curlsocktype, curl_sockaddr *address)
{
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0 && (errno == EMFILE || errno == ENFILE))
        static_cast<Private *>(self)->outOfSockets = true;
    return socket < 0 ? CURL_SOCKET_BAD : socket;
}

void PageFetcher::Private::transferDone(int curlCode)
{
    long osErrno = 0;
    curl_easy_getinfo(transfer->handle(), CURLINFO_OS_ERRNO, &osErrno);
    hopOsErrno = int(osErrno);
    client.forget(this);
    transfer.reset();
    hopEnded(CURLcode(curlCode));
}

// What the end of a hop's transfer means for the fetch.
void PageFetcher::Private::hopEnded(CURLcode code)
{
    const QString reason = transferFailureMessage(code, errorText, hopHeadersEnded);
    const FailureKind kind = failureKindOfTransfer(code, std::exchange(hopOsErrno, 0), hopHeadersEnded);
    result.status = hopStatus;

    if (redirectCut)
        code = CURLE_OK; // ended here, at a redirect's body
    if (std::exchange(outOfSockets, false)) {
        // Not the page's failure: the hop goes again once a socket may
        // have been closed, its time limit running.
        socketWait.start(SocketWait);
        return;
    }
    if (!bodyError.isEmpty()) {
        fail(FailureKind::BadContent, bodyError);
        return;
    }
    const bool cutAtCap = code == CURLE_WRITE_ERROR && result.truncated;
    if (code != CURLE_OK && !cutAtCap) {
        if (!isTransient(code) || !retryLater())
            fail(kind, reason);
        return;
    }
    if (hopStatus == 0) {
        fail(FailureKind::EmptyReply, u"no HTTP answer"_s);
        return;
    }
    if (hopStatus >= 500 && retryLater())
        return;
    if (cutAtCap) {
        result.contentType = hopContentType;
        succeed();
        return;
    }
    if (skippingBody) {
        const QUrl target = url.resolved(QUrl::fromEncoded(hopLocation));
        result.redirects.append({hopStatus, url});
        if (++redirects > request.maxRedirects) {
            fail(FailureKind::Redirects, u"too many redirects (more than %1)"_s.arg(request.maxRedirects));
            return;
        }
        begin(target);
        return;
    }
    if (endUncertain()) {
        fail(FailureKind::CutShort, u"the server closed the connection after the page waited: its end is uncertain"_s);
        return;
    }
    result.contentType = hopContentType;
    succeed();
}

// A server that gives up on a connection left idle while the body waited
// for room closes it as it would at the end of the page: where nothing
// else marks that end, what came may be only part of the page.
bool PageFetcher::Private::endUncertain() const
{
    return hopWaitedForRoom && !hopFramed && !inflaterDone;
}

void PageFetcher::Private::resume()
{
    if (!transfer)
        return;
    const CURLcode code = curl_easy_pause(transfer->handle(), CURLPAUSE_CONT);
    if (code == CURLE_OK)
        return;
    // The body was cut off (at its cap, or at a bad compressed stream)
    // while curl handed over again what it had kept: curl reports no end of
    // that transfer, so it ends here, in the next pass, like any other.
    QMetaObject::invokeMethod(q, [this, code] {
        if (!transfer)
            return;
        dropTransfer();
        hopEnded(code);
    }, Qt::QueuedConnection);
}

void PageFetcher::Private::holdClock()
{
    if (!timer->isActive())
        return;
    heldTimeLeft = timer->remaining();
    timer->stop();
}

void PageFetcher::Private::runClock()
{
    if (const auto left = std::exchange(heldTimeLeft, std::nullopt))
        timer->start(*left);
}

void PageFetcher::Private::timedOut()
{
    socketWait.stop();
    dropTransfer();
    if (retryLater())
        return;
    result.status = hopStatus;
    fail(FailureKind::TimedOut, u"timed out after %1 s"_s.arg(secondsText(request.timeout)));
}

// Sends the current hop again after a pause, if retries are left. The fetch
// leaves its host meanwhile, so that it holds no room there while idle.
bool PageFetcher::Private::retryLater()
{
    if (result.attempts > request.retries)
        return false;
    timer->stop();
    leaveGate();
    result.body.clear();
    result.truncated = false;
    backoff->start(request.retryDelay * result.attempts);
    return true;
}

void PageFetcher::Private::nextAttempt()
{
    ++result.attempts;
    heldTimeLeft.reset();
    timer->start(request.timeout);
    begin(url);
}

void PageFetcher::Private::fail(FailureKind kind, const QString &error)
{
    result.ok = false;
    result.failure = kind;
    result.error = result.attempts > 1 ? u"%1 (%2 attempts)"_s.arg(error).arg(result.attempts) : error;
    result.body.clear();
    result.truncated = false;
    deliver();
}

void PageFetcher::Private::succeed()
{
    result.ok = true;
    result.error.clear();
    result.failure = FailureKind::None;
    deliver();
}

void PageFetcher::Private::dropTransfer()
{
    client.forget(this);
    transfer.reset();
}

void PageFetcher::Private::leaveGate()
{
    const bool entered = atGate != AtGate::No;
    atGate = AtGate::No;
    if (entered && gate)
        gate->leave(*q, host);
}

// Always the last step of a call: the receiver may delete the fetcher.
void PageFetcher::Private::deliver()
{
    if (done)
        return;
    done = true;
    timer->stop();
    backoff->stop();
    socketWait.stop();
    dropTransfer();
    result.body.squeeze(); // pages wait for their turn by the thousand
    result.bytes = result.body.size();
    result.elapsedMs = (client.clock().now() - startedAt).count();
    leaveGate();
    emit q->finished(result);
}

FetchJobFactory pageFetchers(FetchClient &client)
{
    return [&client](FetchRequest request) -> std::unique_ptr<FetchJob> {
        return std::make_unique<PageFetcher>(client, std::move(request));
    };
}

PageFetcher::PageFetcher(FetchClient &client, FetchRequest request, QObject *parent)
    : FetchJob(parent)
    , d(std::make_unique<Private>(this, client, std::move(request)))
{
}

PageFetcher::~PageFetcher()
{
    abort();
}

void PageFetcher::setGate(FetchGate *gate)
{
    d->gate = gate;
}

void PageFetcher::start()
{
    if (d->started)
        return;
    d->started = true;
    d->startedAt = d->client.clock().now();
    d->heard();
    d->timer->start(d->request.timeout);
    // Queued, so that finished never comes from inside start(), even for an
    // address refused without any network traffic.
    QMetaObject::invokeMethod(this, [this] {
        if (!d->done)
            d->begin(d->request.url);
    }, Qt::QueuedConnection);
}

void PageFetcher::abort()
{
    if (d->done)
        return;
    d->done = true;
    d->timer->stop();
    d->backoff->stop();
    d->socketWait.stop();
    d->dropTransfer();
    d->leaveGate();
}

void PageFetcher::proceed()
{
    if (d->done || d->atGate != Private::AtGate::Waiting)
        return;
    d->atGate = Private::AtGate::Inside;
    d->runClock();
    d->send();
}

void PageFetcher::makeRoom()
{
    if (d->done || !d->waitingForRoom)
        return;
    d->waitingForRoom = false;
    d->runClock();
    // Not from inside the gate's own call: curl hands the data over again
    // at once, and the gate is asked for room again.
    QMetaObject::invokeMethod(this, [this] {
        if (!d->done)
            d->resume();
    }, Qt::QueuedConnection);
}

bool PageFetcher::isWaitingForRoom() const
{
    return d->waitingForRoom;
}

qint64 PageFetcher::idleMs() const
{
    return (d->client.clock().now() - d->heardAt).count();
}

} // namespace mirelo
