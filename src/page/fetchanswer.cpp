#include "fetchprivate.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// How much of a compressed body is inflated at a time.
constexpr qsizetype InflatePieceBytes = 64 * 1024;

// The longest redirect body read off to keep its connection for reuse.
constexpr qint64 MaxDrainedRedirectBytes = 4 * 1024;

// The value of a header line "Name: value\r\n" when its name is name.
std::optional<QByteArrayView> headerValue(QByteArrayView line, QByteArrayView name)
{
    if (line.size() <= name.size() || line[name.size()] != ':'
        || QByteArrayView(line.first(name.size())).compare(name, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return line.sliced(name.size() + 1).trimmed();
}

} // namespace

size_t PageFetcher::Private::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *d = static_cast<Private *>(self);
    const QByteArrayView line(data, qsizetype(size * count));
    d->heard();
    if (line.startsWith("HTTP/")) { // a new answer, perhaps after an interim one
        const qsizetype space = line.indexOf(' ');
        d->hopStatus = space > 0 ? line.sliced(space + 1).first(std::min<qsizetype>(3, line.size() - space - 1)).toInt() : 0;
        d->hopContentType.clear();
        d->hopLocation.clear();
        d->hopEncodings.clear();
        d->hopHeadersEnded = false;
        d->hopFramed = !line.startsWith("HTTP/1.");
    } else if (const auto type = headerValue(line, "Content-Type")) {
        d->hopContentType = type->toByteArray();
    } else if (const auto location = headerValue(line, "Location")) {
        d->hopLocation = location->toByteArray();
    } else if (const auto encoding = headerValue(line, "Content-Encoding")) {
        d->hopEncodings.append(encoding->toByteArray());
    } else if (headerValue(line, "Content-Length")) {
        d->hopFramed = true;
    } else if (const auto coding = headerValue(line, "Transfer-Encoding")) {
        d->hopFramed = d->hopFramed || coding->toByteArray().toLower().contains("chunked");
    } else if (line.trimmed().isEmpty()) { // end of the headers
        d->hopHeadersEnded = d->hopStatus >= 200; // an interim answer's headers are followed by more
        d->skippingBody = isRedirect(d->hopStatus) && !d->hopLocation.isEmpty();
        if (d->skippingBody) {
            // The page is elsewhere: a short body is read off to keep the
            // connection, anything longer (or of no stated length) is not
            // waited for, whatever its coding.
            curl_off_t length = -1;
            curl_easy_getinfo(d->transfer->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length < 0 || length > MaxDrainedRedirectBytes) {
                d->redirectCut = true;
                return 0; // ends the transfer; the redirect is followed
            }
            return size * count;
        }
        d->inflater = ContentDecoder::create(d->hopEncodings, d->bodyError);
    }
    return size * count;
}

size_t PageFetcher::Private::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *d = static_cast<Private *>(self);
    const QByteArrayView bytes(data, qsizetype(size * count));
    d->heard();
    if (d->skippingBody) {
        d->drainedBytes += qint64(bytes.size());
        if (d->drainedBytes <= MaxDrainedRedirectBytes)
            return size * count;
        d->redirectCut = true; // more than it said: not read on
        return 0;
    }
    if (!d->bodyError.isEmpty())
        return 0; // returning less than was given ends the transfer
    if (d->client.passIsFull()) {
        d->client.resumeNextPass(d);
        return CURL_WRITEFUNC_PAUSE; // the same data comes again then
    }
    if (d->inflater)
        return d->inflateBody(bytes);
    switch (d->takeBody(bytes)) {
    case Taken::All:
        return size * count;
    case Taken::Ended:
        return 0; // returning less than was given ends the transfer
    case Taken::Wait:
        break;
    }
    return CURL_WRITEFUNC_PAUSE; // handed over again once there is room
}

// Takes body bytes as they are to be kept. Ended: the page is cut at its
// size cap. Wait: the gate has no room for them now; nothing was taken.
PageFetcher::Private::Taken PageFetcher::Private::takeBody(QByteArrayView bytes)
{
    const qint64 room = request.maxBodyBytes - result.body.size();
    const qint64 taken = std::min<qint64>(bytes.size(), room);
    if (gate && !gate->mayGrow(*q, taken)) {
        waitingForRoom = true;
        hopWaitedForRoom = true;
        holdClock();
        return Taken::Wait;
    }
    result.body.append(bytes.first(qsizetype(taken)));
    client.spend(taken);
    if (bytes.size() > room) {
        result.truncated = true; // the page is what has come so far
        return Taken::Ended;
    }
    return Taken::All;
}

// Inflates what curl hands over, within the share of this pass; after a
// pause curl hands the same data over again, and what was used is skipped.
// A piece decoded but refused room waits in inflated, with what its
// decoding said, for the next call.
size_t PageFetcher::Private::inflateBody(QByteArrayView input)
{
    const auto all = size_t(input.size());
    input = input.sliced(std::min(std::exchange(inputUsed, 0), input.size()));
    const auto pause = [&] {
        inputUsed = qsizetype(all) - input.size();
        return CURL_WRITEFUNC_PAUSE;
    };
    while (true) {
        if (const auto status = decoded) {
            // What the data before a fault gives is taken first: past the
            // size cap the page is cut there, as when the same data comes in
            // pieces.
            if (!inflated.isEmpty()) {
                switch (takeBody(inflated)) {
                case Taken::All:
                    inflated.clear();
                    break;
                case Taken::Ended:
                    return 0;
                case Taken::Wait:
                    return pause();
                }
            }
            decoded.reset();
            if (*status == Inflater::Status::Error) {
                bodyError = inflater->errorString();
                return 0;
            }
            if (*status == Inflater::Status::End)
                inflaterDone = true; // anything after the stream is not the page
            else if (*status == Inflater::Status::NeedInput)
                break;
        }
        if (inflaterDone)
            break;
        if (client.passIsFull()) {
            client.resumeNextPass(this);
            return pause();
        }
        qsizetype consumed = 0;
        decoded = inflater->decode(input, InflatePieceBytes, inflated, consumed);
        input = input.sliced(consumed);
    }
    return all;
}

} // namespace mirelo
