#include "pagetext.h"

#include <algorithm>
#include <array>

namespace mirelo {

namespace {

// QString::toLower maps each code point on its own, but looks every one up
// through the Unicode tables, which is the main cost of reading a big page.
// This table holds its answer for every UTF-16 unit that maps to one unit.
// Surrogates and the few mappings that grow the text (U+0130) hold NeedsQt
// and go through toLower itself; so does U+FFFF, harmlessly.
constexpr char16_t NeedsQt = 0xFFFF;

struct LowerTable final
{
    std::array<char16_t, 0x10000> lower{};

    LowerTable()
    {
        for (char32_t c = 0; c < 0x10000; ++c) {
            const auto unit = char16_t(c);
            const QString mapped = QChar::isSurrogate(c) ? QString() : QString(QChar(unit)).toLower();
            lower[c] = mapped.size() == 1 ? mapped.front().unicode() : NeedsQt;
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
    const std::array<char16_t, 0x10000> &lower = lowerTable().lower;
    QString out(text.size(), Qt::Uninitialized);
    auto *dst = reinterpret_cast<char16_t *>(out.data());
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();

    for (; src < end; ++src) {
        const char16_t mapped = lower[*src];
        if (mapped != NeedsQt) [[likely]] {
            *dst++ = mapped;
            continue;
        }
        const char16_t c = *src;
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && src + 1 < end && QChar::isLowSurrogate(src[1]))
            length = 2;
        else if (QChar::isSurrogate(c))
            return text.toString().toLower(); // lone surrogates: toLower's own rules are odd
        const QString qtMapped = QStringView(src, length).toString().toLower();
        if (qtMapped.size() != length) {
            const qsizetype written = dst - reinterpret_cast<char16_t *>(out.data());
            out.resize(out.size() + qtMapped.size() - length);
            dst = reinterpret_cast<char16_t *>(out.data()) + written;
        }
        dst = std::copy(qtMapped.utf16(), qtMapped.utf16() + qtMapped.size(), dst);
        src += length - 1;
    }
    return out;
}

} // namespace mirelo
