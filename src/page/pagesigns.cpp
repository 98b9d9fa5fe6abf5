#include "pagesigns.h"

#include "charrefs.h"
#include "sitedomain.h"
#include "wordmatcher.h"

#include <QHash>
#include <QSet>
#include <QStringTokenizer>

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

bool equalsIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i].unicode()) != asciiLower(b[i].unicode()))
            return false;
    }
    return true;
}

// A name's hash, its ASCII letters in lower case (FNV-1a). Only a first
// sieve: names are always compared in full after it.
quint64 nameKey(QStringView name)
{
    quint64 hash = 14695981039346656037ull;
    for (QChar c : name)
        hash = (hash ^ asciiLower(c.unicode())) * 1099511628211ull;
    return hash;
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
// none, in any case; nullopt for anything else.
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
        QLatin1StringView unit;
        double pixels;
    } units[] = {{""_L1, 1}, {"px"_L1, 1}, {"pt"_L1, 4.0 / 3}, {"pc"_L1, 16}, {"em"_L1, 16}, {"rem"_L1, 16},
                 {"in"_L1, 96}, {"cm"_L1, 96 / 2.54}, {"mm"_L1, 96 / 25.4}};
    for (const auto &known : units) {
        if (equalsLower(unit, known.unit))
            return number * known.pixels;
    }
    if (number == 0)
        return 0.0; // 0%, 0vh and the like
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

// A declaration as the evidence shows it: lower case, no spaces.
QString declarationText(QStringView property, QStringView value)
{
    QString text = property.toString().toLower() + u':' + value.toString().toLower();
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

// hidingOf() on a style without comments or character references: its
// declarations are views into it, and only what hides is copied.
QString hidingOfPlain(QStringView css)
{
    QString zeroSize;
    bool clipped = false;
    for (QStringView declaration : QStringTokenizer(css, u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QStringView property = declaration.first(colon).trimmed();
        QStringView value = declaration.sliced(colon + 1).trimmed();
        if (value.endsWith(u"!important", Qt::CaseInsensitive))
            value = value.chopped(10).trimmed();
        const auto is = [property](QLatin1StringView name) { return equalsLower(property, name); };
        if ((is("display"_L1) && equalsLower(value, "none"_L1))
            || (is("visibility"_L1) && (equalsLower(value, "hidden"_L1) || equalsLower(value, "collapse"_L1)))
            || (is("font-size"_L1) && isZeroLength(value))
            || ((is("left"_L1) || is("top"_L1) || is("margin-left"_L1) || is("margin-top"_L1) || is("text-indent"_L1))
                && isFarOffset(value)))
            return declarationText(property, value);
        if ((is("height"_L1) || is("max-height"_L1) || is("width"_L1) || is("max-width"_L1)) && isZeroLength(value)
            && zeroSize.isEmpty())
            zeroSize = declarationText(property, value);
        if ((is("overflow"_L1) || is("overflow-x"_L1) || is("overflow-y"_L1))
            && (equalsLower(value, "hidden"_L1) || equalsLower(value, "clip"_L1)))
            clipped = true;
    }
    return clipped && !zeroSize.isEmpty() ? zeroSize + u";overflow:hidden"_s : QString();
}

// How an inline style hides its element, as the declaration that does it
// ("display:none", "text-indent:-9999px", "height:0;overflow:hidden"); empty
// when it does not.
QString hidingOf(QStringView style)
{
    if (!style.contains(u'&') && !style.contains(u"/*"))
        return hidingOfPlain(style);
    QString css = decodeCharacterReferences(style);
    for (qsizetype open = css.indexOf(u"/*"); open >= 0; open = css.indexOf(u"/*", open)) {
        const qsizetype close = css.indexOf(u"*/", open + 2);
        css.remove(open, close < 0 ? css.size() - open : close + 2 - open);
    }
    return hidingOfPlain(css);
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

// What the reading needs to know of an element's name.
struct TagKind final
{
    enum Name : quint8 { Other, A, P, Li, Base, Meta, Script, Img };
    Name name = Other;
    bool isVoid = false;      // has no content and no end tag
    bool rawText = false;     // its content is text up to its end tag
    bool closesP = false;     // its start ends an open <p>
    QLatin1StringView lower;  // the name, for raw-text elements' end tags
};

TagKind tagKind(QStringView name)
{
    static const QHash<quint64, TagKind> kinds = [] {
        QHash<quint64, TagKind> table;
        enum Flag { Void = 1, RawText = 2, ClosesP = 4 };
        const auto add = [&table](QLatin1StringView lower, int flags, TagKind::Name name = TagKind::Other) {
            table.insert(nameKey(QString(lower)), TagKind{name, bool(flags & Void), bool(flags & RawText),
                                                          bool(flags & ClosesP), lower});
        };
        for (QLatin1StringView v : {"area"_L1, "br"_L1, "col"_L1, "embed"_L1, "input"_L1, "link"_L1, "param"_L1,
                                    "source"_L1, "track"_L1, "wbr"_L1, "keygen"_L1})
            add(v, Void);
        add("base"_L1, Void, TagKind::Base);
        add("meta"_L1, Void, TagKind::Meta);
        add("img"_L1, Void, TagKind::Img);
        add("hr"_L1, Void | ClosesP);
        for (QLatin1StringView r : {"style"_L1, "title"_L1, "textarea"_L1, "xmp"_L1, "iframe"_L1, "noembed"_L1,
                                    "noframes"_L1})
            add(r, RawText);
        add("script"_L1, RawText, TagKind::Script);
        for (QLatin1StringView c : {"address"_L1, "article"_L1, "aside"_L1, "blockquote"_L1, "div"_L1, "dl"_L1,
                                    "fieldset"_L1, "footer"_L1, "form"_L1, "h1"_L1, "h2"_L1, "h3"_L1, "h4"_L1,
                                    "h5"_L1, "h6"_L1, "header"_L1, "main"_L1, "nav"_L1, "ol"_L1, "pre"_L1,
                                    "section"_L1, "table"_L1, "ul"_L1})
            add(c, ClosesP);
        add("p"_L1, ClosesP, TagKind::P);
        add("li"_L1, 0, TagKind::Li);
        add("a"_L1, 0, TagKind::A);
        return table;
    }();
    const auto found = kinds.constFind(nameKey(name));
    return found != kinds.cend() && equalsLower(name, found->lower) ? *found : TagKind();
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
        QStringView name; // in the page
        quint64 key;      // nameKey(name)
        TagKind::Name kind;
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
    void startTag(const Tag &tag, const TagKind &kind, qsizetype tagStart, qsizetype tagEnd);
    void endTag(QStringView name);
    void push(QStringView name, TagKind::Name kind, const QString &hiding);
    void pop();
    void popTo(QStringView name, quint64 key);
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

    // The host (comparableHostName()) of an address on another site than
    // the page's; empty for one on its site, or no web address.
    QString otherSiteHost(QStringView address);
    bool isOtherSite(QStringView address) { return !otherSiteHost(address).isEmpty(); }
    QString resolved(QStringView address) const;

    QStringView m_page;
    const WordMatcher &m_words;
    QUrl m_base;
    bool m_baseSet = false;
    bool m_baseOtherSite = false;
    QString m_baseHost; // when on another site
    QString m_pageHost;
    QString m_pageSite;
    QHash<QString, QString> m_otherSiteHosts; // host as written: otherSiteHost()
    QString m_lastHost;
    QString m_lastHostName;

    QList<Element> m_open;
    QHash<quint64, int> m_openKeys; // how many open elements have each key
    QString m_overflowHiding; // of elements past MaxDepth, which are not followed
    Link m_link;

    PageSigns m_signs;
    QSet<QString> m_scriptHosts;
};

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
    const TagKind kind = tagKind(tag.name);
    startTag(tag, kind, lt, end);
    if (kind.rawText) {
        const qsizetype close = rawTextEnd(end, kind.lower);
        if (kind.name == TagKind::Script)
            readScript(m_page.sliced(end, close - end));
        if (close >= n)
            return n;
        Tag closing;
        end = readTag(m_page, close + 2, closing);
    }
    return end;
}

void SignReader::startTag(const Tag &tag, const TagKind &kind, qsizetype tagStart, qsizetype tagEnd)
{
    const QStringView name = tag.name;
    for (int i = 0; i < tag.handlerCount; ++i)
        readScript(Decoded(tag.handlers[i]).view);

    if (kind.name == TagKind::Base && !tag.href.isNull()) {
        setBase(tag.href);
    } else if (kind.name == TagKind::Meta && !tag.httpEquiv.isNull() && !tag.content.isNull()
               && equalsLower(trimmedUrl(tag.httpEquiv), "refresh"_L1)) {
        readRefresh(Decoded(tag.content).view, m_page.sliced(tagStart, tagEnd - tagStart));
    } else if (kind.name == TagKind::Script && !tag.src.isNull()) {
        keepScriptHost(tag.src);
    } else if (kind.name == TagKind::Img && m_link.open && !tag.alt.isNull()) {
        addLinkText(u" ");
        addLinkText(Decoded(tag.alt).view);
        addLinkText(u" ");
    }

    if (kind.isVoid || kind.rawText)
        return;
    if (!m_open.isEmpty()) {
        const TagKind::Name top = m_open.back().kind;
        if ((top == TagKind::P && kind.closesP) || (top == TagKind::Li && kind.name == TagKind::Li))
            pop();
    }
    if (kind.name == TagKind::A)
        closeLink();
    QString hiding = tag.style.isNull() ? QString() : hidingOf(tag.style);
    if (hiding.isEmpty() && tag.hidden)
        hiding = u"hidden"_s;
    if (hiding.isEmpty())
        hiding = currentHiding();
    push(name, kind.name, hiding);
    if (kind.name == TagKind::A && !tag.href.isNull())
        openLink(tag.href, hiding);
}

void SignReader::endTag(QStringView name)
{
    popTo(name, nameKey(name));
    if (equalsLower(name, "a"_L1))
        closeLink();
}

void SignReader::push(QStringView name, TagKind::Name kind, const QString &hiding)
{
    if (m_open.size() >= MaxDepth) {
        if (m_overflowHiding.isEmpty())
            m_overflowHiding = hiding;
        return;
    }
    const quint64 key = nameKey(name);
    m_open.append({name, key, kind, hiding});
    ++m_openKeys[key];
}

void SignReader::pop()
{
    const Element &top = m_open.back();
    if (--m_openKeys[top.key] == 0)
        m_openKeys.remove(top.key);
    const bool link = top.kind == TagKind::A;
    m_open.removeLast();
    if (link)
        closeLink();
}

// Closes the innermost open element of that name and those inside it; an
// end tag without an open element of its name is ignored, as in a browser.
// The keys spare the search of the open elements for most such tags.
void SignReader::popTo(QStringView name, quint64 key)
{
    m_overflowHiding.clear();
    if (!m_openKeys.contains(key))
        return;
    qsizetype at = m_open.size() - 1;
    while (at >= 0 && (m_open[at].key != key || !equalsIgnoringAsciiCase(name, m_open[at].name)))
        --at;
    if (at < 0)
        return;
    while (m_open.size() > at)
        pop();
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
    m_base = base;
    m_baseHost = otherSiteHost(base.toString(QUrl::FullyEncoded));
    m_baseOtherSite = !m_baseHost.isEmpty();
}

void SignReader::keepScriptHost(QStringView src)
{
    const Decoded decoded(src);
    const QString host = otherSiteHost(WebAddress(decoded.view).view);
    if (host.isEmpty())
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

QString SignReader::otherSiteHost(QStringView address)
{
    const AddressSite site = addressSite(address);
    if (site.kind == AddressSite::Kind::Relative)
        return m_baseOtherSite ? m_baseHost : QString();
    if (site.kind == AddressSite::Kind::None || site.host.compare(m_pageHost, Qt::CaseInsensitive) == 0)
        return {};
    if (site.host == m_lastHost) // links to one host come together
        return m_lastHostName;
    m_lastHost = site.host.toString();
    if (const auto known = m_otherSiteHosts.constFind(m_lastHost); known != m_otherSiteHosts.cend()) {
        m_lastHostName = *known;
        return m_lastHostName;
    }
    // A percent-encoded host ("%E4%BE%8B.com") is read as browsers read it.
    const QString name = comparableHostName(
            m_lastHost.contains(u'%') ? QUrl::fromPercentEncoding(m_lastHost.toUtf8()) : m_lastHost);
    m_lastHostName = !name.isEmpty() && registrableDomain(name) != m_pageSite ? name : QString();
    if (m_otherSiteHosts.size() < MaxSiteCache)
        m_otherSiteHosts.insert(m_lastHost, m_lastHostName);
    return m_lastHostName;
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
