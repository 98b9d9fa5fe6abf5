// The charset declaration of a page: the scanner fed the lower-cased text
// in pieces must give what the rule gives on the whole text, as written
// (split at "head", then at "charset", cut at ">" and '"', remove the
// words); and the browsers' prescan reads only the first 1024 bytes.
// Input: two bytes that seed the cuts, then the page as UTF-8.
#include "declarationscanner.h"
#include "fuzzcheck.h"
#include "pagetext.h"

#include <QByteArrayView>

#include <cstdint>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// The rule, step by step on the lower-cased text.
CharsetDeclaration byTheRule(const QString &lower)
{
    if (lower.isEmpty())
        return {DefaultCharset, false};
    const QStringList heads = lower.split(u"head"_s);
    if (heads.size() < 2)
        return {DefaultCharset, false};
    const QStringList charsets = heads.at(1).split(u"charset"_s);
    if (heads.at(1).isEmpty() || charsets.size() < 2)
        return {DefaultCharset, false};
    QString name = charsets.at(1);
    name = name.first(name.indexOf(u'>') < 0 ? name.size() : name.indexOf(u'>'));
    name = name.first(name.indexOf(u'"') < 0 ? name.size() : name.indexOf(u'"'));
    for (const QString &word : {u"="_s, u" "_s, u"http-equiv"_s, u"Content-Type"_s, u"text/html"_s, u";"_s, u"content"_s})
        name.remove(word, Qt::CaseInsensitive);
    return {name, true};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return -1;
    uint32_t seed = data[0] | uint32_t(data[1]) << 8;
    const QByteArrayView bytes(data + 2, qsizetype(size - 2));
    const QString lower = lowerCased(QString::fromUtf8(bytes));

    DeclarationScanner scanner;
    for (qsizetype at = 0; at < lower.size() && !scanner.isDone();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(lower.size() - at, 1 + (seed >> 16) % 64);
        scanner.feed(QStringView(lower).sliced(at, length));
        at += length;
    }
    const CharsetDeclaration pieces = scanner.finish();
    const CharsetDeclaration rule = byTheRule(lower);
    FUZZ_CHECK(pieces.name == rule.name);
    FUZZ_CHECK(pieces.declared == rule.declared);

    const QByteArray prescanned = prescanCharset(bytes);
    if (bytes.size() > PrescanBytes)
        FUZZ_CHECK(prescanned == prescanCharset(bytes.first(PrescanBytes)));
    return 0;
}
