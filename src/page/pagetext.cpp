#include "pagetext.h"

#include <unicode/uchar.h>

#include <array>
#include <cstring>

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

// Lower-cases the code point at src (one unit, or a surrogate pair) into dst
// and returns how many units it took.
inline qsizetype lowerOneInto(const char16_t *src, const char16_t *const end, char16_t *dst,
                       const std::array<char16_t, 0x10000> &lower)
{
    // Only a high surrogate maps to one, so the common case tests the result.
    const char16_t mapped = lower[*src];
    if (!QChar::isHighSurrogate(mapped) || src + 1 == end || !QChar::isLowSurrogate(src[1])) [[likely]] {
        *dst = mapped;
        return 1;
    }
    const char32_t pair = lowerCodePoint(QChar::surrogateToUcs4(src[0], src[1]));
    dst[0] = QChar::highSurrogate(pair);
    dst[1] = QChar::lowSurrogate(pair);
    return 2;
}

// Writes the lower-cased units of [src, end) to dst, which may be src: the
// text keeps its length. Pages are mostly ASCII markup, so a run of ASCII
// is lower-cased a block at a time without the table, in a loop the
// compiler turns into vector instructions.
void lowerInto(const char16_t *src, const char16_t *const end, char16_t *dst)
{
    const std::array<char16_t, 0x10000> &lower = lowerTable().lower;
    constexpr qsizetype Block = 16;
    while (end - src >= Block) {
        // A copy, so that the compiler knows dst does not overlap what it reads.
        std::array<char16_t, Block> block;
        std::memcpy(block.data(), src, sizeof block);
        char16_t units = 0;
        for (const char16_t c : block)
            units |= c;
        if (units < 0x80) {
            for (char16_t &c : block)
                c = char16_t(c - u'A') < 26 ? char16_t(c + (u'a' - u'A')) : c;
            std::memcpy(dst, block.data(), sizeof block);
            src += Block;
            dst += Block;
            continue;
        }
        for (const char16_t *const blockEnd = src + Block; src < blockEnd;) {
            const qsizetype taken = lowerOneInto(src, end, dst, lower);
            src += taken;
            dst += taken;
        }
    }
    while (src < end) {
        const qsizetype taken = lowerOneInto(src, end, dst, lower);
        src += taken;
        dst += taken;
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
