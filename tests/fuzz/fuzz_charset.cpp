// The character-set decision on a fetched page and the Content-Type reader.
// Input: one byte whose lowest bit is Check1, the Content-Type value up to a
// line feed, the name typed in Char up to a line feed, then the body.
#include "charset.h"
#include "fuzzcheck.h"
#include "pagetext.h"
#include "textdecoder.h"

#include <QByteArrayView>

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdint>

using namespace mirelo;

namespace {

QByteArrayView takeLine(QByteArrayView &rest)
{
    const qsizetype end = rest.indexOf('\n');
    const QByteArrayView line = end < 0 ? rest : rest.first(end);
    rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
    return line;
}

// What ICU makes of the whole of bytes as UTF-8 in one call.
QString utf8ByIcu(QByteArrayView bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open("UTF-8", &status);
    FUZZ_CHECK(U_SUCCESS(status));
    QString text(bytes.size() + 16, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
                                         bytes.data(), int32_t(bytes.size()), &status);
    ucnv_close(converter);
    FUZZ_CHECK(U_SUCCESS(status));
    text.truncate(length);
    return text;
}

// UTF-8 fed in pieces of 1 to 64 bytes, cut where the seed says, gives what
// ICU gives on the whole.
void checkUtf8InPieces(QByteArrayView bytes, uint32_t seed)
{
    TextDecoder decoder("UTF-8");
    QString text;
    for (qsizetype at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(bytes.size() - at, 1 + (seed >> 16) % 64);
        decoder.decode(bytes.sliced(at, length), text, at + length == bytes.size());
        at += length;
    }
    FUZZ_CHECK(text == utf8ByIcu(bytes));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return -1;
    const bool Check1 = data[0] & 1;
    QByteArrayView rest(data + 1, qsizetype(size - 1));
    const QByteArray contentType = takeLine(rest).toByteArray();
    const QString Char = QString::fromUtf8(takeLine(rest));
    const QByteArray body = rest.toByteArray();

    FUZZ_CHECK(contentTypeCharset(contentType).size() <= contentType.size());

    const SettledPage page = settleCharset(body, contentType, Check1, Char);
    if (Check1)
        FUZZ_CHECK(page.charset == (isBlank(Char) ? DefaultCharset : Char));
    FUZZ_CHECK(page.encoding.isEmpty() == body.isEmpty());
    FUZZ_CHECK(!body.isEmpty() || page.text.isEmpty());
    // Bytes that do not decode become U+FFFD, never a lone surrogate.
    FUZZ_CHECK(QStringView(page.text).isValidUtf16());

    checkUtf8InPieces(body, data[0]);
    return 0;
}
