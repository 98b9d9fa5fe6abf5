#pragma once

#include "fetch.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace mirelo {

class FetchClient;

// How far one sitemap read may go; past any of these the read fails.
struct SitemapLimits final
{
    int maxDepth = 3;           // levels of sitemaps below the first one
    int maxSitemaps = 1000;     // sitemaps read in all, the first one included
    qsizetype maxUrls = 1000000; // addresses in all
    qint64 maxXmlBytes = 52428800; // of one sitemap, once uncompressed (50 MiB)
};

// Reads the addresses of a sitemap: the <loc> of every <url> of a <urlset>,
// in document order. A <sitemapindex> is followed depth first, its
// <sitemap> entries in document order. Elements are matched on their local
// names, whatever their namespace. Gzip data is inflated as it is parsed,
// and a sitemap is parsed as a stream: neither its tree nor its whole text
// is ever held.
//
// The first sitemap is an http or https address, a file: URL or a file
// path; the sitemaps an index lists are fetched with the request given (its
// time limit, redirects and size cap), one after the other. Any failure ends
// the whole read: a failed fetch, an answer other than 200, bad gzip data,
// malformed XML, elements nested deeper than 64, or one of the limits.
class SitemapReader final : public QObject
{
    Q_OBJECT
public:
    // The client must outlive the reader.
    SitemapReader(FetchClient &client, FetchRequest request, QObject *parent = nullptr);
    ~SitemapReader() override;

    void setLimits(const SitemapLimits &limits);

    // Starts a read; finished comes once, never from inside start().
    void start(const QString &source);

    bool succeeded() const;
    // Why the read failed, naming the sitemap; empty when it succeeded.
    QString error() const;
    // The addresses, trimmed, empty ones left out.
    const QStringList &urls() const;
    // Entries left out, naming the sitemap, line and column: an address
    // with a control character (a line break) inside.
    const QStringList &warnings() const;
    // Sitemaps read so far, the first one included.
    int sitemapsRead() const;

signals:
    void finished();

private:
    class Private;
    const std::unique_ptr<Private> d;
};

// An address as an entry of a URL list: commas, which would split it there,
// are percent-encoded.
QString asListEntry(const QString &address);

} // namespace mirelo
