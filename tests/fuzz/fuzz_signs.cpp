// The hijack signs' reading on any text: the input read as UTF-8, and the
// same bytes read as UTF-16 so that every BMP unit, lone surrogates too,
// comes in. What it keeps stays within its bounds and agrees with its counts.
#include "fuzzcheck.h"
#include "pagesigns.h"

#include <QStringList>

#include <cstdint>
#include <cstring>

using namespace mirelo;
using namespace Qt::StringLiterals;

namespace {

void read(const QString &page)
{
    static const QUrl pageUrl(u"http://www.example.com.cn/a/b.html"_s);
    static const QStringList words{u"casino"_s, u"博彩"_s, u"a"_s};
    const PageSigns signs = readPageSigns(page, pageUrl, words);

    FUZZ_CHECK(signs.redirects.size() <= PageSigns::MaxRedirects);
    FUZZ_CHECK(signs.redirectCount >= signs.redirects.size());
    FUZZ_CHECK(signs.redirectCount == signs.redirects.size() || signs.redirects.size() == PageSigns::MaxRedirects);
    for (const SignRedirect &redirect : signs.redirects) {
        FUZZ_CHECK(!redirect.target.isEmpty() && redirect.target.size() <= 200);
        FUZZ_CHECK(redirect.excerpt.size() <= 160);
    }

    FUZZ_CHECK(signs.scriptHosts.size() <= PageSigns::MaxScriptHosts);
    FUZZ_CHECK(signs.scriptHostsLeftOut == 0 || signs.scriptHosts.size() == PageSigns::MaxScriptHosts);
    for (qsizetype i = 0; i < signs.scriptHosts.size(); ++i) {
        FUZZ_CHECK(!signs.scriptHosts[i].isEmpty());
        FUZZ_CHECK(i == 0 || signs.scriptHosts[i - 1] < signs.scriptHosts[i]); // sorted, unique
    }

    FUZZ_CHECK(signs.spamLinks.size() <= PageSigns::MaxSpamLinks);
    FUZZ_CHECK(signs.spamLinkCount >= signs.spamLinks.size());
    FUZZ_CHECK(signs.spamLinkCount == signs.spamLinks.size() || signs.spamLinks.size() == PageSigns::MaxSpamLinks);
    for (const SpamLink &link : signs.spamLinks) {
        FUZZ_CHECK(!link.word.isEmpty() || !link.hiding.isEmpty());
        FUZZ_CHECK(link.word.isEmpty() || words.contains(link.word));
        FUZZ_CHECK(link.url.size() <= 200 && link.text.size() <= 80);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    read(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));

    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size_t(units.size()) * 2);
    read(units);
    return 0;
}
