// The list text: the URL count kept through edits must equal a recount, and
// the window's way of taking entries off the head (an edit at the cost of
// the entry) must give the text of the rule as written, edits of the user in
// between. Input: the list text as UTF-8 up to the first NUL byte; the bytes
// after it drive the edits.
#include "batchtext.h"
#include "fuzzcheck.h"
#include "urllist.h"

#include <QStringList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>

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

    // A batch over the list: commas to line breaks, then each entry taken
    // off the head in turn, now and then after the user has typed the start
    // of the input again somewhere.
    QString text = commasToLineBreaks(list.text());
    FUZZ_CHECK(!text.contains(u',') && !text.contains(u'\uFF0C'));
    const QStringList entries = text.split(u"\r\n"_s);
    const QString typed = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(std::min<size_t>(textSize, 12)));
    text = list.text();
    qsizetype turn = 0;
    for (const QString &entry : entries) {
        if (++turn % 7 == 0) {
            const qsizetype at = text.size() / 2;
            text.insert(at, typed);
            list.replace(at, 0, typed);
        }
        text = withoutHeadEntry(commasToLineBreaks(text), entry);
        if (const std::optional<ListEdit> commas = list.commaConversion())
            list.replace(commas->position, commas->removed, commas->inserted);
        const ListEdit taken = list.entryTaken(entry);
        list.replace(taken.position, taken.removed, taken.inserted);
        FUZZ_CHECK(list.text() == text);
        FUZZ_CHECK(list.urlCount() == countUrls(text));
        static_cast<void>(entryAddress(entry));
    }
    return 0;
}
