/*
 * Finds the character set a page declares, in two separate ways. DeclarationScanner takes
 * lower-cased text piece by piece and moves through its states, from the first "head" to a
 * "charset" and on to the end of the name. It keeps in m_window only the tail where a word could
 * still begin, so the way the text is split does not change the answer. finish() closes a name
 * left open and strips attribute words from it. prescanCharset instead walks the first
 * PrescanBytes raw bytes tag by tag and returns the converter named by the first usable <meta>
 * tag.
 */
#include "declarationscanner.h"

#include "textdecoder.h"

#include <QByteArrayList>

#include <algorithm>


using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

constexpr QStringView Head = u"head";
constexpr QStringView Charset = u"charset";

// Where the name ends: the first ">" or '"' (the value's end), or the second
// "charset" or the "head" that closes the head. Each word is looked for only
// where it could start before the earliest end found so far.
qsizetype nameEnd(QStringView text)
{
    qsizetype end = -1;
    const auto earliest = [&end, text](QStringView word) {
        // With an end already at 10, a 7-letter word is looked for in the first 16 characters
        // only, so only a match starting before 10 can count. Any match found therefore lies
        // before end, and after all four calls end holds the earliest.
        const qsizetype reach = end < 0 ? text.size() : std::min(text.size(), end + word.size() - 1);
        const qsizetype at = text.first(reach).indexOf(word);
        if (at >= 0)
            end = at;
    };
    earliest(u">");
    earliest(u"\"");
    earliest(Charset);
    earliest(Head);
    return end;
}

} // namespace

void DeclarationScanner::feed(QStringView lowerPiece)
{
    if (m_state == State::Done)
        return;
    // The loop goes on while a change of state leaves text to scan; each state returns once the
    // window holds nothing more it can settle.
    m_window += lowerPiece;
    for (;;) {
        switch (m_state) {
        case State::SeekHead: {
            const qsizetype head = m_window.indexOf(Head);
            if (head < 0) {
                // Three characters stay, so a "head" split across pieces ("…hea" then "d…") is
                // found once the next piece arrives.
                keepTail(Head.size() - 1);
                return;
            }
            // Everything up to and including the first "head" is dropped; the break scans the rest
            // again in the new state.
            m_window.remove(0, head + Head.size());
            m_state = State::InHead;
            break;
        }
        case State::InHead: {
            // Neither word can overlap the other, so the first one found is
            // the first one there is.
            const qsizetype charset = m_window.indexOf(Charset);
            const qsizetype head = m_window.indexOf(Head);
            if (charset >= 0 && (head < 0 || charset < head)) {
                m_window.remove(0, charset + Charset.size());
                m_state = State::InName;
                break;
            }
            if (head >= 0) { // the head holds no "charset"
                m_state = State::Done;
                m_window.clear();
                return;
            }
            // Six characters stay: enough for a split "charset", and more than a split "head"
            // needs.
            keepTail(Charset.size() - 1);
            return;
        }
        case State::InName: {
            const qsizetype end = nameEnd(m_window);
            if (end < 0) {
                // The last six characters stay unsettled, since a "charset" or "head" that ends
                // the name may begin there. With 20 characters in the window, 14 go into m_name.
                // Any one-character end would already have been found.
                const qsizetype settled = std::max<qsizetype>(0, m_window.size() - (Charset.size() - 1));
                m_name += QStringView(m_window).first(settled);
                m_window.remove(0, settled);
                return;
            }
            m_name += QStringView(m_window).first(end);
            m_window.clear();
            m_result = {m_name, true};
            m_state = State::Done;
            return;
        }
        case State::Done:
            return;
        }
    }
}

void DeclarationScanner::keepTail(qsizetype length)
{
    if (m_window.size() > length)
        m_window.remove(0, m_window.size() - length);
}

CharsetDeclaration DeclarationScanner::finish()
{
    // A second call returns the stored result, so the words below are never stripped twice.
    if (m_finished)
        return m_result;
    m_finished = true;
    // The text ran out inside the name, so whatever is left counts, as it would at the end of the
    // whole text.
    if (m_state == State::InName) {
        m_name += m_window;
        m_result = {m_name, true};
    }
    m_state = State::Done;
    m_window.clear();
    // Stripping happens only here, so a name that feed stored stays raw until finish. For
    // content="text/html; charset=gb2312" the name read is "=gb2312", which becomes "gb2312"; for
    // <meta charset="utf-8"> it is "=", which becomes empty.
    if (m_result.declared) {
        for (QLatin1StringView word : {"="_L1, " "_L1, "http-equiv"_L1, "Content-Type"_L1, "text/html"_L1, ";"_L1,
                                       "content"_L1})
            m_result.name.remove(word, Qt::CaseInsensitive);
    }
    return m_result;
}

} // namespace mirelo

namespace mirelo {

namespace {

bool isPrescanSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool startsWithNoCase(QByteArrayView text, qsizetype at, QByteArrayView word)
{
    // The length check comes first, so a word that would run past the end gives false instead of
    // slicing out of range.
    return text.size() - at >= word.size() && text.sliced(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// The converter for a label found in a page, with the two changes browsers
// make there: UTF-16 labels mean UTF-8 (a page read as ASCII is not UTF-16),
// and x-user-defined means windows-1252.
QByteArray converterForLabel(QByteArrayView label)
{
    const QString text = QString::fromLatin1(label);
    if (text.trimmed().compare(u"x-user-defined"_s, Qt::CaseInsensitive) == 0)
        return "windows-1252"_ba;
    const QByteArray converter = resolveEncodingLabel(text);
    if (converter.startsWith("UTF-16"))
        return "UTF-8"_ba;
    // A name for which TextDecoder knows no converter gives empty, just as an unknown label does.
    return !converter.isEmpty() && TextDecoder::exists(converter.constData()) ? converter : QByteArray();
}

// The charset of a content attribute's value ("text/html; charset=big5").
QByteArray charsetOfContent(QByteArrayView value)
{
    qsizetype at = 0;
    for (;;) {
        qsizetype found = -1;
        // 7 is the length of "charset". A match not followed by "=" (after any spaces) is passed
        // over: in "charsetx; charset=big5" the match at 0 is skipped and the one at 10 is used.
        for (qsizetype i = at; i + 7 <= value.size(); ++i) {
            if (startsWithNoCase(value, i, "charset")) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return {};
        at = found + 7;
        while (at < value.size() && isPrescanSpace(value[at]))
            ++at;
        if (at < value.size() && value[at] == '=')
            break;
    }
    ++at;
    while (at < value.size() && isPrescanSpace(value[at]))
        ++at;
    if (at == value.size())
        return {};
    const char quote = value[at];
    if (quote == '"' || quote == '\'') {
        const qsizetype end = value.indexOf(quote, at + 1);
        return end < 0 ? QByteArray() : converterForLabel(value.sliced(at + 1, end - at - 1));
    }
    qsizetype end = at;
    // An unquoted value runs to a space or ';', so "charset=big5; x" gives "big5".
    while (end < value.size() && !isPrescanSpace(value[end]) && value[end] != ';')
        ++end;
    return converterForLabel(value.sliced(at, end - at));
}

// Reads the attributes of a tag as the prescan does.
class AttributeReader final
{
public:
    // The position is held by reference: each call moves the caller's own index, and the caller
    // goes on from where reading stopped.
    AttributeReader(QByteArrayView text, qsizetype &pos) : m_text(text), m_pos(pos) {}

    // False at the tag's end, or when the bytes run out (out of bytes: atEnd()).
    bool next(QByteArray &name, QByteArray &value)
    {
        name.clear();
        value.clear();
        while (!atEnd() && (isPrescanSpace(byte()) || byte() == '/'))
            ++m_pos;
        if (atEnd() || byte() == '>')
            return false;
        for (;; ++m_pos) {
            if (atEnd())
                return false;
            const char c = byte();
            if (c == '=' && !name.isEmpty())
                break;
            if (isPrescanSpace(c)) {
                while (!atEnd() && isPrescanSpace(byte()))
                    ++m_pos;
                if (atEnd())
                    return false;
                // A name followed by spaces and then anything other than "=" is an attribute with
                // an empty value; the next call starts at that byte.
                if (byte() != '=')
                    return true;
                break;
            }
            if (c == '/' || c == '>')
                return true;
            name += asciiLower(c);
        }
        ++m_pos; // past "="
        while (!atEnd() && isPrescanSpace(byte()))
            ++m_pos;
        if (atEnd())
            return false;
        const char quote = byte();
        if (quote == '"' || quote == '\'') {
            for (++m_pos; !atEnd(); ++m_pos) {
                if (byte() == quote) {
                    ++m_pos;
                    return true;
                }
                value += asciiLower(byte());
            }
            return false;
        }
        if (quote == '>')
            return true;
        for (; !atEnd(); ++m_pos) {
            if (isPrescanSpace(byte()) || byte() == '>')
                return true;
            value += asciiLower(byte());
        }
        return false;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }

private:
    char byte() const { return m_text[m_pos]; }

    QByteArrayView m_text;
    qsizetype &m_pos;
};

// A <meta> tag from its attributes: the converter it declares, if any.
// Returns false when the bytes ran out inside it.
bool readMeta(QByteArrayView text, qsizetype &pos, QByteArray &converter)
{
    AttributeReader reader(text, pos);
    QByteArrayList seen;
    bool gotPragma = false;
    enum class Pragma { Unset, Needed, NotNeeded } needPragma = Pragma::Unset;
    bool charsetSet = false;
    QByteArray name;
    QByteArray value;
    while (reader.next(name, value)) {
        // Only the first attribute of each name counts; later ones are skipped.
        if (seen.contains(name))
            continue;
        seen.append(name);
        if (name == "http-equiv") {
            gotPragma = gotPragma || value == "content-type";
        } else if (name == "content" && !charsetSet) {
            const QByteArray found = charsetOfContent(value);
            if (!found.isEmpty()) {
                converter = found;
                charsetSet = true;
                needPragma = Pragma::Needed;
            }
        } else if (name == "charset") {
            converter = converterForLabel(value);
            charsetSet = true;
            needPragma = Pragma::NotNeeded;
        }
    }
    if (reader.atEnd())
        return false;
    // A charset taken from content counts only alongside http-equiv="content-type", and a tag that
    // names no charset at all declares none.
    if (needPragma == Pragma::Unset || (needPragma == Pragma::Needed && !gotPragma))
        converter.clear();
    return true;
}

} // namespace

QByteArray prescanCharset(QByteArrayView start)
{
    const QByteArrayView text = start.first(std::min(start.size(), PrescanBytes));
    for (qsizetype pos = 0; pos < text.size(); ++pos) {
        if (text[pos] != '<')
            continue;
        if (startsWithNoCase(text, pos, "<!--")) {
            // The search starts at the first '-', so "<!-->" closes itself; an unclosed comment
            // ends the prescan with no answer.
            const qsizetype end = text.indexOf("-->", pos + 2);
            if (end < 0)
                return {};
            pos = end + 2;
        } else if (startsWithNoCase(text, pos, "<meta") && pos + 5 < text.size()
                   && (isPrescanSpace(text[pos + 5]) || text[pos + 5] == '/')) {
            pos += 5;
            QByteArray converter;
            if (!readMeta(text, pos, converter))
                return {};
            if (!converter.isEmpty())
                return converter;
        } else if (pos + 1 < text.size()
                   && (isAsciiLetter(text[pos + 1])
                       || (text[pos + 1] == '/' && pos + 2 < text.size() && isAsciiLetter(text[pos + 2])))) {
            // Another tag: its attributes are read past, so that a ">" in
            // a quoted value does not end it.
            while (pos < text.size() && !isPrescanSpace(text[pos]) && text[pos] != '>')
                ++pos;
            AttributeReader reader(text, pos);
            QByteArray name;
            QByteArray value;
            while (reader.next(name, value)) {
            }
            if (reader.atEnd())
                return {};
        } else if (startsWithNoCase(text, pos, "<!") || startsWithNoCase(text, pos, "</")
                   || startsWithNoCase(text, pos, "<?")) {
            // Any other "<!", "</" or "<?" form is skipped to the next '>'; a missing '>' ends the
            // scan.
            const qsizetype end = text.indexOf('>', pos + 2);
            if (end < 0)
                return {};
            pos = end;
        }
    }
    return {};
}

} // namespace mirelo
