// Sitemaps read from the local test server and from files.

#include "batchtesting.h"
#include "fetchclient.h"
#include "sitemap.h"
#include "sitemapparser.h"
#include "testserver.h"
#include "urllist.h"

#include <QMap>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;
using namespace mirelo::test;

// Registers SitemapLimits with Qt's meta-type system, so that QTest rows can carry it in a column.
Q_DECLARE_METATYPE(mirelo::SitemapLimits)

namespace {

// Path -> XML. A path ending in ".gz" is served as gzip bytes
// (application/gzip); one below "/encoded/" with Content-Encoding gzip.
using Sitemaps = QMap<QString, QByteArray>;

// The standard sitemap namespace, put on the root of each document the helpers build.
const QByteArray Namespace = "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"";

// Builds a urlset with one <url> per loc, each followed by a changefreq element with no address;
// locs are pasted raw, so a loc can carry entities, CDATA or markup.
QByteArray urlset(const QByteArrayList &locs)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset " + Namespace + ">\n";
    for (const QByteArray &loc : locs)
        xml += "  <url><loc>" + loc + "</loc><changefreq>daily</changefreq></url>\n";
    return xml + "</urlset>\n";
}

// Like urlset, but builds a sitemapindex whose <sitemap> entries each add a lastmod; a "@/" in a
// loc is expanded before the document is served or written.
QByteArray sitemapIndex(const QByteArrayList &locs)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sitemapindex " + Namespace + ">\n";
    for (const QByteArray &loc : locs)
        xml += "  <sitemap><loc>" + loc + "</loc><lastmod>2024-01-01</lastmod></sitemap>\n";
    return xml + "</sitemapindex>\n";
}

// The arguments follow SitemapLimits' fields in order: depth, sitemaps, addresses, bytes of XML;
// the byte cap defaults to 52428800, which is 50 MiB.
SitemapLimits limits(int maxDepth, int maxSitemaps, qsizetype maxUrls, qint64 maxXmlBytes = 52428800)
{
    return SitemapLimits{maxDepth, maxSitemaps, maxUrls, maxXmlBytes};
}

// A default SitemapLimits, for rows that test no cap.
const SitemapLimits Defaults;

} // namespace

class TestSitemap final : public QObject
{
    Q_OBJECT

private slots:
    // Each test function gets a fresh server and client, so routes set by one test never answer
    // another.
    void init();
    void cleanup();

    void readsFromTheServer_data();
    void readsFromTheServer();
    void readsFiles_data();
    void readsFiles();
    void largeSitemapsAcrossPieces_data();
    void largeSitemapsAcrossPieces();
    void fetchesUnderTheRequestGiven();
    void sameResultInAnyPieces_data();
    void sameResultInAnyPieces();
    void warnsOfLeftOutEntries();
    void listEntries_data();
    void listEntries();

private:
    // @/ stands for the server's root, @CLOSED@ for a port nobody listens on.
    QString expand(QString text) const
    {
        // The server's URL is known only after start, so rows hold markers and this replaces them.
        return text.replace(u"@/"_s, m_server->url(u"/"_s).toString()).replace(u"@CLOSED@"_s, m_closed);
    }
    void serve(const Sitemaps &sitemaps);
    bool read(SitemapReader &reader, const QString &source);

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<FetchClient> m_client;
    // The port from closedPort, as text, for @CLOSED@.
    QString m_closed;
};

void TestSitemap::init()
{
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->start());
    m_client = std::make_unique<FetchClient>();
    m_closed = QString::number(closedPort());
}

void TestSitemap::cleanup()
{
    // The client is reset first, then the server: the reverse of init's order.
    m_client.reset();
    m_server.reset();
}

void TestSitemap::serve(const Sitemaps &sitemaps)
{
    for (auto it = sitemaps.cbegin(); it != sitemaps.cend(); ++it) {
        // Markers are expanded in the XML before compression, so gzip children carry the real port
        // too.
        const QByteArray xml = expand(QString::fromUtf8(it.value())).toUtf8();
        // The .gz check comes first, so a path that is under /encoded/ and also ends in .gz is
        // served as a gzip file.
        if (it.key().endsWith(u".gz"_s)) {
            m_server->setPage(it.key(), gzipCompress(xml), "application/gzip");
        } else if (it.key().startsWith(u"/encoded/"_s)) {
            Route route;
            route.headers.emplaceBack("Content-Type", "application/xml");
            route.body = xml;
            route.encoding = Route::Encoding::Gzip;
            m_server->setRoute(it.key(), route);
        } else {
            m_server->setPage(it.key(), xml, "application/xml");
        }
    }
}

// Runs a read to its end.
bool TestSitemap::read(SitemapReader &reader, const QString &source)
{
    // The spy is made before start, so a finished signal is counted whenever it comes.
    QSignalSpy finished(&reader, &SitemapReader::finished);
    reader.start(source);
    if (finished.size() != 0)
        return false; // never from inside start()
    if (!finished.wait(20000))
        return false;
    // Lets any queued second emission arrive, so that the check sees exactly one finished.
    QCoreApplication::processEvents(); // a second signal would be queued by now
    return finished.size() == 1;
}

void TestSitemap::readsFromTheServer_data()
{
    QTest::addColumn<Sitemaps>("sitemaps");
    QTest::addColumn<SitemapLimits>("limits");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("error"); // a final "*": the error begins so
    // The number of sitemaps read, as sitemapsRead counts them, including the one the read starts
    // at.
    QTest::addColumn<int>("read");

    // Addresses come out in the order they appear in the document, not sorted.
    QTest::newRow("urlset in document order")
            << Sitemaps{{u"/s.xml"_s, urlset({"http://e.example/b", "http://e.example/a", "https://e.example/c?x=1"})}}
            << Defaults << QStringList{u"http://e.example/b"_s, u"http://e.example/a"_s, u"https://e.example/c?x=1"_s}
            << QString() << 1;
    // Surrounding whitespace is trimmed, &amp; and numeric references are decoded, CDATA and
    // comment pieces are joined into one address, and a loc of spaces alone gives nothing: five
    // locs, four addresses.
    QTest::newRow("whitespace, entities, CDATA, comments, empty loc")
            << Sitemaps{{u"/s.xml"_s,
                         urlset({"\n     http://e.example/?a=1&amp;b=2\t\n  ", "<![CDATA[http://e.example/x?y=<z>]]>",
                                 "   ", "http://e.example/&#x4E2D;&#25991;", " http://e.example/<!-- c -->d<![CDATA[e]]>f "})}}
            << Defaults
            << QStringList{u"http://e.example/?a=1&b=2"_s, u"http://e.example/x?y=<z>"_s, u"http://e.example/中文"_s,
                           u"http://e.example/def"_s}
            << QString() << 1;
    // The image extension has a <loc> of its own one level deeper.
    QTest::newRow("extensions, prefixes and no namespace")
            << Sitemaps{{u"/s.xml"_s,
                         "<sm:urlset xmlns:sm=\"http://www.sitemaps.org/schemas/sitemap/0.9\""
                         " xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">"
                         "<sm:url><sm:loc>http://e.example/1</sm:loc>"
                         "<image:image><image:loc>http://e.example/1.png</image:loc></image:image></sm:url>"
                         "<sm:url><sm:lastmod>2024-01-01</sm:lastmod><sm:loc>http://e.example/2</sm:loc></sm:url>"
                         "</sm:urlset>"},
                        {u"/bare.xml"_s, "<urlset><url><loc>http://e.example/3</loc></url><other><loc>x</loc></other></urlset>"},
                        {u"/i.xml"_s, sitemapIndex({"@/s.xml", "@/bare.xml"})}}
            << Defaults << QStringList{u"http://e.example/1"_s, u"http://e.example/2"_s, u"http://e.example/3"_s}
            << QString() << 3;
    // Children are read depth first: one.xml's two children come before two.xml, and five sitemaps
    // are read in all.
    QTest::newRow("index: depth first, in document order")
            << Sitemaps{{u"/i.xml"_s, sitemapIndex({"@/one.xml", "@/two.xml"})},
                        {u"/one.xml"_s, sitemapIndex({"@/one-a.xml", "@/one-b.xml"})},
                        {u"/one-a.xml"_s, urlset({"http://e.example/1", "http://e.example/2"})},
                        {u"/one-b.xml"_s, urlset({"http://e.example/3"})},
                        {u"/two.xml"_s, urlset({"http://e.example/4"})}}
            << Defaults
            << QStringList{u"http://e.example/1"_s, u"http://e.example/2"_s, u"http://e.example/3"_s,
                           u"http://e.example/4"_s}
            << QString() << 5;
    // Both ways of sending gzip are inflated before parsing.
    QTest::newRow("gzip children: a .gz file and Content-Encoding")
            << Sitemaps{{u"/i.xml"_s, sitemapIndex({"@/a.xml.gz", "@/encoded/b.xml"})},
                        {u"/a.xml.gz"_s, urlset({"http://e.example/a"})},
                        {u"/encoded/b.xml"_s, urlset({"http://e.example/b"})}}
            << Defaults << QStringList{u"http://e.example/a"_s, u"http://e.example/b"_s} << QString() << 3;
    // An empty urlset succeeds with no addresses.
    QTest::newRow("empty urlset") << Sitemaps{{u"/s.xml"_s, urlset({})}} << Defaults << QStringList() << QString() << 1;

    // i, d1 and d2 are indexes, each listing the next, and d3 is the one urlset.
    const Sitemaps chain{{u"/i.xml"_s, sitemapIndex({"@/d1.xml"})},
                         {u"/d1.xml"_s, sitemapIndex({"@/d2.xml"})},
                         {u"/d2.xml"_s, sitemapIndex({"@/d3.xml"})},
                         {u"/d3.xml"_s, urlset({"http://e.example/deep"})}};
    // With the default depth cap, all four documents are read.
    QTest::newRow("three levels deep") << chain << Defaults << QStringList{u"http://e.example/deep"_s} << QString() << 4;
    // With a depth cap of 2, d2.xml is the index that would pass it; reading stops there after 3
    // sitemaps, and no addresses are kept.
    QTest::newRow("deeper than the cap")
            << chain << limits(2, 1000, 1000000) << QStringList()
            << u"sitemap \"@/d2.xml\" (listed in \"@/d1.xml\"): sitemap indexes nested more than 2 levels deep"_s << 3;
    const Sitemaps three{{u"/i.xml"_s, sitemapIndex({"@/1.xml", "@/2.xml", "@/3.xml"})},
                         {u"/1.xml"_s, urlset({"http://e.example/1"})},
                         {u"/2.xml"_s, urlset({"http://e.example/2"})},
                         {u"/3.xml"_s, urlset({"http://e.example/3"})}};
    // The sitemap cap counts the index too: i plus three children is exactly four.
    QTest::newRow("as many sitemaps as the cap")
            << three << limits(3, 4, 1000000)
            << QStringList{u"http://e.example/1"_s, u"http://e.example/2"_s, u"http://e.example/3"_s} << QString() << 4;
    // With a cap of 3, the third child would be the fourth sitemap; the error names the index, and
    // the read stops at 3.
    QTest::newRow("more sitemaps than the cap")
            << three << limits(3, 3, 1000000) << QStringList()
            << u"sitemap index \"@/i.xml\": more than 3 sitemaps in all"_s << 3;
    // An index listing more children than the cap fails as soon as it is read, so only 1 sitemap
    // is read.
    QTest::newRow("an index longer than the cap")
            << three << limits(3, 2, 1000000) << QStringList() << u"sitemap \"@/i.xml\": lists more than 2 sitemaps"_s << 1;
    // The address cap counts across all sitemaps; 3 in all is allowed.
    QTest::newRow("as many addresses as the cap")
            << three << limits(3, 1000, 3)
            << QStringList{u"http://e.example/1"_s, u"http://e.example/2"_s, u"http://e.example/3"_s} << QString() << 4;
    // With a cap of 2, the third sitemap's address is one too many; the error names 3.xml, and the
    // addresses already read are dropped.
    QTest::newRow("more addresses than the cap")
            << three << limits(3, 1000, 2) << QStringList()
            << u"sitemap \"@/3.xml\" (listed in \"@/i.xml\"): more than 2 addresses"_s << 4;
    // The 256-byte cap is checked against the inflated XML, which the 300-byte loc alone exceeds.
    QTest::newRow("more XML than the cap, inflated")
            << Sitemaps{{u"/s.xml.gz"_s, urlset({QByteArray(300, 'x')})}} << limits(3, 1000, 1000000, 256) << QStringList()
            << u"sitemap \"@/s.xml.gz\": larger than 256 bytes of XML"_s << 1;

    // Parse errors carry the XML reader's line, column and message.
    QTest::newRow("mismatched tag, line and column")
            << Sitemaps{{u"/s.xml"_s, "<urlset>\n  <url><loc>http://e.example/1</loc></url>\n  <url><loc>x</lco></url>\n</urlset>\n"}}
            << Defaults << QStringList()
            << u"sitemap \"@/s.xml\": line 3, column 19: Opening and ending tag mismatch."_s << 1;
    // A bad child fails the whole read even after a good sibling, and no addresses are kept.
    QTest::newRow("malformed gzip child")
            << Sitemaps{{u"/i.xml"_s, sitemapIndex({"@/ok.xml", "@/bad.xml.gz"})},
                        {u"/ok.xml"_s, urlset({"http://e.example/1"})},
                        {u"/bad.xml.gz"_s, "<urlset>\n<url><loc>a & b</loc></url>\n</urlset>"}}
            << Defaults << QStringList()
            << u"sitemap \"@/bad.xml.gz\" (listed in \"@/i.xml\"): line 2, column 14: Expected '#' or '[a-zA-Z]', but got ' '."_s
            << 3;
    QTest::newRow("document ends early")
            << Sitemaps{{u"/s.xml"_s, "<urlset>\n<url><loc>http://e.example/1</loc>"}} << Defaults << QStringList()
            << u"sitemap \"@/s.xml\": line 2, column 34: Premature end of document."_s << 1;
    // A well-formed document with another root element is refused at the root's position.
    QTest::newRow("not a sitemap")
            << Sitemaps{{u"/s.xml"_s, "<html><body>hello</body></html>"}} << Defaults << QStringList()
            << u"sitemap \"@/s.xml\": line 1, column 6: the root element is <html>, not <urlset> or <sitemapindex>"_s << 1;
    // A missing child reports the HTTP status, together with the index that listed it.
    QTest::newRow("missing child")
            << Sitemaps{{u"/i.xml"_s, sitemapIndex({"@/missing.xml"})}} << Defaults << QStringList()
            << u"sitemap \"@/missing.xml\" (listed in \"@/i.xml\"): HTTP status 404"_s << 2;
    // The reason after the colon comes from the system, so the row checks only the start, through
    // the trailing *.
    QTest::newRow("unreachable child")
            << Sitemaps{{u"/i.xml"_s, sitemapIndex({"http://127.0.0.1:@CLOSED@/s.xml"})}} << Defaults << QStringList()
            << u"sitemap \"http://127.0.0.1:@CLOSED@/s.xml\" (listed in \"@/i.xml\"): *"_s << 2;
    // Only http and https children are fetched; any other scheme is refused by name.
    QTest::newRow("child of another scheme")
            << Sitemaps{{u"/i.xml"_s, sitemapIndex({"ftp://e.example/s.xml"})}} << Defaults << QStringList()
            << u"sitemap \"ftp://e.example/s.xml\" (listed in \"@/i.xml\"): refused scheme \"ftp\": only http and https pages are fetched"_s
            << 2;
}

void TestSitemap::readsFromTheServer()
{
    QFETCH(Sitemaps, sitemaps);
    QFETCH(SitemapLimits, limits);
    QFETCH(QStringList, urls);
    QFETCH(QString, error);
    QFETCH(int, read);

    serve(sitemaps);
    // A default FetchRequest; the reader fetches each sitemap through m_client with it.
    SitemapReader reader(*m_client, FetchRequest());
    reader.setLimits(limits);
    // The read starts at the index when a row has one, else at the row's only sitemap; firstKey
    // gives the smallest path in QMap's key order.
    const QString first = sitemaps.contains(u"/i.xml"_s) ? u"/i.xml"_s : sitemaps.firstKey();
    QVERIFY(this->read(reader, m_server->url(first).toString()));

    QCOMPARE(reader.urls(), urls);
    error = expand(error);
    // A trailing * means that the error must start with the rest and have more after it.
    if (error.endsWith(u'*'))
        QVERIFY2(reader.error().startsWith(error.chopped(1)) && reader.error().size() > error.size(), qPrintable(reader.error()));
    else
        QCOMPARE(reader.error(), error);
    // succeeded is true exactly when the error is empty.
    QCOMPARE(reader.succeeded(), error.isEmpty());
    QCOMPARE(reader.sitemapsRead(), read);
}

void TestSitemap::readsFiles_data()
{
    QTest::addColumn<QByteArrayList>("parts"); // of the file; "@/" as for the server
    QTest::addColumn<QString>("form"); // plain; gzip: each part a gzip member; cut: gzip, its end cut off
    QTest::addColumn<bool>("asUrl"); // given as a file: URL
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("error"); // @FILE@: the file's path

    const QByteArray two = urlset({"http://e.example/1", "http://e.example/2"});
    QTest::newRow("plain file") << QByteArrayList{two} << u"plain"_s << false
                                << QStringList{u"http://e.example/1"_s, u"http://e.example/2"_s} << QString();
    // A file can be an index whose children are fetched from the server; here the file is given as
    // a file: URL.
    QTest::newRow("gzip index on disk, children on the server")
            << QByteArrayList{sitemapIndex({"@/a.xml", "@/b.xml.gz"})} << u"gzip"_s << true
            << QStringList{u"http://e.example/a"_s, u"http://e.example/b"_s} << QString();
    // As "cat one.gz two.gz" makes: one document in two gzip members.
    QTest::newRow("two gzip members") << QByteArrayList{two.first(100), two.sliced(100)} << u"gzip"_s << false
                                      << QStringList{u"http://e.example/1"_s, u"http://e.example/2"_s} << QString();
    // Gzip data that stops before its end.
    QTest::newRow("gzip data cut short") << QByteArrayList{two} << u"cut"_s << false << QStringList()
                                         << u"sitemap \"@FILE@\": the gzip data ends early"_s;
    // The two gzip magic bytes are followed by text, so the data is read as gzip and refused by
    // zlib.
    QTest::newRow("bad gzip data") << QByteArrayList{"\x1f\x8bnot gzip at all"} << u"plain"_s << false << QStringList()
                                   << u"sitemap \"@FILE@\": bad gzip data: unknown compression method"_s;
    // An empty file reaches the XML reader, which reports column 0.
    QTest::newRow("empty file") << QByteArrayList{} << u"plain"_s << false << QStringList()
                                << u"sitemap \"@FILE@\": line 1, column 0: Premature end of document."_s;
    // In the none form no file is written, and the error carries the system's reason.
    QTest::newRow("missing file") << QByteArrayList{} << u"none"_s << false << QStringList()
                                  << u"cannot read the sitemap \"@FILE@\": No such file or directory"_s;
}

void TestSitemap::readsFiles()
{
    QFETCH(QByteArrayList, parts);
    QFETCH(QString, form);
    QFETCH(bool, asUrl);
    QFETCH(QStringList, urls);
    QFETCH(QString, error);

    // Children for the index row; the other rows never fetch them.
    serve({{u"/a.xml"_s, urlset({"http://e.example/a"})}, {u"/b.xml.gz"_s, urlset({"http://e.example/b"})}});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The plain rows succeed under this .gz name too, so the name alone does not make the reader
    // inflate.
    const QString path = dir.filePath(u"sitemap.xml.gz"_s);
    if (form != u"none") {
        QByteArray bytes;
        for (QByteArray part : std::as_const(parts)) {
            // Only parts holding "@/" go through QString; the bad-gzip part's bytes are not UTF-8
            // and would be changed by that round trip.
            if (part.contains("@/"))
                part = expand(QString::fromUtf8(part)).toUtf8();
            // In the gzip form each part is compressed on its own, so two parts become two
            // concatenated gzip members.
            bytes += form == u"gzip" ? gzipCompress(part) : part;
        }
        // In the cut form the joined parts are compressed once, then the last 12 bytes are
        // dropped: the 8-byte gzip trailer and 4 bytes of data.
        if (form == u"cut")
            bytes = gzipCompress(bytes).chopped(12);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    SitemapReader reader(*m_client, FetchRequest());
    QVERIFY(read(reader, asUrl ? QUrl::fromLocalFile(path).toString() : path));
    QCOMPARE(reader.urls(), urls);
    // @/ is expanded first, then @FILE@.
    QCOMPARE(reader.error(), expand(error).replace(u"@FILE@"_s, path));
}

// Large sitemaps arrive in many pieces: fetched bodies in pieces of 1 MiB,
// files in smaller ones, inflated data in others again. Addresses cut at a
// piece's edge must come out whole.
void TestSitemap::largeSitemapsAcrossPieces_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("fetched") << false << false;
    QTest::newRow("fetched gzip") << false << true;
    QTest::newRow("file") << true << false;
    QTest::newRow("file gzip") << true << true;
}

void TestSitemap::largeSitemapsAcrossPieces()
{
    QFETCH(bool, fromFile);
    QFETCH(bool, gzip);

    constexpr int Count = 40000; // about 3 MB of XML
    QByteArrayList locs;
    for (int i = 0; i < Count; ++i)
        locs.append("https://www.e.example/catalogue/item-" + QByteArray::number(i) + "?colour=blue&amp;size=" + QByteArray::number(i % 7));
    QByteArray bytes = urlset(locs);
    // More than three times PageBody::ChunkBytes, so a plain fetched body spans at least four
    // pieces.
    QVERIFY(bytes.size() > 3 * PageBody::ChunkBytes);
    if (gzip)
        bytes = gzipCompress(bytes);

    QTemporaryDir dir;
    QString source = m_server->url(u"/big.xml"_s).toString();
    if (fromFile) {
        source = dir.filePath(u"big.xml"_s);
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    } else {
        m_server->setPage(u"/big.xml"_s, bytes, gzip ? "application/gzip" : "application/xml");
    }

    SitemapReader reader(*m_client, FetchRequest());
    QVERIFY(read(reader, source));
    QCOMPARE(reader.error(), QString());
    QCOMPARE(reader.urls().size(), Count);
    // Addresses are checked one by one, so a failure names the first wrong index instead of
    // printing a 40000-entry difference.
    for (int i = 0; i < Count; ++i) {
        const QString expected = u"https://www.e.example/catalogue/item-%1?colour=blue&size=%2"_s.arg(i).arg(i % 7);
        if (reader.urls().at(i) != expected)
            QFAIL(qPrintable(u"address %1 is \"%2\""_s.arg(i).arg(reader.urls().at(i))));
    }
}

// A sitemap is fetched as a page: the caller's size cap holds.
void TestSitemap::fetchesUnderTheRequestGiven()
{
    serve({{u"/s.xml"_s, urlset({"http://e.example/1", "http://e.example/2"})}});
    FetchRequest request;
    // The request's body cap of 100 bytes is below the urlset's size; the error reports that cap,
    // not the reader's XML cap.
    request.maxBodyBytes = 100;
    SitemapReader reader(*m_client, request);
    QVERIFY(read(reader, m_server->url(u"/s.xml"_s).toString()));
    QCOMPARE(reader.error(), expand(u"sitemap \"@/s.xml\": larger than 100 bytes"_s));
    QCOMPARE(reader.urls(), QStringList());
}

namespace {

// What one parse gave, compared as a whole by the defaulted ==.
struct Parsed final
{
    QStringList urls;
    QString error;
    QStringList warnings;
    bool operator==(const Parsed &) const = default;
};

// Text for a failure message.
QString describe(const Parsed &parsed)
{
    return u"urls %1, error \"%2\", warnings %3"_s.arg(parsed.urls.join(u' '), parsed.error, parsed.warnings.join(u" / "_s));
}

// Feeds bytes cut at the given places.
Parsed parseInPieces(const QByteArray &bytes, QList<qsizetype> cuts)
{
    // The parser is given parsed.urls and adds addresses to that list directly.
    Parsed parsed;
    SitemapParser parser(Defaults, parsed.urls);
    // The end is added as the last cut, so the final piece runs from the last cut to the end; with
    // no cuts the whole buffer is one piece.
    cuts.append(bytes.size());
    qsizetype from = 0;
    bool ok = true;
    for (const qsizetype cut : std::as_const(cuts)) {
        // After a failed feed nothing more is fed, because ok stays false.
        ok = ok && parser.feed(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    // finish is called only when every feed succeeded.
    if (ok)
        parser.finish();
    parsed.error = parser.error();
    parsed.warnings = parser.warnings();
    if (!parsed.error.isEmpty())
        parsed.urls.clear(); // the reader drops them
    return parsed;
}

// Encodes text as UTF-16 in the given byte order, with a byte-order mark only when mark is set.
QByteArray utf16(const QString &text, QStringConverter::Encoding encoding, bool mark)
{
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

} // namespace

// The network and the file reader cut a sitemap anywhere: at an odd byte of
// UTF-16, inside a character, a tag or the gzip data, right after the root
// element. Each row is parsed whole, cut once at every place, and byte by
// byte; every way must give the row's result.
void TestSitemap::sameResultInAnyPieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("warnings");

    // The declaration says UTF-16 for the UTF-16 rows; the UTF-8 and gzip rows replace that word
    // with UTF-8.
    const QString chinese = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                            "<urlset><url><loc>http://e.example/\u4E2D\u6587</loc></url>"
                            "<url><loc>http://e.example/\U0001F600</loc></url></urlset>\n"_s;
    const QStringList chineseUrls{u"http://e.example/\u4E2D\u6587"_s, u"http://e.example/\U0001F600"_s};
    QTest::newRow("UTF-16 LE with a byte-order mark")
            << utf16(chinese, QStringConverter::Utf16LE, true) << chineseUrls << QString() << QStringList();
    QTest::newRow("UTF-16 BE with a byte-order mark")
            << utf16(chinese, QStringConverter::Utf16BE, true) << chineseUrls << QString() << QStringList();
    // UTF-16 without a mark still parses: under the XML rules, the byte order of the opening <?xml
    // shows the encoding.
    QTest::newRow("UTF-16 LE without a mark")
            << utf16(chinese, QStringConverter::Utf16LE, false) << chineseUrls << QString() << QStringList();
    QTest::newRow("UTF-8 with a byte-order mark")
            << QByteArray("\xEF\xBB\xBF" + chinese.toUtf8().replace("UTF-16", "UTF-8")) << chineseUrls << QString()
            << QStringList();
    // A byte above 127 is read as its ISO-8859-1 character, as the declaration says, not as broken
    // UTF-8.
    QTest::newRow("declared ISO-8859-1")
            << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><urlset><url><loc>http://e.example/caf\xE9</loc>"
                          "</url></urlset>")
            << QStringList{u"http://e.example/caf\u00E9"_s} << QString() << QStringList();
    // An encoding the reader cannot decode stops the parse, and the error has no line or column.
    QTest::newRow("declared encoding unknown")
            << QByteArray("<?xml version=\"1.0\" encoding=\"x-klingon\"?><urlset></urlset>") << QStringList()
            << u"unknown encoding \"x-klingon\""_s << QStringList();
    // The parser inflates gzip itself, wherever the compressed data is cut.
    QTest::newRow("gzip") << gzipCompress(chinese.toUtf8().replace("UTF-16", "UTF-8")) << chineseUrls << QString()
                          << QStringList();
    // The XML reader's own column is off when such a token came in two pieces.
    QTest::newRow("place after a token across lines")
            << QByteArray("<?pi a\r\nb\rc?>r") << QStringList() << u"line 3, column 4: Start tag expected."_s
            << QStringList();
    // Bad gzip data is told only after what came before it was read.
    const auto badCheck = [](const QByteArray &xml) {
        // Flips bits in the first byte of the CRC-32, the eighth byte from the end of the gzip
        // trailer, so that all the XML inflates and only the final check fails.
        QByteArray bytes = gzipCompress(xml);
        bytes[bytes.size() - 8] = char(bytes[bytes.size() - 8] ^ 0x55);
        return bytes;
    };
    // The XML error is found before the trailer, so it is the one reported.
    QTest::newRow("gzip check fails after malformed XML")
            << badCheck("<urlset>\n<url><loc>x</lco></url></urlset>") << QStringList()
            << u"line 2, column 17: Opening and ending tag mismatch."_s << QStringList();
    // With valid XML the failed check is the error, and the addresses are dropped.
    QTest::newRow("gzip check fails after the document")
            << badCheck("<urlset><url><loc>http://e.example/1</loc></url></urlset>") << QStringList()
            << u"bad gzip data: incorrect data check"_s << QStringList();
    // Whatever follows the root element is not read, whether it came in the
    // same piece or a later one.
    QTest::newRow("content after the root element")
            << QByteArray("<urlset><url><loc>http://e.example/1</loc></url></urlset>\n<urlset><url><loc>http://e.example/2")
            << QStringList{u"http://e.example/1"_s} << QString() << QStringList();
    // &#13;&#10; inside would add an address that no <url> announced.
    QTest::newRow("line break inside a loc")
            << QByteArray("<urlset>\n<url><loc>http://e.example/a&#13;&#10;http://e.example/injected</loc></url>\n"
                          "<url><loc>\n\t http://e.example/b&#9;\n</loc></url>\n"
                          "<url><loc>http://e.example/c\xC2\x85x</loc></url>\n</urlset>")
            << QStringList{u"http://e.example/b"_s} << QString()
            << QStringList{u"line 2, column 10: a <loc> with a control character inside, left out"_s,
                           u"line 6, column 10: a <loc> with a control character inside, left out"_s};
    // 70 elements opened under urlset and never closed; the error comes at the 64th <a>, the 65th
    // level, which ends at column 64 × 3 = 192, before the document ends.
    QByteArray deep = "<urlset>\n";
    for (int i = 0; i < 70; ++i)
        deep += "<a>";
    QTest::newRow("nested deeper than 64")
            << deep << QStringList() << u"line 2, column 192: elements nested more than 64 deep"_s << QStringList();
    // urlset and url plus 62 <a> make exactly 64 levels, the most allowed.
    QByteArray deepEnough = "<urlset><url><loc>http://e.example/1</loc>";
    for (int i = 0; i < 62; ++i)
        deepEnough += "<a>";
    for (int i = 0; i < 62; ++i)
        deepEnough += "</a>";
    QTest::newRow("nested 64 deep") << deepEnough + "</url></urlset>" << QStringList{u"http://e.example/1"_s}
                                    << QString() << QStringList();
}

void TestSitemap::sameResultInAnyPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, urls);
    QFETCH(QString, error);
    QFETCH(QStringList, warnings);

    const Parsed expected{urls, error, warnings};
    // The row is parsed in one piece first, then cut once at each position, then fed one byte at a
    // time.
    const Parsed whole = parseInPieces(bytes, {});
    QVERIFY2(whole == expected, qPrintable(describe(whole)));
    // cut covers every inner position; 0 or bytes.size() would only add an empty piece.
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        const Parsed parsed = parseInPieces(bytes, {cut});
        // The failure names the cut, so the failing place can be reproduced.
        if (!(parsed == expected))
            QFAIL(qPrintable(u"cut at %1: "_s.arg(cut) + describe(parsed)));
    }
    QList<qsizetype> everyByte;
    for (qsizetype cut = 1; cut < bytes.size(); ++cut)
        everyByte.append(cut);
    const Parsed byteByByte = parseInPieces(bytes, everyByte);
    QVERIFY2(byteByByte == expected, qPrintable(describe(byteByByte)));
}

// Left-out entries are named with their sitemap, so that the user can see
// what the list lacks.
void TestSitemap::warnsOfLeftOutEntries()
{
    // The second loc holds an encoded line break, so its whole entry is dropped rather than split
    // into two addresses.
    serve({{u"/i.xml"_s, sitemapIndex({"@/s.xml"})},
           {u"/s.xml"_s, "<urlset><url><loc>http://e.example/1</loc></url>\n"
                         "<url><loc>http://e.example/2&#10;http://e.example/3</loc></url></urlset>"}});
    SitemapReader reader(*m_client, FetchRequest());
    QVERIFY(read(reader, m_server->url(u"/i.xml"_s).toString()));
    QCOMPARE(reader.error(), QString());
    QCOMPARE(reader.urls(), QStringList{u"http://e.example/1"_s});
    // The reader puts the sitemap and its index before the parser's line and column.
    QCOMPARE(reader.warnings(),
             QStringList{expand(u"sitemap \"@/s.xml\" (listed in \"@/i.xml\"), line 2, column 10: "
                                "a <loc> with a control character inside, left out"_s)});
}

void TestSitemap::listEntries_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("entry");
    QTest::newRow("plain") << u"http://e.example/a?b=c"_s << u"http://e.example/a?b=c"_s;
    // Commas are percent-encoded, so that the entry stays one address in a comma-separated list;
    // the full-width comma is encoded too.
    QTest::newRow("commas") << u"http://e.example/a,b?c=1,2"_s << u"http://e.example/a%2Cb?c=1%2C2"_s;
    QTest::newRow("full-width comma") << u"http://e.example/a\uFF0Cb"_s << u"http://e.example/a%EF%BC%8Cb"_s;
}

void TestSitemap::listEntries()
{
    QFETCH(QString, address);
    QFETCH(QString, entry);
    QCOMPARE(asListEntry(address), entry);
    // countUrls sees exactly one address in each entry, whether or not it holds commas.
    QCOMPARE(countUrls(asListEntry(address)), qsizetype(1));
}

QTEST_GUILESS_MAIN(TestSitemap)
#include "test_sitemap.moc"
