#include "pagetext.h"

#include <unicode/uchar.h>

#include <array>

namespace mirelo {

namespace {

// The simple lower-case mapping of one code point (Unicode's one-to-one
// mapping, as ICU's u_tolower gives it), kept only when it needs as many
// UTF-16 units as the code point itself; in Unicode it always does.
char32_t lowerCodePoint(char32_t c)
{
    const auto lower = char32_t(u_tolower(UChar32(c)));
    return QChar::requiresSurrogates(lower) == QChar::requiresSurrogates(c) ? lower : c;
}

// Looking every character up through ICU is the main cost of reading a big
// page, so the BMP is looked up once, here. Surrogates map to themselves.
struct LowerTable final
{
    std::array<char16_t, 0x10000> lower{};

    LowerTable()
    {
        for (char32_t c = 0; c < 0x10000; ++c)
            lower[c] = QChar::isSurrogate(c) ? char16_t(c) : char16_t(lowerCodePoint(c));
    }
};

const LowerTable &lowerTable()
{
    static const LowerTable table;
    return table;
}

// Writes the lower-cased units of [src, end) to dst, which may be src: the
// text keeps its length.
void lowerInto(const char16_t *src, const char16_t *const end, char16_t *dst)
{
    const std::array<char16_t, 0x10000> &lower = lowerTable().lower;
    for (; src < end; ++src) {
        // Only a high surrogate maps to one, so the common case tests the result.
        const char16_t mapped = lower[*src];
        if (!QChar::isHighSurrogate(mapped) || src + 1 == end || !QChar::isLowSurrogate(src[1])) [[likely]] {
            *dst++ = mapped;
            continue;
        }
        const char32_t pair = lowerCodePoint(QChar::surrogateToUcs4(src[0], src[1]));
        *dst++ = QChar::highSurrogate(pair);
        *dst++ = QChar::lowSurrogate(pair);
        ++src;
    }
}

} // namespace

QString lowerCased(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    lowerInto(text.utf16(), text.utf16() + text.size(), reinterpret_cast<char16_t *>(out.data()));
    return out;
}

void lowerCaseInPlace(QString &text)
{
    auto *data = reinterpret_cast<char16_t *>(text.data());
    lowerInto(data, data + text.size(), data);
}

} // namespace mirelo
