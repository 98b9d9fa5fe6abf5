/*
 * Reads a sitemap source and collects every address it lists, following sitemap indexes depth
 * first. The Private object holds the state of one read, and only one sitemap is in flight at a
 * time. start() resets that state, then either fetches an http(s) address or queues a read of a
 * local file. Each sitemap's bytes go through a SitemapParser. parsed() pushes an index's entries
 * as a Pending frame, and next() takes the following entry from the top frame, so fetch, fetched,
 * parsed and next form a chain driven by the fetcher's finished signal. The read ends in fail() or
 * succeed(), each of which emits finished.
 */
#include "sitemap.h"

#include "fetchclient.h"
#include "sitemapparser.h"

#include <QFile>
#include <QTimer>
#include <QUrl>

#include <vector>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Files are read in pieces of this size.
constexpr qsizetype PieceBytes = 64 * 1024;

// Only these schemes go to the fetcher; any other source, a file: URL included, is read from disk.
bool isWebAddress(const QUrl &url)
{
    return url.scheme() == u"http"_s || url.scheme() == u"https"_s;
}

} // namespace

class SitemapReader::Private final
{
public:
    Private(SitemapReader *q, FetchClient &client, FetchRequest request)
        : q(q), client(client), request(std::move(request))
    {
    }

    // A sitemap index's entries still to read.
    struct Pending final
    {
        // The listed addresses, the position of the next one to fetch, the depth each is read at,
        // and the index naming them in messages.
        QStringList locs;
        qsizetype next = 0;
        int depth = 0; // of the entries
        QString index;
    };

    void readFile(const QString &path);
    void fetch(const QString &address, int depth, const QString &index);
    void fetched(FetchResult result);
    // The sitemap has been parsed: go on with what it lists, or with the next one.
    void parsed(SitemapParser &parser);
    void next();
    void fail(const QString &error);
    void succeed();
    QString named(const QString &sitemap) const;

    SitemapReader *q;
    FetchClient &client;
    const FetchRequest request;
    SitemapLimits limits;
    std::unique_ptr<PageFetcher> fetcher;
    std::vector<Pending> pending;
    QStringList urls;
    QStringList warnings;
    QString error;
    // Counted as each sitemap starts, so one that fails to open or fetch still counts.
    int read = 0;
    // True between reads, so the first start() is accepted and a start() during a read is ignored.
    bool done = true;

    // The sitemap being read.
    QString sitemap;
    QString index; // the index that lists it
    int depth = 0;
};

// For example, "b.xml" listed in "a.xml" gives: sitemap "b.xml" (listed in "a.xml").
QString SitemapReader::Private::named(const QString &name) const
{
    QString text = u"sitemap \""_s + name + u'"';
    if (!index.isEmpty())
        text += u" (listed in \""_s + index + u"\")"_s;
    return text;
}

void SitemapReader::Private::readFile(const QString &path)
{
    sitemap = path;
    ++read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(u"cannot read the sitemap \""_s + path + u"\": "_s + file.errorString());
        return;
    }
    SitemapParser parser(limits, urls);
    QByteArray piece;
    // A refused piece stops the reading; the parser keeps its error, and finish() in parsed()
    // reports it.
    while (!(piece = file.read(PieceBytes)).isEmpty()) {
        if (!parser.feed(piece))
            break;
    }
    // An empty piece also ends the loop on a read error, so the error is checked only here.
    if (file.error() != QFileDevice::NoError) {
        fail(u"cannot read the sitemap \""_s + path + u"\": "_s + file.errorString());
        return;
    }
    parsed(parser);
}

void SitemapReader::Private::fetch(const QString &address, int entryDepth, const QString &listedIn)
{
    sitemap = address;
    index = listedIn;
    depth = entryDepth;
    ++read;
    // Every sitemap is fetched with a copy of the request given at construction, so its limits
    // apply to each; only the URL changes.
    FetchRequest sitemapRequest = request;
    sitemapRequest.url = QUrl(address);
    fetcher = std::make_unique<PageFetcher>(client, sitemapRequest);
    QObject::connect(fetcher.get(), &PageFetcher::finished, q, [this](const FetchResult &result) { fetched(result); });
    fetcher->start();
}

void SitemapReader::Private::fetched(FetchResult result)
{
    fetcher.reset(); // the last step of its finished signal: it may go now
    if (!result.ok) {
        fail(named(sitemap) + u": "_s + result.error);
        return;
    }
    if (result.status != 200) {
        fail(named(sitemap) + u": HTTP status "_s + QString::number(result.status));
        return;
    }
    if (result.truncated) {
        fail(named(sitemap) + u": larger than %1 bytes"_s.arg(request.maxBodyBytes));
        return;
    }
    SitemapParser parser(limits, urls);
    // The body's chunks are taken out one at a time, which is why result arrives as a copy.
    while (!result.body.isEmpty()) {
        if (!parser.feed(result.body.takeFirstChunk()))
            break;
    }
    parsed(parser);
}

void SitemapReader::Private::parsed(SitemapParser &parser)
{
    if (!parser.finish()) {
        fail(named(sitemap) + u": "_s + parser.error());
        return;
    }
    for (const QString &warning : parser.warnings())
        warnings.append(named(sitemap) + u", "_s + warning);
    if (parser.isIndex()) {
        // Depth counts from 0 for the first sitemap: with maxDepth 3, an index at depth 3 fails,
        // while a urlset there is still read.
        if (depth >= limits.maxDepth) {
            fail(named(sitemap) + u": sitemap indexes nested more than %1 levels deep"_s.arg(limits.maxDepth));
            return;
        }
        // The entries are copied out before the parser, a local of the caller, goes away.
        pending.push_back({parser.children(), 0, depth + 1, sitemap});
    }
    next();
}

void SitemapReader::Private::next()
{
    // Exhausted frames are dropped so that the nearest unfinished index resumes, which gives
    // depth-first order.
    while (!pending.empty() && pending.back().next == pending.back().locs.size())
        pending.pop_back();
    if (pending.empty()) {
        succeed();
        return;
    }
    Pending &top = pending.back();
    // With maxSitemaps 1000, after 1000 reads the next entry fails before it is fetched.
    if (read >= limits.maxSitemaps) {
        index.clear();
        fail(u"sitemap index \""_s + top.index + u"\": more than %1 sitemaps in all"_s.arg(limits.maxSitemaps));
        return;
    }
    const QString address = top.locs.at(top.next++);
    fetch(address, top.depth, top.index);
}

// A failed read keeps only its error: addresses and warnings gathered so far are dropped.
void SitemapReader::Private::fail(const QString &why)
{
    error = why;
    urls.clear();
    warnings.clear();
    pending.clear();
    done = true;
    emit q->finished();
}

void SitemapReader::Private::succeed()
{
    done = true;
    emit q->finished();
}

SitemapReader::SitemapReader(FetchClient &client, FetchRequest request, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, client, std::move(request)))
{
}

SitemapReader::~SitemapReader() = default;

void SitemapReader::setLimits(const SitemapLimits &limits)
{
    d->limits = limits;
}

// All state is reset, so one reader can run several reads one after another.
void SitemapReader::start(const QString &source)
{
    if (!d->done)
        return;
    d->done = false;
    d->fetcher.reset();
    d->pending.clear();
    d->urls.clear();
    d->warnings.clear();
    d->error.clear();
    d->read = 0;
    d->index.clear();
    d->depth = 0;
    const QUrl url(source);
    if (isWebAddress(url)) {
        d->fetch(source, 0, QString());
        return;
    }
    // A file: URL becomes its local path; anything else is taken as a path as written.
    const QString path = url.isLocalFile() ? url.toLocalFile() : source;
    // Queued, so that finished never comes from inside start().
    QTimer::singleShot(0, this, [this, path] { d->readFile(path); });
}

bool SitemapReader::succeeded() const
{
    // False while a read runs, since done is false then.
    return d->done && d->error.isEmpty();
}

QString SitemapReader::error() const
{
    return d->error;
}

const QStringList &SitemapReader::urls() const
{
    return d->urls;
}

const QStringList &SitemapReader::warnings() const
{
    return d->warnings;
}

int SitemapReader::sitemapsRead() const
{
    return d->read;
}

// Both the ASCII comma and the fullwidth comma are encoded, the latter as its UTF-8 bytes; "a,b"
// becomes "a%2Cb".
QString asListEntry(const QString &address)
{
    QString entry = address;
    entry.replace(u',', u"%2C"_s);
    entry.replace(u'\uFF0C', u"%EF%BC%8C"_s);
    return entry;
}

} // namespace mirelo
