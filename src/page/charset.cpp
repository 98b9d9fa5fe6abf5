#include "charset.h"

#include "declarationscanner.h"
#include "pagetext.h"
#include "textdecoder.h"

#include <QByteArrayView>

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>
#include <optional>

namespace mirelo {

using namespace Qt::StringLiterals;

namespace {

using InvalidBytes = TextDecoder::InvalidBytes;

struct ConverterCloser final
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// What the provisional decoding reads of a page at a time while it looks
// for the declaration, and how much of its text is kept for reuse. The
// pieces start small and grow: most pages declare their set in the first
// few hundred bytes, and the rest is decoded once, in the set they declare.
constexpr qsizetype FirstScanPieceBytes = 512;
constexpr qsizetype LastScanPieceBytes = 16 * 1024;
constexpr qsizetype KeptProvisionalUnits = 1 << 20;

struct ByteOrderMark final
{
    QByteArray converter;
    qsizetype length;
};

// A byte-order mark decides the set whatever the label says, as in a
// browser, and is not part of the text.
std::optional<ByteOrderMark> byteOrderMark(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return ByteOrderMark{"UTF-8"_ba, 3};
    if (bytes.startsWith("\xFE\xFF"))
        return ByteOrderMark{"UTF-16BE"_ba, 2};
    if (bytes.startsWith("\xFF\xFE"))
        return ByteOrderMark{"UTF-16LE"_ba, 2};
    return std::nullopt;
}

// The converter for a label when ICU has one; empty: decode by sniffing.
QByteArray usableConverter(const QString &label)
{
    const QByteArray converter = resolveEncodingLabel(label);
    return !converter.isEmpty() && TextDecoder::exists(converter.constData()) ? converter : QByteArray();
}

// The page's first bytes, as far as the prescan reads.
QByteArray pageStart(const PageBody &body)
{
    QByteArray start;
    for (const QByteArray &chunk : body.chunks()) {
        start += QByteArrayView(chunk).first(std::min(chunk.size(), PrescanBytes - start.size()));
        if (start.size() == PrescanBytes)
            break;
    }
    return start;
}

// The converter for the name the rule read, kept whenever it gave one. When
// it gave none (nothing found, or an empty name, as <meta charset="big5">
// gives), the page is read as browsers read it, then by the header's set;
// empty: decode by sniffing.
QByteArray settledConverter(const CharsetDeclaration &declaration, const PageBody &body, const QByteArray &contentType)
{
    if (declaration.declared && !declaration.name.isEmpty())
        return usableConverter(declaration.name);
    const QByteArray prescanned = prescanCharset(pageStart(body));
    return prescanned.isEmpty() ? usableConverter(contentTypeCharset(contentType)) : prescanned;
}

bool isValidUtf8(const PageBody &body)
{
    TextDecoder utf8("UTF-8", InvalidBytes::Refuse);
    QString scratch;
    for (qsizetype i = 0; i < body.chunks().size(); ++i) {
        scratch.clear();
        if (!utf8.decode(body.chunks().at(i), scratch, i + 1 == body.chunks().size()))
            return false;
    }
    return true;
}

// The whole body in the given set, each piece released once decoded: the
// bytes and the text of a large page are never both held in full.
QString decodeReleasing(PageBody &body, const QByteArray &converter, qsizetype skip)
{
    TextDecoder decoder(converter.constData());
    QString text;
    text.reserve(body.size() + 16);
    while (!body.isEmpty()) {
        const QByteArray chunk = body.takeFirstChunk();
        decoder.decode(QByteArrayView(chunk).sliced(std::min(skip, chunk.size())), text, body.isEmpty());
        skip = 0;
    }
    return text;
}

// The provisional decoding of a page and the declaration read from it. The
// decoding stops where the declaration is settled; its text is kept, while
// it is short, for when the page turns out to be in the same set.
struct Provisional final
{
    explicit Provisional(const PageBody &body, const QByteArray &converter, qsizetype skip);

    CharsetDeclaration declaration;
    QByteArray converter;
    TextDecoder decoder;
    QString text;
    bool kept = true;
    qsizetype chunk = 0; // where the decoding stopped
    qsizetype offset = 0;
};

Provisional::Provisional(const PageBody &body, const QByteArray &converterName, qsizetype skip)
    : converter(converterName)
    , decoder(converterName.constData())
    , offset(skip)
{
    const QList<QByteArray> &chunks = body.chunks();
    DeclarationScanner scanner;
    QString piece;
    qsizetype pieceBytes = FirstScanPieceBytes;
    while (!scanner.isDone() && chunk < chunks.size()) {
        const QByteArray &bytes = chunks.at(chunk);
        const qsizetype length = std::min(pieceBytes, bytes.size() - offset);
        pieceBytes = std::min(2 * pieceBytes, LastScanPieceBytes);
        const bool last = chunk + 1 == chunks.size() && offset + length == bytes.size();
        piece.clear();
        decoder.decode(QByteArrayView(bytes).sliced(offset, length), piece, last);
        scanner.feed(lowerCased(piece));
        if (kept) {
            text += piece;
            if (text.size() > KeptProvisionalUnits) {
                kept = false;
                text = QString();
            }
        }
        offset += length;
        if (offset == bytes.size()) {
            ++chunk;
            offset = 0;
        }
    }
    declaration = scanner.finish();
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
    // Lower-cased a piece at a time, and only as far as the declaration.
    constexpr qsizetype Piece = 4096;
    DeclarationScanner scanner;
    for (qsizetype at = 0; at < Str.size() && !scanner.isDone();) {
        qsizetype length = std::min(Piece, Str.size() - at);
        if (at + length < Str.size() && Str.at(at + length - 1).isHighSurrogate())
            --length; // a surrogate pair is lower-cased whole
        scanner.feed(lowerCased(QStringView(Str).sliced(at, length)));
        at += length;
    }
    return scanner.finish();
}

QString gEt_charset(const QString &Str)
{
    return readCharsetDeclaration(Str).name;
}

DecodedText BytesToBstr(PageBody strBody, const QString &CodeBase)
{
    const std::optional<ByteOrderMark> mark =
            strBody.isEmpty() ? std::nullopt : byteOrderMark(strBody.chunks().first());
    QByteArray converter = mark ? mark->converter : usableConverter(CodeBase);
    if (converter.isEmpty())
        converter = isValidUtf8(strBody) ? "UTF-8"_ba : "GB18030"_ba;
    QString text = decodeReleasing(strBody, converter, mark ? mark->length : 0);
    return {std::move(text), converter};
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

SettledPage settleCharset(PageBody body, const QByteArray &contentType, bool Check1, const QString &Char)
{
    const std::optional<ByteOrderMark> mark = body.isEmpty() ? std::nullopt : byteOrderMark(body.chunks().first());
    const qsizetype skip = mark ? mark->length : 0;
    const auto sniffed = [&body] { return isValidUtf8(body) ? "UTF-8"_ba : "GB18030"_ba; };

    if (Check1) {
        const QString name = isBlank(Char) ? DefaultCharset : Char;
        if (body.isEmpty())
            return {{}, name, {}};
        DecodedText decoded = BytesToBstr(std::move(body), name);
        return {std::move(decoded.text), name, std::move(decoded.encoding)};
    }

    // The declaration is read from the page decoded as the default set.
    Provisional provisional(body, mark ? mark->converter : usableConverter(DefaultCharset), skip);
    const CharsetDeclaration &declaration = provisional.declaration;
    if (body.isEmpty())
        return {{}, declaration.name, {}};

    QByteArray converter = mark ? mark->converter : settledConverter(declaration, body, contentType);
    if (converter.isEmpty())
        converter = sniffed();

    if (converter != provisional.converter || !provisional.kept)
        return {decodeReleasing(body, converter, skip), declaration.name, converter};

    // The same set: the provisional decoding goes on where it stopped.
    QString text = std::move(provisional.text);
    for (qsizetype i = 0; i < provisional.chunk; ++i)
        body.takeFirstChunk();
    text.reserve(text.size() + body.size() + 16);
    qsizetype offset = provisional.offset;
    while (!body.isEmpty()) {
        const QByteArray chunk = body.takeFirstChunk();
        provisional.decoder.decode(QByteArrayView(chunk).sliced(offset), text, body.isEmpty());
        offset = 0;
    }
    return {std::move(text), declaration.name, converter};
}

SettledPage settleCharset(const QByteArray &body, const QByteArray &contentType, bool Check1, const QString &Char)
{
    return settleCharset(PageBody(body), contentType, Check1, Char);
}

} // namespace mirelo
