// The sitemap reader: a sitemap read whole and the same bytes cut into
// pieces must give the same addresses, warnings and error. Input: two bytes
// that seed the cuts, then the sitemap (plain or gzip).
#include "fuzzcheck.h"
#include "sitemapparser.h"

#include <QByteArrayView>

#include <cstdint>

using namespace mirelo;

namespace {

struct Parsed final
{
    QStringList urls;
    QStringList children;
    QString error;
    QStringList warnings;
    bool operator==(const Parsed &) const = default;
};

// Pieces of 1 to 4096 bytes, their lengths drawn from the seed.
Parsed parse(QByteArrayView bytes, uint32_t seed, bool whole)
{
    SitemapLimits limits;
    limits.maxXmlBytes = 1 << 20;
    limits.maxUrls = 10000;
    Parsed parsed;
    SitemapParser parser(limits, parsed.urls);
    bool ok = true;
    while (ok && !bytes.isEmpty()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = whole ? bytes.size() : std::min<qsizetype>(bytes.size(), 1 + (seed >> 16) % 4096);
        ok = parser.feed(bytes.first(length));
        bytes = bytes.sliced(length);
    }
    if (ok)
        parser.finish();
    parsed.error = parser.error();
    parsed.warnings = parser.warnings();
    parsed.children = parser.children();
    if (!parsed.error.isEmpty()) {
        parsed.urls.clear();
        parsed.children.clear();
    }
    return parsed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return -1;
    const uint32_t seed = data[0] | uint32_t(data[1]) << 8;
    const QByteArrayView bytes(data + 2, qsizetype(size - 2));

    const Parsed whole = parse(bytes, seed, true);
    const Parsed pieces = parse(bytes, seed, false);
    FUZZ_CHECK(whole == pieces);
    // An address is one line: nothing it holds can split a list.
    for (const QString &url : whole.urls) {
        FUZZ_CHECK(!url.isEmpty());
        FUZZ_CHECK(!url.contains(u'\n') && !url.contains(u'\r'));
    }
    return 0;
}
