/*
 * Decodes HTML character references in text. decodeCharacterReferences copies the text between
 * each "&" unchanged and hands the reference to appendNumeric when "#" follows, else to
 * appendNamed; each returns how many characters it consumed, and a return of 0 leaves the "&" as a
 * literal.
 */
#include "charrefs.h"

namespace mirelo {

namespace {

struct Named final
{
    QStringView name;
    char16_t character;
};

constexpr Named NamedReferences[] = {
    {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", u' '},
};

int digitValue(char16_t c, bool hex)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (hex && c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (hex && c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Appends the character of a numeric reference at text[at] ("&#..."); the
// length read, or 0 when it is none.
qsizetype appendNumeric(QStringView text, qsizetype at, QString &out)
{
    qsizetype pos = at + 2;
    const bool hex = pos < text.size() && (text[pos] == u'x' || text[pos] == u'X');
    if (hex)
        ++pos;
    const qsizetype digitsStart = pos;
    char32_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = digitValue(text[pos].unicode(), hex);
        if (digit < 0)
            break;
        // Clamping at 0x110000 keeps long digit runs from overflowing; e.g. "&#99999999" stops at
        // 0x110000 and becomes U+FFFD below.
        value = std::min<char32_t>(value * (hex ? 16 : 10) + char32_t(digit), 0x110000);
    }
    if (pos == digitsStart)
        return 0;
    if (pos < text.size() && text[pos] == u';')
        ++pos;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        value = 0xFFFD;
    const char32_t character[] = {value};
    out += QString::fromUcs4(character, 1);
    return pos - at;
}

qsizetype appendNamed(QStringView text, qsizetype at, QString &out)
{
    for (const Named &named : NamedReferences) {
        const QStringView rest = text.sliced(at + 1);
        // The rest must be longer than the name so the ";" index exists; matching ignores case, so
        // "&AMP;" gives "&" with length 5.
        if (rest.size() > named.name.size() && rest.startsWith(named.name, Qt::CaseInsensitive)
            && rest[named.name.size()] == u';') {
            out += QChar(named.character);
            return named.name.size() + 2;
        }
    }
    return 0;
}

} // namespace

QString decodeCharacterReferences(QStringView text)
{
    qsizetype amp = text.indexOf(u'&');
    if (amp < 0)
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (amp >= 0) {
        out += text.sliced(copied, amp - copied);
        qsizetype length = 0;
        // Needs at least one character after "&#"; a trailing "&#" goes to appendNamed, matches
        // nothing, and stays literal.
        if (amp + 2 < text.size() && text[amp + 1] == u'#')
            length = appendNumeric(text, amp, out);
        else
            length = appendNamed(text, amp, out);
        // Unrecognised, e.g. "&foo;": emit the "&" and resume just after it.
        if (length == 0) {
            out += u'&';
            length = 1;
        }
        copied = amp + length;
        amp = text.indexOf(u'&', copied);
    }
    out += text.sliced(copied);
    return out;
}

} // namespace mirelo
