#include "fetch.h"

#include "fetchclient.h"
#include "fetchtransfer.h"
#include "inflater.h"

#include <QElapsedTimer>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <optional>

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

// How much of a compressed body is inflated at a time.
constexpr qsizetype InflatePieceBytes = 64 * 1024;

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

QString secondsText(std::chrono::milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000.0, 'g', 6);
}

// The value of a header line "Name: value\r\n" when its name is name.
std::optional<QByteArrayView> headerValue(QByteArrayView line, QByteArrayView name)
{
    if (line.size() <= name.size() || line[name.size()] != ':'
        || QByteArrayView(line.first(name.size())).compare(name, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return line.sliced(name.size() + 1).trimmed();
}

} // namespace

QString hostKey(const QUrl &url)
{
    return url.host().toLower() + u':' + QString::number(url.port(url.scheme() == u"https"_s ? 443 : 80));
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
    QByteArray hopEncoding;
    bool skippingBody = false; // a redirect's body: the page is its target

    // A compressed body, inflated here so that how much of it is inflated
    // at once is ours to decide.
    std::unique_ptr<Inflater> inflater;
    QByteArray inflated;
    qsizetype inputUsed = 0; // of the data curl hands over again after a pause
    bool inflaterDone = false;
    QString bodyError;
};

void PageFetcher::Private::begin(const QUrl &target)
{
    url = target;
    result.finalUrl = target;
    result.status = 0;
    result.body.clear();
    result.contentType.clear();

    if (!isWebScheme(target)) {
        fail(redirects == 0
                     ? u"refused scheme \"%1\": only http and https pages are fetched"_s.arg(target.scheme())
                     : u"refused redirect to scheme \"%1\": only http and https pages are fetched"_s.arg(target.scheme()));
        return;
    }
    if (!target.isValid() || target.host().isEmpty()) {
        fail(u"invalid address \"%1\""_s.arg(target.toString()));
        return;
    }

    const QString next = hostKey(target);
    if (gate && (atGate == AtGate::No || next != host)) {
        leaveGate();
        host = next;
        atGate = AtGate::Waiting;
        if (!gate->enter(*q, host))
            return; // proceed() comes once the host has room
        atGate = AtGate::Inside;
    }
    send();
}

void PageFetcher::Private::send()
{
    hopStatus = 0;
    hopContentType.clear();
    hopLocation.clear();
    hopEncoding.clear();
    skippingBody = false;
    inflater.reset();
    inputUsed = 0;
    inflaterDone = false;
    bodyError.clear();
    errorText[0] = '\0';
    idle.start();

    handle = client.takeHandle();
    curl_easy_setopt(handle, CURLOPT_URL, url.toEncoded().constData()); // host in its ASCII form
    curl_easy_setopt(handle, CURLOPT_PRIVATE, static_cast<FetchTransfer *>(this));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed here, so that each hop is checked and counted.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Compressed answers are asked for, and inflated here a piece at a time.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (!request.userAgent.isEmpty())
        curl_easy_setopt(handle, CURLOPT_USERAGENT, request.userAgent.constData());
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
    client.add(handle);
}

size_t PageFetcher::Private::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *d = static_cast<Private *>(self);
    const QByteArrayView line(data, qsizetype(size * count));
    d->idle.start();
    if (line.startsWith("HTTP/")) { // a new answer, perhaps after an interim one
        const qsizetype space = line.indexOf(' ');
        d->hopStatus = space > 0 ? line.sliced(space + 1).first(std::min<qsizetype>(3, line.size() - space - 1)).toInt() : 0;
        d->hopContentType.clear();
        d->hopLocation.clear();
        d->hopEncoding.clear();
    } else if (const auto type = headerValue(line, "Content-Type")) {
        d->hopContentType = type->toByteArray();
    } else if (const auto location = headerValue(line, "Location")) {
        d->hopLocation = location->toByteArray();
    } else if (const auto encoding = headerValue(line, "Content-Encoding")) {
        d->hopEncoding = encoding->toByteArray().toLower();
    } else if (line.trimmed().isEmpty()) { // end of the headers
        d->skippingBody = isRedirect(d->hopStatus) && !d->hopLocation.isEmpty();
        const QByteArray &encoding = d->hopEncoding;
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
            d->inflater = std::make_unique<Inflater>();
        else if (!encoding.isEmpty() && encoding != "identity")
            d->bodyError = u"unknown content encoding \"%1\""_s.arg(QString::fromLatin1(encoding));
    }
    return size * count;
}

size_t PageFetcher::Private::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *d = static_cast<Private *>(self);
    const QByteArrayView bytes(data, qsizetype(size * count));
    d->idle.start();
    if (d->skippingBody)
        return size * count;
    if (!d->bodyError.isEmpty())
        return 0; // returning less than was given ends the transfer
    if (d->client.passIsFull()) {
        d->client.resumeNextPass(d);
        return CURL_WRITEFUNC_PAUSE; // the same data comes again then
    }
    if (d->inflater)
        return d->inflateBody(bytes);
    return d->takeBody(bytes) ? size * count : 0;
}

// Takes body bytes as they are to be kept; false ends the transfer: the
// page is cut at its size cap, or the gate gave it no room.
bool PageFetcher::Private::takeBody(QByteArrayView bytes)
{
    const qint64 room = request.maxBodyBytes - result.body.size();
    const qint64 taken = std::min<qint64>(bytes.size(), room);
    if (gate && !gate->mayGrow(*q, taken)) {
        cutOff = true;
        return false;
    }
    result.body.append(bytes.first(qsizetype(taken)));
    client.spend(taken);
    if (bytes.size() > room) {
        result.truncated = true; // the page is what has come so far
        return false;
    }
    return true;
}

// Inflates what curl hands over, within the share of this pass; after a
// pause curl hands the same data over again, and what was used is skipped.
size_t PageFetcher::Private::inflateBody(QByteArrayView input)
{
    const auto all = size_t(input.size());
    input = input.sliced(std::min(std::exchange(inputUsed, 0), input.size()));
    while (!inflaterDone) {
        if (client.passIsFull()) {
            inputUsed = qsizetype(all) - input.size();
            client.resumeNextPass(this);
            return CURL_WRITEFUNC_PAUSE;
        }
        qsizetype consumed = 0;
        const Inflater::Status status = inflater->inflate(input, InflatePieceBytes, inflated, consumed);
        input = input.sliced(consumed);
        if (status == Inflater::Status::Error) {
            bodyError = inflater->errorString();
            return 0;
        }
        if (!inflated.isEmpty() && !takeBody(inflated))
            return 0;
        if (status == Inflater::Status::End)
            inflaterDone = true; // anything after the stream is not the page
        else if (status == Inflater::Status::NeedInput)
            break;
    }
    return all;
}

void PageFetcher::Private::transferDone(int curlCode)
{
    const auto code = CURLcode(curlCode);
    const QString reason = errorText[0] ? QString::fromLocal8Bit(errorText)
                                        : QString::fromLatin1(curl_easy_strerror(code));
    client.forget(this);
    client.returnHandle(handle);
    handle = nullptr;
    result.status = hopStatus;

    if (cutOff) {
        done = true;
        timer.stop();
        leaveGate();
        gate->cutOff(*q); // the last step: the gate may delete the fetcher
        return;
    }
    if (!bodyError.isEmpty()) {
        fail(bodyError);
        return;
    }
    const bool cutAtCap = code == CURLE_WRITE_ERROR && result.truncated;
    if (code != CURLE_OK && !cutAtCap) {
        if (!isTransient(code) || !retryLater())
            fail(reason);
        return;
    }
    if (hopStatus == 0) {
        fail(u"no HTTP answer"_s);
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
            fail(u"too many redirects (more than %1)"_s.arg(request.maxRedirects));
            return;
        }
        begin(target);
        return;
    }
    result.contentType = hopContentType;
    succeed();
}

void PageFetcher::Private::resume()
{
    if (handle)
        curl_easy_pause(handle, CURLPAUSE_CONT);
}

void PageFetcher::Private::timedOut()
{
    dropHandle();
    if (retryLater())
        return;
    result.status = hopStatus;
    fail(u"timed out after %1 s"_s.arg(secondsText(request.timeout)));
}

// Sends the current hop again after a pause, if retries are left. The fetch
// leaves its host meanwhile, so that it holds no room there while idle.
bool PageFetcher::Private::retryLater()
{
    if (result.attempts > request.retries)
        return false;
    timer.stop();
    leaveGate();
    result.body.clear();
    result.truncated = false;
    backoff.start(request.retryDelay * result.attempts);
    return true;
}

void PageFetcher::Private::nextAttempt()
{
    ++result.attempts;
    timer.start(request.timeout);
    begin(url);
}

void PageFetcher::Private::fail(const QString &error)
{
    result.ok = false;
    result.error = result.attempts > 1 ? u"%1 (%2 attempts)"_s.arg(error).arg(result.attempts) : error;
    result.body.clear();
    result.truncated = false;
    deliver();
}

void PageFetcher::Private::succeed()
{
    result.ok = true;
    result.error.clear();
    deliver();
}

void PageFetcher::Private::dropHandle()
{
    client.forget(this);
    if (!handle)
        return;
    client.remove(handle);
    client.returnHandle(handle);
    handle = nullptr;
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
    timer.stop();
    backoff.stop();
    dropHandle();
    result.bytes = result.body.size();
    result.elapsedMs = clock.elapsed();
    leaveGate();
    emit q->finished(result);
}

PageFetcher::PageFetcher(FetchClient &client, FetchRequest request, QObject *parent)
    : QObject(parent)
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
    d->clock.start();
    d->idle.start();
    d->timer.start(d->request.timeout);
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
    d->timer.stop();
    d->backoff.stop();
    d->dropHandle();
    d->leaveGate();
}

void PageFetcher::proceed()
{
    if (d->done || d->atGate != Private::AtGate::Waiting)
        return;
    d->atGate = Private::AtGate::Inside;
    d->send();
}

const FetchRequest &PageFetcher::request() const
{
    return d->request;
}

qint64 PageFetcher::receivedBytes() const
{
    return d->result.body.size();
}

qint64 PageFetcher::idleMs() const
{
    return d->idle.elapsed();
}

} // namespace mirelo
