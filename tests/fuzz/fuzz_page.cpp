// Page analysis on any text: the input read as UTF-8, and the same bytes
// read as UTF-16 so that every BMP unit, lone surrogates too, comes in.
#include "analysis.h"
#include "fuzzcheck.h"
#include "pagetext.h"

#include <cstdint>
#include <cstring>

using namespace mirelo;

namespace {

void analyse(const QString &page)
{
    FUZZ_CHECK(lowerCased(page).size() == page.size());

    const PageInfo info = analysePage(page);
    for (const QString &field : {info.title, info.keywords, info.description})
        FUZZ_CHECK(field == NotFoundText || !isBlank(field));
    // The title is cut between markup signs; the meta values lose them.
    FUZZ_CHECK(!info.title.contains(u'<') && !info.title.contains(u'>'));
    for (const QString &value : {info.keywords, info.description}) {
        for (QChar removed : QStringView(u"<>=\"/'"))
            FUZZ_CHECK(!value.contains(removed));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    analyse(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));

    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size_t(units.size()) * 2);
    analyse(units);
    return 0;
}
