#pragma once

#include "sitemap.h"
#include "textdecoder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <zlib.h>

#include <deque>
#include <memory>

namespace mirelo {

// How the XML text of a sitemap is to be decoded, as far as its first bytes
// tell: by a byte-order mark, by the layout of "<?" in UTF-16, else by the
// encoding its XML declaration names, else UTF-8.
struct XmlEncoding final
{
    bool decided = false; // false: the first bytes do not tell yet
    QByteArray converter; // ICU's name; empty: the declaration names none known
    QString label;        // as the declaration names it
    qsizetype skip = 0;   // the byte-order mark
};
XmlEncoding xmlEncoding(QByteArrayView start, bool atEnd);

// One sitemap, fed in pieces as they come: gzip data (known by its first two
// bytes) is inflated piece by piece, the XML decoded and parsed as far as the
// data goes. However the data is cut into pieces, the result is the same.
// Addresses go to the list given; an index's entries are kept here.
class SitemapParser final
{
public:
    // Elements nested deeper than this stop the read: the reader keeps one
    // entry for each open element, and a small gzip file can open millions.
    static constexpr int MaxElementDepth = 64;

    SitemapParser(const SitemapLimits &limits, QStringList &urls)
        : m_limits(limits), m_urls(urls)
    {
    }

    ~SitemapParser()
    {
        if (m_gzip)
            inflateEnd(&m_zip);
    }

    SitemapParser(const SitemapParser &) = delete;
    SitemapParser &operator=(const SitemapParser &) = delete;

    // False once something went wrong; error() says what.
    bool feed(QByteArrayView bytes);
    // The data is all there.
    bool finish();

    bool isIndex() const { return m_kind == Kind::Index; }
    const QStringList &children() const { return m_children; }
    const QString &error() const { return m_error; }
    // Entries left out, each with its line and column.
    const QStringList &warnings() const { return m_warnings; }

private:
    enum class Kind { Unknown, Urlset, Index };

    bool startGzip();
    bool inflatePiece(QByteArrayView bytes);
    bool feedXml(QByteArrayView xml, bool last = false);
    bool startDecoding(bool atEnd);
    bool parse();
    bool startElement();
    bool endElement();
    bool fail(const QString &error);
    bool failXml();

    const SitemapLimits &m_limits;
    QStringList &m_urls;
    QStringList m_children;
    QString m_error;
    QStringList m_warnings;

    QByteArray m_start; // the first bytes, until gzip or not is known
    bool m_decided = false;
    bool m_gzip = false;
    bool m_gzipEnded = false;
    z_stream m_zip{};

    QByteArray m_xmlStart; // the first XML bytes, until their encoding is known
    std::unique_ptr<TextDecoder> m_decoder;
    QXmlStreamReader m_xml;
    qint64 m_xmlBytes = 0;
    Kind m_kind = Kind::Unknown;
    int m_depth = 0; // elements open
    bool m_inEntry = false; // <url> or <sitemap> under the root
    bool m_inLoc = false; // its <loc>
    bool m_rootClosed = false;
    QString m_loc;
    QString m_locPlace;

    // Where lines begin in the text fed to the reader, from the line of the
    // last token read on: the reader's own column is wrong when a token
    // that spans lines came in two pieces.
    struct LineStart final
    {
        qint64 line;
        qint64 offset;
    };
    void countLines(QStringView text);
    void forgetLinesBefore(qint64 offset);
    QString place(qint64 offset);
    std::deque<LineStart> m_lineStarts{{1, 0}};
    qint64 m_textFed = 0;
    qint64 m_tokenEnd = 0; // of the last token read
    bool m_afterCr = false;
};

} // namespace mirelo
