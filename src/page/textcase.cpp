#include "textcase.h"

#include <array>
#include <bitset>

namespace mirelo {

namespace {

// QString::toLower maps each code point on its own, but looks every one up
// through the Unicode tables, which is the main cost of reading a big page.
// This table holds its answer for every UTF-16 unit that maps to one unit;
// surrogates and the few multi-unit mappings (U+0130) take the slow road.
struct LowerTable final
{
    std::array<char16_t, 0x10000> lower{};
    std::bitset<0x10000> slow;

    LowerTable()
    {
        for (char32_t c = 0; c < 0x10000; ++c) {
            const auto unit = char16_t(c);
            lower[c] = unit;
            if (QChar::isSurrogate(c)) {
                slow.set(c);
                continue;
            }
            const QString mapped = QString(QChar(unit)).toLower();
            if (mapped.size() == 1)
                lower[c] = mapped.front().unicode();
            else
                slow.set(c);
        }
    }
};

const LowerTable &lowerTable()
{
    static const LowerTable table;
    return table;
}

} // namespace

QString lowerCased(QStringView text)
{
    const LowerTable &table = lowerTable();
    QString out(text.size(), Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();

    for (; src < end; ++src) {
        const char16_t c = *src;
        if (!table.slow[c]) {
            *dst++ = table.lower[c];
            continue;
        }
        // A surrogate pair or a mapping that grows the text.
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && src + 1 < end && QChar::isLowSurrogate(src[1]))
            length = 2;
        else if (QChar::isSurrogate(c))
            return text.toString().toLower(); // lone surrogates: toLower's own rules are odd
        const QString mapped = QStringView(src, length).toString().toLower();
        const qsizetype written = dst - reinterpret_cast<char16_t *>(out.data());
        if (mapped.size() != length) {
            out.resize(out.size() + mapped.size() - length);
            dst = reinterpret_cast<char16_t *>(out.data()) + written;
        }
        dst = std::copy(mapped.utf16(), mapped.utf16() + mapped.size(), dst);
        src += length - 1;
    }
    return out;
}

} // namespace mirelo
