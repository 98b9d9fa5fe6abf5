// Content-Encoding lists and their bodies: the same wire bytes must give the
// same page, cut at the same cap, and the same error, whether they come
// whole or in pieces, as a fetch takes them (output before a fault first).
// Input: the Content-Encoding values up to a line feed, "|" between
// repeated headers; two bytes that seed the cuts; then the body.
#include "fuzzcheck.h"
#include "inflater.h"

#include <QByteArrayView>

#include <cstdint>

using namespace mirelo;

namespace {

constexpr qsizetype Cap = 256 * 1024;

struct Decoded final
{
    QByteArray page;
    bool truncated = false;
    QString error;
    bool operator==(const Decoded &) const = default;
};

Decoded decode(const QByteArrayList &headers, QByteArrayView wire, uint32_t seed, bool whole)
{
    Decoded decoded;
    const std::unique_ptr<ContentDecoder> decoder = ContentDecoder::create(headers, decoded.error);
    if (!decoder)
        return decoded;
    QByteArray out;
    while (!wire.isEmpty()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = whole ? wire.size() : std::min<qsizetype>(wire.size(), 1 + (seed >> 16) % 2048);
        const qsizetype room = whole ? 64 * 1024 : 1 + (seed >> 8) % 9000;
        QByteArrayView piece = wire.first(length);
        wire = wire.sliced(length);
        for (;;) {
            qsizetype consumed = 0;
            const ContentDecoder::Status status = decoder->decode(piece, room, out, consumed);
            FUZZ_CHECK(consumed >= 0 && consumed <= piece.size());
            FUZZ_CHECK(out.size() <= room);
            piece = piece.sliced(consumed);
            decoded.page += out.first(std::min(out.size(), Cap - decoded.page.size()));
            if (decoded.page.size() == Cap && !out.isEmpty()) {
                decoded.truncated = true;
                return decoded;
            }
            if (status == ContentDecoder::Status::Error) {
                decoded.error = decoder->errorString();
                return decoded;
            }
            if (status == ContentDecoder::Status::End)
                return decoded;
            if (status == ContentDecoder::Status::NeedInput)
                break;
        }
    }
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    if (lineEnd < 0 || input.size() < lineEnd + 3)
        return -1;
    const QByteArrayList headers = input.first(lineEnd).toByteArray().split('|');
    const uint32_t seed = uchar(input[lineEnd + 1]) | uint32_t(uchar(input[lineEnd + 2])) << 8;
    const QByteArrayView wire = input.sliced(lineEnd + 3);

    const Decoded whole = decode(headers, wire, seed, true);
    const Decoded pieces = decode(headers, wire, seed, false);
    FUZZ_CHECK(whole == pieces);
    return 0;
}
