#include "charset.h"

#include "analysis.h"
#include "pagetext.h"

#include <QByteArrayView>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstring>
#include <memory>
#include <optional>

namespace mirelo {

using namespace Qt::StringLiterals;

namespace {

struct ConverterCloser final
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Bytes the set cannot map become U+FFFD, as in a browser. ICU's own
// substitute callback gives U+001A for a single bad byte in many sets.
void writeReplacementCharacter(const void *, UConverterToUnicodeArgs *args, const char *,
                               int32_t, UConverterCallbackReason reason, UErrorCode *status)
{
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR)
        return;
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

enum class InvalidBytes { Replace, Refuse };

// Nothing when ICU lacks the converter, or when invalid bytes are refused.
std::optional<QString> decodeWith(const char *converterName, QByteArrayView bytes,
                                  InvalidBytes invalid)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(converterName, &status));
    if (U_FAILURE(status))
        return std::nullopt;
    if (invalid == InvalidBytes::Replace)
        ucnv_setToUCallBack(converter.get(), writeReplacementCharacter, nullptr, nullptr, nullptr,
                            &status);
    else
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);

    // One unit per byte is enough for nearly every page; grow when not.
    QString text(bytes.size() + 16, Qt::Uninitialized);
    const char *source = bytes.data();
    const char *const sourceEnd = source + bytes.size();
    auto *target = reinterpret_cast<UChar *>(text.data());
    for (;;) {
        auto *const begin = reinterpret_cast<UChar *>(text.data());
        ucnv_toUnicode(converter.get(), &target, begin + text.size(), &source, sourceEnd, nullptr,
                       true, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
        status = U_ZERO_ERROR;
        const qsizetype written = target - begin;
        text.resize(text.size() * 2);
        target = reinterpret_cast<UChar *>(text.data()) + written;
    }
    if (U_FAILURE(status))
        return std::nullopt;
    text.truncate(target - reinterpret_cast<const UChar *>(text.constData()));
    return text;
}

DecodedText decodeAs(const QByteArray &converter, QByteArrayView bytes)
{
    return {decodeWith(converter.constData(), bytes, InvalidBytes::Replace).value_or(QString()),
            converter};
}

// A byte-order mark decides the set whatever the label says, as in a
// browser, and is not part of the text.
std::optional<DecodedText> decodeByByteOrderMark(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decodeAs("UTF-8"_ba, bytes.sliced(3));
    if (bytes.startsWith("\xFE\xFF"))
        return decodeAs("UTF-16BE"_ba, bytes.sliced(2));
    if (bytes.startsWith("\xFF\xFE"))
        return decodeAs("UTF-16LE"_ba, bytes.sliced(2));
    return std::nullopt;
}

// Bytes that are valid UTF-8 are UTF-8; else GBK, the old default.
DecodedText decodeUtf8OrGbk(QByteArrayView bytes)
{
    if (std::optional<QString> text = decodeWith("UTF-8", bytes, InvalidBytes::Refuse))
        return {*std::move(text), "UTF-8"_ba};
    return decodeAs("GB18030"_ba, bytes);
}

bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t';
}

// What a quoted string may hold: tab, space and visible characters,
// including bytes from 0x80 up; no other control characters.
bool isQuotable(char c)
{
    return c == '\t' || (uchar(c) >= 0x20 && c != 0x7F);
}

// Reads the Content-Type header parameters after the media type, as
// "; name=value" with a token or a quoted string for the value.
class ParameterReader final
{
public:
    explicit ParameterReader(QByteArrayView text) : m_text(text), m_pos(text.indexOf(';')) {}

    // The value of the first well-formed parameter with that name, in any
    // case; none when there is none. Others, broken ones too, are passed over.
    std::optional<QByteArray> find(QByteArrayView wanted)
    {
        for (; m_pos >= 0 && m_pos < m_text.size(); m_pos = nextSemicolon()) {
            ++m_pos;
            skipWhiteSpace();
            const QByteArrayView name = take(isTokenChar);
            std::optional<QByteArray> value;
            if (!name.isEmpty() && at('=')) {
                ++m_pos;
                value = at('"') ? quotedString() : token();
            }
            skipWhiteSpace();
            if (value && (atEnd() || at(';')) && name.compare(wanted, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    bool at(char c) const { return !atEnd() && m_text[m_pos] == c; }

    QByteArrayView take(bool (*belongs)(char))
    {
        const qsizetype start = m_pos;
        while (!atEnd() && belongs(m_text[m_pos]))
            ++m_pos;
        return m_text.sliced(start, m_pos - start);
    }

    void skipWhiteSpace() { take(isWhiteSpace); }

    std::optional<QByteArray> token()
    {
        const QByteArrayView value = take(isTokenChar);
        return value.isEmpty() ? std::nullopt : std::optional(value.toByteArray());
    }

    // From the opening quote to past the closing one; a backslash makes the
    // next character part of the value, quote and backslash included.
    std::optional<QByteArray> quotedString()
    {
        QByteArray value;
        for (++m_pos; !atEnd(); ++m_pos) {
            char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return value;
            }
            if (c == '\\') {
                if (++m_pos == m_text.size())
                    break;
                c = m_text[m_pos];
            }
            if (!isQuotable(c))
                break;
            value.append(c);
        }
        return std::nullopt;
    }

    // The next ";" from here that is not inside a quoted string; -1 if none.
    qsizetype nextSemicolon()
    {
        bool quoted = false;
        for (; !atEnd(); ++m_pos) {
            const char c = m_text[m_pos];
            if (quoted && c == '\\')
                ++m_pos;
            else if (c == '"')
                quoted = !quoted;
            else if (c == ';' && !quoted)
                return m_pos;
        }
        return -1;
    }

    QByteArrayView m_text;
    qsizetype m_pos;
};

} // namespace

QString contentTypeCharset(const QByteArray &contentType)
{
    return QString::fromLatin1(ParameterReader(contentType).find("charset").value_or(QByteArray()));
}

CharsetDeclaration readCharsetDeclaration(const QString &Str)
{
    const CharsetDeclaration none{DefaultCharset, false};
    if (Str.isEmpty())
        return none;
    const QString lower = lowerCased(Str);
    const std::optional<QStringView> head = secondPiece(lower, u"head");
    if (!head)
        return none;
    const std::optional<QStringView> afterCharset = secondPiece(*head, u"charset");
    if (!afterCharset)
        return none;

    QString name = beforeFirst(beforeFirst(*afterCharset, u'>'), u'"').toString();
    for (QLatin1StringView word : {"="_L1, " "_L1, "http-equiv"_L1, "Content-Type"_L1,
                                   "text/html"_L1, ";"_L1, "content"_L1})
        name.remove(word, Qt::CaseInsensitive);
    return {name, true};
}

QString gEt_charset(const QString &Str)
{
    return readCharsetDeclaration(Str).name;
}

DecodedText decodeBySniffing(const QByteArray &bytes)
{
    if (std::optional<DecodedText> decoded = decodeByByteOrderMark(bytes))
        return *std::move(decoded);
    return decodeUtf8OrGbk(bytes);
}

DecodedText BytesToBstr(const QByteArray &strBody, const QString &CodeBase)
{
    if (std::optional<DecodedText> decoded = decodeByByteOrderMark(strBody))
        return *std::move(decoded);
    const QByteArray converter = resolveEncodingLabel(CodeBase);
    if (converter.isEmpty())
        return decodeUtf8OrGbk(strBody);
    if (std::optional<QString> text = decodeWith(converter.constData(), strBody, InvalidBytes::Replace))
        return {*std::move(text), converter};
    return decodeUtf8OrGbk(strBody);
}

bool startsWithDoubleByteCharacter(const QString &text)
{
    if (text.isEmpty())
        return false;
    const qsizetype length = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;

    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open("windows-936", &status));
    if (U_FAILURE(status))
        return false;
    // A character outside the code page would become a one-byte '?'.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    char bytes[8];
    const int32_t count = ucnv_fromUChars(converter.get(), bytes, sizeof bytes,
                                          reinterpret_cast<const UChar *>(text.utf16()), int32_t(length), &status);
    return U_SUCCESS(status) && count == 2;
}

SettledPage settleCharset(const QByteArray &body, const QByteArray &contentType, bool Check1,
                          const QString &Char)
{
    if (Check1) {
        const QString name = isBlank(Char) ? DefaultCharset : Char;
        if (body.isEmpty())
            return {{}, name, {}};
        DecodedText decoded = BytesToBstr(body, name);
        return {std::move(decoded.text), name, std::move(decoded.encoding)};
    }

    DecodedText provisional = BytesToBstr(body, DefaultCharset);
    const CharsetDeclaration declaration = readCharsetDeclaration(provisional.text);
    if (body.isEmpty())
        return {{}, declaration.name, {}};

    if (declaration.declared) {
        // Decoding again with a name that resolves like the default would give the same text.
        if (resolveEncodingLabel(declaration.name) == resolveEncodingLabel(DefaultCharset))
            return {std::move(provisional.text), declaration.name, std::move(provisional.encoding)};
        DecodedText decoded = BytesToBstr(body, declaration.name);
        return {std::move(decoded.text), declaration.name, std::move(decoded.encoding)};
    }

    // Nothing declared: the server's word is better than the old GBK guess.
    const QString headerCharset = contentTypeCharset(contentType);
    DecodedText decoded = resolveEncodingLabel(headerCharset).isEmpty()
                                  ? decodeBySniffing(body)
                                  : BytesToBstr(body, headerCharset);
    return {std::move(decoded.text), declaration.name, std::move(decoded.encoding)};
}

} // namespace mirelo
