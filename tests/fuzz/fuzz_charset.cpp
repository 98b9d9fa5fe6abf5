// The character-set decision on a fetched page and the Content-Type reader.
// Input: one byte whose lowest bit is Check1, the Content-Type value up to a
// line feed, the name typed in Char up to a line feed, then the body.
#include "charset.h"
#include "fuzzcheck.h"
#include "pagetext.h"

#include <QByteArrayView>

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
    return 0;
}
