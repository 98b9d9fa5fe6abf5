#pragma once

#include "sitemap.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <zlib.h>

namespace mirelo {

// One sitemap, fed in pieces as they come: gzip data (known by its first two
// bytes) is inflated piece by piece, and the XML is parsed as far as the data
// goes. Addresses go to the list given; an index's entries are kept here.
class SitemapParser final
{
public:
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

private:
    enum class Kind { Unknown, Urlset, Index };

    bool startGzip();
    bool inflatePiece(QByteArrayView bytes);
    bool feedXml(QByteArrayView xml);
    bool parse();
    bool startElement();
    bool endElement();
    bool fail(const QString &error);
    bool failXml();

    const SitemapLimits &m_limits;
    QStringList &m_urls;
    QStringList m_children;
    QString m_error;

    QByteArray m_start; // the first bytes, until gzip or not is known
    bool m_decided = false;
    bool m_gzip = false;
    bool m_gzipEnded = false;
    z_stream m_zip{};

    QXmlStreamReader m_xml;
    qint64 m_xmlBytes = 0;
    Kind m_kind = Kind::Unknown;
    int m_depth = 0; // elements open
    bool m_inEntry = false; // <url> or <sitemap> under the root
    bool m_inLoc = false; // its <loc>
    bool m_rootClosed = false;
    QString m_loc;
};

} // namespace mirelo
