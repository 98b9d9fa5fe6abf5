// The list text: the URL count kept through edits must equal a recount, and
// the batch's text work must not break on any list. Input: the list text as
// UTF-8 up to the first NUL byte; the bytes after it drive the edits.
#include "batchtext.h"
#include "fuzzcheck.h"
#include "urllist.h"

#include <QStringList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace mirelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t textSize = nul ? size_t(nul - data) : size;
    const size_t editsStart = nul ? textSize + 1 : size;
    FuzzedDataProvider edits(data + editsStart, size - editsStart);

    UrlListText list;
    list.reset(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(textSize)));
    FUZZ_CHECK(list.urlCount() == countUrls(list.text()));
    while (edits.remaining_bytes() > 0) {
        const qsizetype length = list.text().size();
        const auto position = edits.ConsumeIntegralInRange<qsizetype>(0, length);
        const auto removed = edits.ConsumeIntegralInRange<qsizetype>(0, length - position);
        const QString added = QString::fromStdString(edits.ConsumeRandomLengthString(8));
        list.replace(position, removed, added);
        FUZZ_CHECK(list.urlCount() == countUrls(list.text()));
    }

    // What a batch does with the list: commas to line breaks, then each
    // entry taken off the head in turn.
    QString text = commasToLineBreaks(list.text());
    FUZZ_CHECK(!text.contains(u','));
    const QStringList entries = text.split(u"\r\n"_s);
    for (const QString &entry : entries) {
        text = withoutHeadEntry(text, entry);
        static_cast<void>(entryAddress(entry));
    }
    return 0;
}
