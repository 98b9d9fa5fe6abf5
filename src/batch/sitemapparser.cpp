#include "sitemapparser.h"

#include "charset.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Inflated data is parsed in pieces of this size.
constexpr qsizetype InflatedBytes = 64 * 1024;

// Line starts kept for telling places inside a token not yet read whole.
constexpr size_t MaxLineStarts = size_t(1) << 20;

// How far the XML declaration is looked for.
constexpr qsizetype DeclarationBytes = 1024;

// The encoding="..." of an XML declaration; empty when it names none.
QString declaredEncoding(QByteArrayView declaration)
{
    const qsizetype name = declaration.indexOf("encoding");
    if (name < 0)
        return {};
    QByteArrayView rest = declaration.sliced(name + 8).trimmed();
    if (!rest.startsWith('='))
        return {};
    rest = rest.sliced(1).trimmed();
    if (rest.isEmpty() || (rest.front() != '"' && rest.front() != '\''))
        return {};
    const qsizetype end = rest.indexOf(rest.front(), 1);
    return end < 0 ? QString() : QString::fromLatin1(rest.sliced(1, end - 1));
}

bool hasControlCharacter(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

XmlEncoding xmlEncoding(QByteArrayView start, bool atEnd)
{
    if (start.startsWith("\xEF\xBB\xBF"))
        return {true, "UTF-8"_ba, {}, 3};
    if (start.startsWith("\xFE\xFF"))
        return {true, "UTF-16BE"_ba, {}, 2};
    if (start.startsWith("\xFF\xFE"))
        return {true, "UTF-16LE"_ba, {}, 2};
    const QByteArrayView declarationStart = "<?xml";
    if (!atEnd && (start.size() < 4 || declarationStart.startsWith(start)))
        return {};
    if (start.startsWith(QByteArrayView("<\0?\0", 4)))
        return {true, "UTF-16LE"_ba, {}, 0};
    if (start.startsWith(QByteArrayView("\0<\0?", 4)))
        return {true, "UTF-16BE"_ba, {}, 0};
    if (start.startsWith(declarationStart)) {
        const qsizetype end = start.first(std::min(start.size(), DeclarationBytes)).indexOf("?>");
        if (end < 0 && !atEnd && start.size() < DeclarationBytes)
            return {};
        const QString label = end < 0 ? QString() : declaredEncoding(start.first(end));
        if (!label.isEmpty()) {
            QByteArray converter = resolveEncodingLabel(label);
            // Bytes that spell "<?xml" in ASCII are not UTF-16, whatever they say.
            if (converter.startsWith("UTF-16"))
                converter = "UTF-8"_ba;
            return {true, converter, label, 0};
        }
    }
    return {true, "UTF-8"_ba, {}, 0};
}

bool SitemapParser::feed(QByteArrayView bytes)
{
    if (!m_error.isEmpty())
        return false;
    if (!m_decided) {
        m_start.append(bytes);
        if (m_start.size() < 2)
            return true;
        m_decided = true;
        m_gzip = m_start.startsWith("\x1f\x8b");
        if (m_gzip && !startGzip())
            return false;
        const QByteArray start = std::exchange(m_start, QByteArray());
        return m_gzip ? inflatePiece(start) : feedXml(start);
    }
    return m_gzip ? inflatePiece(bytes) : feedXml(bytes);
}

bool SitemapParser::finish()
{
    if (!m_decided) {
        m_decided = true;
        if (!feedXml(std::exchange(m_start, QByteArray())))
            return false;
    }
    if (!m_error.isEmpty())
        return false;
    if (m_gzip && !m_gzipEnded)
        return fail(u"the gzip data ends early"_s);
    if (!m_rootClosed && !feedXml({}, true))
        return false;
    if (m_rootClosed)
        return true;
    // Without more data the reader's error is now the document's.
    return failXml();
}

bool SitemapParser::startGzip()
{
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    if (inflateInit2(&m_zip, 16 + MAX_WBITS) != Z_OK) {
        m_gzip = false;
        return fail(u"cannot start inflating gzip data"_s);
    }
    return true;
}

bool SitemapParser::inflatePiece(QByteArrayView bytes)
{
    QByteArray out(InflatedBytes, Qt::Uninitialized);
    m_zip.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    m_zip.avail_in = uInt(bytes.size());
    while (m_zip.avail_in > 0) {
        if (m_gzipEnded) {
            // Another gzip member follows, as "cat a.gz b.gz" makes.
            inflateReset(&m_zip);
            m_gzipEnded = false;
        }
        m_zip.next_out = reinterpret_cast<Bytef *>(out.data());
        m_zip.avail_out = uInt(out.size());
        const int status = inflate(&m_zip, Z_NO_FLUSH);
        // What came before bad data is read first, as it is when the bad
        // data comes in a later piece.
        const qsizetype produced = out.size() - qsizetype(m_zip.avail_out);
        if (produced > 0 && !feedXml(QByteArrayView(out).first(produced)))
            return false;
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return fail(u"bad gzip data: "_s + QString::fromLatin1(m_zip.msg ? m_zip.msg : "inflate failed"));
        m_gzipEnded = status == Z_STREAM_END;
        if (status == Z_BUF_ERROR && produced == 0)
            break; // no progress possible with this input
    }
    return true;
}

// The XML is decoded here, not by the XML reader, which reads UTF-16 cut
// at an odd byte wrongly. last: the data ends with this piece.
bool SitemapParser::feedXml(QByteArrayView xml, bool last)
{
    m_xmlBytes += xml.size();
    if (m_xmlBytes > m_limits.maxXmlBytes)
        return fail(u"larger than %1 bytes of XML"_s.arg(m_limits.maxXmlBytes));
    if (m_rootClosed)
        return true; // what follows the document is not read
    QByteArray start;
    if (!m_decoder) {
        m_xmlStart.append(xml);
        const XmlEncoding encoding = xmlEncoding(m_xmlStart, last);
        if (!encoding.decided)
            return true;
        if (encoding.converter.isEmpty() || !TextDecoder::exists(encoding.converter.constData()))
            return fail(u"unknown encoding \"%1\""_s.arg(encoding.label));
        m_decoder = std::make_unique<TextDecoder>(encoding.converter.constData());
        start = std::exchange(m_xmlStart, QByteArray()).sliced(encoding.skip);
        xml = start;
    }
    QString text;
    m_decoder->decode(xml, text, last);
    countLines(text);
    m_xml.addData(text);
    return parse();
}

// Reads the tokens that the data so far holds.
bool SitemapParser::parse()
{
    while (true) {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        if (token != QXmlStreamReader::Invalid)
            m_tokenEnd = m_xml.characterOffset();
        switch (token) {
        case QXmlStreamReader::Invalid:
            if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                forgetLinesBefore(m_tokenEnd);
                return true; // waits for more data
            }
            return m_error.isEmpty() ? failXml() : false;
        case QXmlStreamReader::StartElement:
            if (!startElement())
                return false;
            break;
        case QXmlStreamReader::EndElement:
            if (!endElement())
                return false;
            if (m_rootClosed)
                return true; // the same whether more data has come or not
            break;
        case QXmlStreamReader::Characters:
            if (m_inLoc && m_depth == 3)
                m_loc += m_xml.text();
            break;
        case QXmlStreamReader::EndDocument:
            return true;
        default:
            break;
        }
    }
}

bool SitemapParser::startElement()
{
    const QStringView name = m_xml.name();
    ++m_depth;
    if (m_depth > MaxElementDepth) {
        m_xml.raiseError(u"elements nested more than %1 deep"_s.arg(MaxElementDepth));
    } else if (m_depth == 1) {
        if (name == u"urlset")
            m_kind = Kind::Urlset;
        else if (name == u"sitemapindex")
            m_kind = Kind::Index;
        else
            m_xml.raiseError(u"the root element is <%1>, not <urlset> or <sitemapindex>"_s.arg(name));
    } else if (m_depth == 2) {
        m_inEntry = name == (m_kind == Kind::Urlset ? QStringView(u"url") : QStringView(u"sitemap"));
    } else if (m_depth == 3 && m_inEntry && name == u"loc") {
        m_inLoc = true;
        m_loc.clear();
        m_locPlace = place(m_xml.characterOffset());
    }
    return !m_xml.hasError() || failXml();
}

bool SitemapParser::endElement()
{
    if (m_inLoc && m_depth == 3) {
        m_inLoc = false;
        const QString loc = m_loc.trimmed();
        m_loc.clear();
        if (hasControlCharacter(loc)) {
            // A line break inside would make two entries of one address.
            m_warnings.append(m_locPlace + u": a <loc> with a control character inside, left out"_s);
        } else if (!loc.isEmpty()) {
            QStringList &list = m_kind == Kind::Urlset ? m_urls : m_children;
            if (m_kind == Kind::Urlset && m_urls.size() >= m_limits.maxUrls)
                return fail(u"more than %1 addresses"_s.arg(m_limits.maxUrls));
            if (m_kind == Kind::Index && m_children.size() >= m_limits.maxSitemaps)
                return fail(u"lists more than %1 sitemaps"_s.arg(m_limits.maxSitemaps));
            list.append(loc);
        }
    } else if (m_depth == 2) {
        m_inEntry = false;
    }
    --m_depth;
    m_rootClosed = m_depth == 0;
    return true;
}

bool SitemapParser::fail(const QString &error)
{
    if (m_error.isEmpty())
        m_error = error;
    return false;
}

bool SitemapParser::failXml()
{
    return fail(place(m_xml.characterOffset()) + u": "_s + m_xml.errorString());
}

// Line breaks as XML counts them: LF, CR LF and a lone CR.
void SitemapParser::countLines(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const qint64 next = m_textFed + i + 1;
        if (c == u'\n' && m_afterCr)
            m_lineStarts.back().offset = next; // the LF of a CR LF
        else if (c == u'\n' || c == u'\r')
            m_lineStarts.push_back({m_lineStarts.back().line + 1, next});
        if (m_lineStarts.size() > MaxLineStarts)
            m_lineStarts.pop_front(); // a token of a million lines: its early columns may be off
        m_afterCr = c == u'\r';
    }
    m_textFed += text.size();
}

// Places are asked for in the order of the text: the line starts before
// the line of offset are not needed again.
void SitemapParser::forgetLinesBefore(qint64 offset)
{
    while (m_lineStarts.size() > 1 && m_lineStarts[1].offset <= offset)
        m_lineStarts.pop_front();
}

// "line L, column C" of an offset in the text.
QString SitemapParser::place(qint64 offset)
{
    forgetLinesBefore(offset);
    const LineStart &start = m_lineStarts.front();
    return u"line %1, column %2"_s.arg(start.line).arg(offset - start.offset);
}

} // namespace mirelo
