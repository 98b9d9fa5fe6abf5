#include "pagesigns.h"

#include "charrefs.h"
#include "sitedomain.h"
#include "wordmatcher.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Bounds that keep a hostile page's cost linear and its memory small.
constexpr qsizetype MaxDepth = 4096;       // open elements followed
constexpr qsizetype MaxLinkText = 2048;    // of a link's text, read for watch words
constexpr qsizetype MaxLiteral = 4096;     // of a script's address literal
constexpr qsizetype MaxSiteCache = 1024;   // hosts whose site is remembered
constexpr qsizetype WrittenTagLength = 512; // of a <script> tag written by a script
constexpr qsizetype KeptText = 80;
constexpr qsizetype KeptUrl = 200;
constexpr qsizetype KeptExcerpt = 160;
// An offset this far to the left or the top takes an element off the page;
// centring a layout by a negative margin stays short of it.
constexpr double FarOffsetPixels = 999;

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isHtmlSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

bool isIdentifierChar(char16_t c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'$' || c >= 0x80;
}

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

bool startsWithLower(QStringView text, qsizetype at, QLatin1StringView lower)
{
    if (text.size() - at < lower.size())
        return false;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        if (asciiLower(text[at + i].unicode()) != char16_t(lower[i].unicode()))
            return false;
    }
    return true;
}

bool equalsLower(QStringView text, QLatin1StringView lower)
{
    return text.size() == lower.size() && startsWithLower(text, 0, lower);
}

// An element name as compared: FNV-1a of its lower-cased letters.
quint32 nameKey(QStringView name)
{
    quint32 hash = 2166136261u;
    for (QChar c : name)
        hash = (hash ^ asciiLower(c.unicode())) * 16777619u;
    return hash;
}

quint32 nameKey(QLatin1StringView name)
{
    return nameKey(QStringView(QString(name)));
}

QStringView trimmedUrl(QStringView text)
{
    while (!text.isEmpty() && text.front().unicode() <= 0x20)
        text = text.sliced(1);
    while (!text.isEmpty() && text.back().unicode() <= 0x20)
        text.chop(1);
    return text;
}

// Text cut to at most max characters, a surrogate pair kept whole.
QString cut(QStringView text, qsizetype max)
{
    if (text.size() <= max)
        return text.toString();
    qsizetype length = max - 1;
    if (text[length - 1].isHighSurrogate())
        --length;
    return text.first(length).toString() + u'…';
}

// Runs of white space as one space, none at either end.
QString collapsed(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool space = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += u' ';
        space = false;
        out += c;
    }
    return out;
}

// An attribute value as a reader sees it, its character references
// decoded; a copy only when it has any.
struct Decoded final
{
    explicit Decoded(QStringView raw)
    {
        if (raw.contains(u'&')) {
            storage = decodeCharacterReferences(raw);
            view = storage;
        } else {
            view = raw;
        }
    }
    QString storage;
    QStringView view;
};

// An address as a browser's URL parser takes it: no white space at either
// end, tabs and line breaks inside dropped, "\\" read as "/"; a copy only
// when it needs one.
struct WebAddress final
{
    explicit WebAddress(QStringView text)
    {
        text = trimmedUrl(text);
        const bool plain = std::none_of(text.begin(), text.end(), [](QChar c) {
            return c == u'\t' || c == u'\n' || c == u'\r' || c == u'\\';
        });
        if (plain) {
            view = text;
            return;
        }
        storage.reserve(text.size());
        for (QChar c : text) {
            if (c != u'\t' && c != u'\n' && c != u'\r')
                storage += c == u'\\' ? QChar(u'/') : c;
        }
        view = storage;
    }
    QString storage;
    QStringView view;
};

// One start or end tag and the attributes the reading needs, each the
// first of its name, as views into the text.
struct Tag final
{
    static constexpr int MaxHandlers = 4;

    QStringView name;
    QStringView href, src, style, httpEquiv, content, alt; // null when absent
    bool hidden = false;
    QStringView handlers[MaxHandlers]; // onclick, onload...
    int handlerCount = 0;
    bool complete = false; // its ">" came before the page's end
};

void keepAttribute(Tag &tag, QStringView name, QStringView value)
{
    const auto set = [&](QStringView &field, QLatin1StringView lower) {
        if (field.isNull() && equalsLower(name, lower)) {
            field = value;
            return true;
        }
        return false;
    };
    if (set(tag.href, "href"_L1) || set(tag.src, "src"_L1) || set(tag.style, "style"_L1)
        || set(tag.httpEquiv, "http-equiv"_L1) || set(tag.content, "content"_L1) || set(tag.alt, "alt"_L1))
        return;
    if (equalsLower(name, "hidden"_L1))
        tag.hidden = true;
    else if (name.size() > 2 && startsWithLower(name, 0, "on"_L1) && tag.handlerCount < Tag::MaxHandlers)
        tag.handlers[tag.handlerCount++] = value;
}

// Reads a tag whose name begins at pos, as the HTML tokenizer does: the
// name, then attributes with quoted or bare values, up to the ">" outside
// quotes. Returns where the text goes on.
qsizetype readTag(QStringView text, qsizetype pos, Tag &tag)
{
    const qsizetype n = text.size();
    const qsizetype nameStart = pos;
    while (pos < n && !isHtmlSpace(text[pos].unicode()) && text[pos] != u'/' && text[pos] != u'>')
        ++pos;
    tag.name = text.sliced(nameStart, pos - nameStart);
    while (pos < n) {
        while (pos < n && (isHtmlSpace(text[pos].unicode()) || text[pos] == u'/'))
            ++pos;
        if (pos >= n)
            break;
        if (text[pos] == u'>') {
            tag.complete = true;
            return pos + 1;
        }
        const qsizetype attributeStart = pos++; // a first "=" belongs to the name
        while (pos < n && !isHtmlSpace(text[pos].unicode()) && text[pos] != u'/' && text[pos] != u'>'
               && text[pos] != u'=')
            ++pos;
        const QStringView name = text.sliced(attributeStart, pos - attributeStart);
        while (pos < n && isHtmlSpace(text[pos].unicode()))
            ++pos;
        QStringView value = text.sliced(pos, 0);
        if (pos < n && text[pos] == u'=') {
            ++pos;
            while (pos < n && isHtmlSpace(text[pos].unicode()))
                ++pos;
            if (pos < n && (text[pos] == u'"' || text[pos] == u'\'')) {
                const qsizetype close = text.indexOf(text[pos], pos + 1);
                const qsizetype end = close < 0 ? n : close;
                value = text.sliced(pos + 1, end - pos - 1);
                pos = close < 0 ? n : close + 1;
            } else {
                const qsizetype valueStart = pos;
                while (pos < n && !isHtmlSpace(text[pos].unicode()) && text[pos] != u'>')
                    ++pos;
                value = text.sliced(valueStart, pos - valueStart);
            }
        }
        keepAttribute(tag, name, value);
    }
    return n;
}

// A CSS length in pixels: a number and px, pt, em, rem, in, cm, mm or
// none; nullopt for anything else.
std::optional<double> cssPixels(QStringView value)
{
    qsizetype numberEnd = 0;
    while (numberEnd < value.size()
           && (isAsciiDigit(value[numberEnd].unicode()) || value[numberEnd] == u'.' || value[numberEnd] == u'-'
               || value[numberEnd] == u'+'))
        ++numberEnd;
    bool ok = false;
    const double number = value.first(numberEnd).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    const QStringView unit = value.sliced(numberEnd);
    static const struct
    {
        QStringView unit;
        double pixels;
    } units[] = {{u"", 1}, {u"px", 1}, {u"pt", 4.0 / 3}, {u"pc", 16}, {u"em", 16}, {u"rem", 16},
                 {u"in", 96}, {u"cm", 96 / 2.54}, {u"mm", 96 / 25.4}};
    for (const auto &known : units) {
        if (unit == known.unit)
            return number * known.pixels;
    }
    if (number == 0 && (unit == u"%" || unit == u"vw" || unit == u"vh" || unit == u"ex" || unit == u"ch"))
        return 0.0;
    return std::nullopt;
}

bool isZeroLength(QStringView value)
{
    const std::optional<double> pixels = cssPixels(value);
    return pixels && *pixels == 0;
}

bool isFarOffset(QStringView value)
{
    const std::optional<double> pixels = cssPixels(value);
    return pixels && *pixels <= -FarOffsetPixels;
}

// How an inline style hides its element, as the declaration that does it
// ("display:none", "text-indent:-9999px", "height:0;overflow:hidden"); empty
// when it does not.
QString hidingOf(QStringView style)
{
    QString css = decodeCharacterReferences(style).toLower();
    for (qsizetype open = css.indexOf(u"/*"); open >= 0; open = css.indexOf(u"/*", open)) {
        const qsizetype close = css.indexOf(u"*/", open + 2);
        css.remove(open, close < 0 ? css.size() - open : close + 2 - open);
    }
    css.removeIf([](QChar c) { return c.isSpace(); });
    QString zeroSize;
    bool clipped = false;
    for (QStringView declaration : QStringView(css).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QStringView property = declaration.first(colon);
        QStringView value = declaration.sliced(colon + 1);
        if (value.endsWith(u"!important"))
            value.chop(10);
        const QString plain = property.toString() + u':' + value;
        if ((property == u"display" && value == u"none")
            || (property == u"visibility" && (value == u"hidden" || value == u"collapse"))
            || (property == u"font-size" && isZeroLength(value)))
            return plain;
        if ((property == u"left" || property == u"top" || property == u"margin-left" || property == u"margin-top"
             || property == u"text-indent")
            && isFarOffset(value))
            return plain;
        if ((property == u"height" || property == u"max-height" || property == u"width" || property == u"max-width")
            && isZeroLength(value) && zeroSize.isEmpty())
            zeroSize = plain;
        if ((property == u"overflow" || property == u"overflow-x" || property == u"overflow-y")
            && (value == u"hidden" || value == u"clip"))
            clipped = true;
    }
    return clipped && !zeroSize.isEmpty() ? zeroSize + u";overflow:hidden"_s : QString();
}

// The value of the script's string literal at pos, and pos moved past it;
// nullopt for anything but a plain literal ("..." '...' or `...` without
// ${}) of bounded length, and pos moved to where the reading stopped.
// Escapes are undone, "\x68" and "\u0068" included.
std::optional<QString> readLiteral(QStringView script, qsizetype &pos)
{
    if (pos >= script.size())
        return std::nullopt;
    const QChar quote = script[pos];
    if (quote != u'"' && quote != u'\'' && quote != u'`')
        return std::nullopt;
    QString value;
    const qsizetype end = std::min(script.size(), pos + MaxLiteral);
    for (qsizetype at = pos + 1; at < end; ++at) {
        const QChar c = script[at];
        pos = at;
        if (c == quote) {
            pos = at + 1;
            return value;
        }
        if ((c == u'\n' || c == u'\r') && quote != u'`')
            return std::nullopt;
        if (c == u'$' && quote == u'`' && at + 1 < end && script[at + 1] == u'{')
            return std::nullopt;
        if (c != u'\\' || at + 1 >= end) {
            value += c;
            continue;
        }
        const QChar escaped = script[++at];
        const qsizetype digits = escaped == u'x' ? 2 : escaped == u'u' ? 4 : 0;
        if (digits && at + digits < end) {
            bool ok = false;
            const uint code = script.sliced(at + 1, digits).toUInt(&ok, 16);
            if (ok) {
                value += QChar(char16_t(code));
                at += digits;
                continue;
            }
        }
        value += escaped == u'n' ? QChar(u'\n') : escaped == u't' ? QChar(u'\t') : escaped;
    }
    pos = end;
    return std::nullopt;
}

qsizetype skipScriptSpace(QStringView script, qsizetype pos)
{
    while (pos < script.size() && script[pos].isSpace())
        ++pos;
    return pos;
}

// The identifier at pos, and pos moved past it.
QStringView readIdentifier(QStringView script, qsizetype &pos)
{
    const qsizetype start = pos;
    while (pos < script.size() && isIdentifierChar(script[pos].unicode()))
        ++pos;
    return script.sliced(start, pos - start);
}

// Whether a literal's host is known whatever is added after it: a relative
// address, or an absolute one whose host ends inside the literal.
bool fixesHost(QStringView literal)
{
    const qsizetype slashes = literal.indexOf(u"//");
    if (slashes < 0)
        return true;
    const qsizetype hostStart = slashes + 2;
    for (qsizetype at = hostStart; at < literal.size(); ++at) {
        if (literal[at] == u'/' || literal[at] == u'?' || literal[at] == u'#' || literal[at] == u'\\')
            return at > hostStart;
    }
    return false;
}

// Where an address leads, as far as its site goes.
struct AddressSite final
{
    enum class Kind {
        None,     // not a web address: javascript:, mailto:, a broken host
        Relative, // on the base's host
        Absolute, // on host
    };
    Kind kind = Kind::None;
    QStringView host;
};

// Reads an address as a browser's URL parser does as far as its host:
// "http:" or "https:" and any number of "/", a scheme-relative "//host",
// or a relative address. The text is a WebAddress.
AddressSite addressSite(QStringView address)
{
    qsizetype at = 0;
    while (at < address.size()
           && (isAsciiLetter(address[at].unicode())
               || (at > 0 && (isAsciiDigit(address[at].unicode()) || address[at] == u'+' || address[at] == u'-'
                              || address[at] == u'.'))))
        ++at;
    qsizetype authorityStart = -1;
    if (at > 0 && at < address.size() && address[at] == u':') {
        const QStringView scheme = address.first(at);
        if (!equalsLower(scheme, "http"_L1) && !equalsLower(scheme, "https"_L1))
            return {};
        authorityStart = at + 1;
        if (authorityStart >= address.size() || address[authorityStart] != u'/')
            return {AddressSite::Kind::Relative, {}};
    } else if (address.startsWith(u"//")) {
        authorityStart = 0;
    } else {
        return {AddressSite::Kind::Relative, {}};
    }
    while (authorityStart < address.size() && address[authorityStart] == u'/')
        ++authorityStart;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < address.size() && address[authorityEnd] != u'/' && address[authorityEnd] != u'?'
           && address[authorityEnd] != u'#')
        ++authorityEnd;
    QStringView authority = address.sliced(authorityStart, authorityEnd - authorityStart);
    authority = authority.sliced(authority.lastIndexOf(u'@') + 1);
    QStringView host = authority;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        host = close < 0 ? QStringView() : host.first(close + 1);
    } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        host = host.first(colon);
    }
    if (host.isEmpty())
        return {};
    return {AddressSite::Kind::Absolute, host};
}

// The reading itself: one pass over the page, markup and text in turn.
class SignReader final
{
public:
    SignReader(QStringView page, const QUrl &pageUrl, const WordMatcher &words)
        : m_page(page), m_words(words), m_base(pageUrl), m_pageHost(pageUrl.host(QUrl::FullyEncoded).toLower()),
          m_pageSite(registrableDomain(m_pageHost))
    {
    }

    PageSigns read();

private:
    struct Element final
    {
        quint32 name;
        QString hiding; // this element's or an ancestor's; empty when shown
    };
    struct Link final
    {
        bool open = false;
        bool otherSite = false;
        QString href;
        QString hiding;
        QString text;
    };

    qsizetype readMarkup(qsizetype lt);
    qsizetype skipTo(qsizetype pos, QStringView what) const;
    qsizetype rawTextEnd(qsizetype pos, QLatin1StringView name) const;
    void startTag(const Tag &tag, qsizetype tagStart, qsizetype tagEnd);
    void endTag(QStringView name);
    void push(quint32 name, const QString &hiding);
    void popTo(quint32 name);
    QString currentHiding() const
    {
        return m_open.isEmpty() || !m_overflowHiding.isEmpty() ? m_overflowHiding : m_open.back().hiding;
    }

    void openLink(QStringView href, const QString &hiding);
    void addLinkText(QStringView text);
    void closeLink();
    void readScript(QStringView script);
    void readWrittenScriptTags(QStringView script);
    void readRefresh(QStringView content, QStringView tag);
    void setBase(QStringView href);
    void keepScriptHost(QStringView src);
    void keepRedirect(SignRedirect::Kind kind, QStringView target, QStringView excerpt);

    // Whether an address leads to another site than the page's; host is
    // set to its host when it is absolute.
    bool isOtherSite(QStringView address, QString *host = nullptr);
    bool isOtherSiteHost(QStringView host);
    QString resolved(QStringView address) const;

    QStringView m_page;
    const WordMatcher &m_words;
    QUrl m_base;
    bool m_baseSet = false;
    bool m_baseOtherSite = false;
    QString m_pageHost;
    QString m_pageSite;
    QHash<QString, bool> m_otherSiteHosts;

    QList<Element> m_open;
    QHash<quint32, int> m_openCount;
    QString m_overflowHiding; // of elements past MaxDepth, which are not followed
    Link m_link;

    PageSigns m_signs;
    QSet<QString> m_scriptHosts;
};

const quint32 AName = nameKey("a"_L1);
const quint32 PName = nameKey("p"_L1);
const quint32 LiName = nameKey("li"_L1);

bool isVoidElement(QStringView name)
{
    static const QLatin1StringView voids[] = {"area"_L1,  "base"_L1, "br"_L1,    "col"_L1,   "embed"_L1,
                                              "hr"_L1,    "img"_L1,  "input"_L1, "link"_L1,  "meta"_L1,
                                              "param"_L1, "source"_L1, "track"_L1, "wbr"_L1, "keygen"_L1};
    return std::any_of(std::begin(voids), std::end(voids), [name](QLatin1StringView v) { return equalsLower(name, v); });
}

// Start tags that end an open <p>.
bool closesParagraph(QStringView name)
{
    static const QLatin1StringView closers[] = {
        "address"_L1, "article"_L1, "aside"_L1, "blockquote"_L1, "div"_L1, "dl"_L1, "fieldset"_L1, "footer"_L1,
        "form"_L1, "h1"_L1, "h2"_L1, "h3"_L1, "h4"_L1, "h5"_L1, "h6"_L1, "header"_L1, "hr"_L1, "main"_L1,
        "nav"_L1, "ol"_L1, "p"_L1, "pre"_L1, "section"_L1, "table"_L1, "ul"_L1};
    return std::any_of(std::begin(closers), std::end(closers),
                       [name](QLatin1StringView c) { return equalsLower(name, c); });
}

// Elements whose content is text up to their end tag, never markup.
std::optional<QLatin1StringView> rawTextElement(QStringView name)
{
    static const QLatin1StringView raws[] = {"script"_L1, "style"_L1,  "title"_L1,   "textarea"_L1,
                                             "xmp"_L1,    "iframe"_L1, "noembed"_L1, "noframes"_L1};
    for (QLatin1StringView raw : raws) {
        if (equalsLower(name, raw))
            return raw;
    }
    return std::nullopt;
}

PageSigns SignReader::read()
{
    const qsizetype n = m_page.size();
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype lt = m_page.indexOf(u'<', pos);
        const qsizetype textEnd = lt < 0 ? n : lt;
        if (m_link.open)
            addLinkText(m_page.sliced(pos, textEnd - pos));
        if (lt < 0)
            break;
        pos = readMarkup(lt);
    }
    closeLink();
    m_signs.scriptHosts = QStringList(m_scriptHosts.cbegin(), m_scriptHosts.cend());
    m_signs.scriptHosts.sort();
    return std::move(m_signs);
}

qsizetype SignReader::skipTo(qsizetype pos, QStringView what) const
{
    const qsizetype at = m_page.indexOf(what, pos);
    return at < 0 ? m_page.size() : at + what.size();
}

// Where the end tag of a raw-text element begins ("</script" in any case,
// then a space, "/" or ">"); the page's end when it has none.
qsizetype SignReader::rawTextEnd(qsizetype pos, QLatin1StringView name) const
{
    for (qsizetype at = m_page.indexOf(u"</", pos); at >= 0; at = m_page.indexOf(u"</", at + 2)) {
        const qsizetype after = at + 2 + name.size();
        if (startsWithLower(m_page, at + 2, name)
            && (after >= m_page.size() || isHtmlSpace(m_page[after].unicode()) || m_page[after] == u'/'
                || m_page[after] == u'>'))
            return at;
    }
    return m_page.size();
}

qsizetype SignReader::readMarkup(qsizetype lt)
{
    const qsizetype n = m_page.size();
    const char16_t next = lt + 1 < n ? m_page[lt + 1].unicode() : u'\0';
    if (next == u'!') {
        if (startsWithLower(m_page, lt, "<!--"_L1)) {
            if (startsWithLower(m_page, lt + 4, ">"_L1))
                return lt + 5;
            if (startsWithLower(m_page, lt + 4, "->"_L1))
                return lt + 6;
            return skipTo(lt + 4, u"-->");
        }
        return skipTo(lt + 2, u">"); // a doctype, or a comment of another form
    }
    if (next == u'?')
        return skipTo(lt + 2, u">");
    if (next == u'/') {
        if (lt + 2 < n && isAsciiLetter(m_page[lt + 2].unicode())) {
            Tag tag;
            const qsizetype end = readTag(m_page, lt + 2, tag);
            endTag(tag.name);
            return end;
        }
        return skipTo(lt + 2, u">");
    }
    if (!isAsciiLetter(next)) {
        if (m_link.open)
            addLinkText(u"<");
        return lt + 1;
    }
    Tag tag;
    qsizetype end = readTag(m_page, lt + 1, tag);
    if (!tag.complete)
        return n;
    startTag(tag, lt, end);
    if (const std::optional<QLatin1StringView> raw = rawTextElement(tag.name)) {
        const qsizetype close = rawTextEnd(end, *raw);
        if (*raw == "script"_L1)
            readScript(m_page.sliced(end, close - end));
        if (close >= n)
            return n;
        Tag closing;
        end = readTag(m_page, close + 2, closing);
    }
    return end;
}

void SignReader::startTag(const Tag &tag, qsizetype tagStart, qsizetype tagEnd)
{
    const QStringView name = tag.name;
    for (int i = 0; i < tag.handlerCount; ++i)
        readScript(Decoded(tag.handlers[i]).view);

    if (equalsLower(name, "base"_L1) && !tag.href.isNull()) {
        setBase(tag.href);
    } else if (equalsLower(name, "meta"_L1) && !tag.httpEquiv.isNull() && !tag.content.isNull()
               && equalsLower(trimmedUrl(tag.httpEquiv), "refresh"_L1)) {
        readRefresh(Decoded(tag.content).view, m_page.sliced(tagStart, tagEnd - tagStart));
    } else if (equalsLower(name, "script"_L1) && !tag.src.isNull()) {
        keepScriptHost(tag.src);
    } else if (equalsLower(name, "img"_L1) && m_link.open && !tag.alt.isNull()) {
        addLinkText(u" ");
        addLinkText(Decoded(tag.alt).view);
        addLinkText(u" ");
    }

    if (isVoidElement(name) || rawTextElement(name))
        return;
    const quint32 key = nameKey(name);
    if (!m_open.isEmpty() && ((m_open.back().name == PName && closesParagraph(name))
                              || (m_open.back().name == LiName && key == LiName)))
        popTo(m_open.back().name);
    if (key == AName)
        closeLink();
    QString hiding = tag.style.isNull() ? QString() : hidingOf(tag.style);
    if (hiding.isEmpty() && tag.hidden)
        hiding = u"hidden"_s;
    if (hiding.isEmpty())
        hiding = currentHiding();
    push(key, hiding);
    if (key == AName && !tag.href.isNull())
        openLink(tag.href, hiding);
}

void SignReader::endTag(QStringView name)
{
    const quint32 key = nameKey(name);
    if (m_openCount.value(key) > 0)
        popTo(key);
    else if (key == AName)
        closeLink();
}

void SignReader::push(quint32 name, const QString &hiding)
{
    if (m_open.size() >= MaxDepth) {
        if (m_overflowHiding.isEmpty())
            m_overflowHiding = hiding;
        return;
    }
    m_open.append({name, hiding});
    ++m_openCount[name];
}

// Closes the innermost open element of that name and those inside it.
void SignReader::popTo(quint32 name)
{
    m_overflowHiding.clear();
    while (!m_open.isEmpty()) {
        const quint32 popped = m_open.back().name;
        m_open.removeLast();
        --m_openCount[popped];
        if (popped == AName)
            closeLink();
        if (popped == name)
            return;
    }
}

void SignReader::openLink(QStringView href, const QString &hiding)
{
    const Decoded decoded(href);
    const WebAddress address(decoded.view);
    m_link.open = true;
    m_link.otherSite = isOtherSite(address.view);
    m_link.href = m_link.otherSite ? address.view.toString() : QString();
    m_link.hiding = hiding;
    m_link.text.clear();
}

void SignReader::addLinkText(QStringView text)
{
    if (!m_link.otherSite)
        return;
    m_link.text += text.first(std::min(text.size(), MaxLinkText - m_link.text.size()));
}

void SignReader::closeLink()
{
    if (!m_link.open)
        return;
    m_link.open = false;
    if (!m_link.otherSite)
        return;
    const QString text = collapsed(decodeCharacterReferences(m_link.text));
    const QString word = m_words.find(text);
    if (word.isEmpty() && m_link.hiding.isEmpty())
        return;
    if (m_signs.spamLinkCount++ < PageSigns::MaxSpamLinks)
        m_signs.spamLinks.append({cut(resolved(m_link.href), KeptUrl), cut(text, KeptText), word, m_link.hiding});
}

// Finds the redirects a script makes: "location", "location.href" (whatever
// is before it: window., top., self., document.) given a literal address,
// and location.replace() or location.assign() called with one. An address
// made at run time is not followed.
void SignReader::readScript(QStringView script)
{
    constexpr QStringView Location = u"location";
    for (qsizetype hit = script.indexOf(Location); hit >= 0; hit = script.indexOf(Location, hit + 1)) {
        qsizetype pos = hit + Location.size();
        if ((hit > 0 && isIdentifierChar(script[hit - 1].unicode()))
            || (pos < script.size() && isIdentifierChar(script[pos].unicode())))
            continue;
        pos = skipScriptSpace(script, pos);
        bool call = false;
        if (pos < script.size() && script[pos] == u'.') {
            pos = skipScriptSpace(script, pos + 1);
            const QStringView member = readIdentifier(script, pos);
            pos = skipScriptSpace(script, pos);
            call = member == u"replace" || member == u"assign";
            if (!call && member != u"href")
                continue;
        }
        if (pos >= script.size())
            break;
        // "==" is no assignment: the literal reader then meets the second "=".
        if (script[pos] != (call ? u'(' : u'='))
            continue;
        pos = skipScriptSpace(script, pos + 1);
        const qsizetype found = hit;
        const std::optional<QString> literal = readLiteral(script, pos);
        hit = std::max(hit, pos - Location.size()); // a literal is read once, whatever it holds
        if (!literal)
            continue;
        const qsizetype after = skipScriptSpace(script, pos);
        if (after < script.size() && script[after] == u'+' && !fixesHost(*literal))
            continue;
        qsizetype excerptStart = found; // from "window." or "top."
        while (excerptStart > 0 && found - excerptStart < 32
               && (isIdentifierChar(script[excerptStart - 1].unicode()) || script[excerptStart - 1] == u'.'))
            --excerptStart;
        keepRedirect(SignRedirect::Kind::Script, *literal, script.sliced(excerptStart, pos - excerptStart));
    }
    readWrittenScriptTags(script);
}

// A <script src> that a script writes into the page (document.write), its
// quotes escaped or not: read as far as its ">", at most WrittenTagLength
// characters, each character of the script once.
void SignReader::readWrittenScriptTags(QStringView script)
{
    constexpr QStringView Open = u"<script";
    for (qsizetype hit = script.indexOf(Open, 0, Qt::CaseInsensitive); hit >= 0;
         hit = script.indexOf(Open, hit, Qt::CaseInsensitive)) {
        QString tagText;
        qsizetype at = hit + 1;
        for (; at < script.size() && tagText.size() < WrittenTagLength && script[at] != u'>'; ++at) {
            if (script[at] == u'\\' && at + 1 < script.size())
                ++at;
            tagText += script[at];
        }
        hit = at;
        Tag tag;
        readTag(tagText, 0, tag);
        if (equalsLower(tag.name, "script"_L1) && !tag.src.isNull())
            keepScriptHost(tag.src);
    }
}

// The address of a refresh's content, "5; url=http://..." or "0;http://...",
// as browsers read it.
void SignReader::readRefresh(QStringView content, QStringView tag)
{
    qsizetype pos = 0;
    const auto skipSpace = [&] {
        while (pos < content.size() && isHtmlSpace(content[pos].unicode()))
            ++pos;
    };
    skipSpace();
    while (pos < content.size() && (isAsciiDigit(content[pos].unicode()) || content[pos] == u'.'))
        ++pos;
    skipSpace();
    if (pos < content.size() && (content[pos] == u';' || content[pos] == u','))
        ++pos;
    skipSpace();
    if (startsWithLower(content, pos, "url"_L1)) {
        qsizetype after = pos + 3;
        while (after < content.size() && isHtmlSpace(content[after].unicode()))
            ++after;
        if (after < content.size() && content[after] == u'=') {
            pos = after + 1;
            skipSpace();
        }
    }
    QStringView target = content.sliced(pos);
    if (!target.isEmpty() && (target.front() == u'"' || target.front() == u'\'')) {
        const qsizetype close = target.indexOf(target.front(), 1);
        target = target.sliced(1, (close < 0 ? target.size() : close) - 1);
    }
    if (!trimmedUrl(target).isEmpty())
        keepRedirect(SignRedirect::Kind::MetaRefresh, target, tag);
}

void SignReader::setBase(QStringView href)
{
    if (m_baseSet)
        return;
    m_baseSet = true;
    const Decoded decoded(href);
    const QUrl base = m_base.resolved(QUrl(WebAddress(decoded.view).view.toString()));
    if (!base.isValid() || base.host().isEmpty())
        return;
    m_baseOtherSite = isOtherSiteHost(base.host(QUrl::FullyEncoded));
    m_base = base;
}

void SignReader::keepScriptHost(QStringView src)
{
    QString host;
    const Decoded decoded(src);
    if (!isOtherSite(WebAddress(decoded.view).view, &host))
        return;
    if (m_scriptHosts.contains(host))
        return;
    if (m_scriptHosts.size() < PageSigns::MaxScriptHosts)
        m_scriptHosts.insert(host);
    else
        ++m_signs.scriptHostsLeftOut;
}

void SignReader::keepRedirect(SignRedirect::Kind kind, QStringView target, QStringView excerpt)
{
    const WebAddress address(target);
    if (!isOtherSite(address.view))
        return;
    if (m_signs.redirectCount++ < PageSigns::MaxRedirects)
        m_signs.redirects.append({kind, cut(resolved(address.view), KeptUrl), cut(collapsed(excerpt), KeptExcerpt)});
}

bool SignReader::isOtherSite(QStringView address, QString *host)
{
    const AddressSite site = addressSite(address);
    if (site.kind == AddressSite::Kind::Relative)
        return m_baseOtherSite;
    if (site.kind == AddressSite::Kind::None || !isOtherSiteHost(site.host))
        return false;
    if (host)
        *host = comparableHostName(site.host);
    return true;
}

bool SignReader::isOtherSiteHost(QStringView host)
{
    if (host.compare(m_pageHost, Qt::CaseInsensitive) == 0)
        return false;
    QString key = host.toString();
    if (const auto known = m_otherSiteHosts.constFind(key); known != m_otherSiteHosts.cend())
        return *known;
    // A percent-encoded host ("%E4%BE%8B.com") is read as browsers read it.
    const QString name = comparableHostName(key.contains(u'%') ? QUrl::fromPercentEncoding(key.toUtf8()) : key);
    const bool other = !name.isEmpty() && registrableDomain(name) != m_pageSite;
    if (m_otherSiteHosts.size() < MaxSiteCache)
        m_otherSiteHosts.insert(std::move(key), other);
    return other;
}

QString SignReader::resolved(QStringView address) const
{
    const QUrl url = m_base.resolved(QUrl(address.toString()));
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : address.toString();
}

} // namespace

PageSigns readPageSigns(QStringView page, const QUrl &pageUrl, const WordMatcher &watchWords)
{
    return SignReader(page, pageUrl, watchWords).read();
}

PageSigns readPageSigns(QStringView page, const QUrl &pageUrl, const QStringList &watchWords)
{
    return readPageSigns(page, pageUrl, WordMatcher(watchWords));
}

} // namespace mirelo
