// Prints the speed of page analysis and of the charset reader on three
// generated pages, and of decoding two of them from GBK, one line per case,
// each ending in MB/s of page text.
#include "analysis.h"
#include "charset.h"

#include <QElapsedTimer>
#include <QString>

#include <unicode/ucnv.h>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// The head declares gb2312 in its META tag and carries a title that mixes Chinese and English, so
// every generated page starts with a charset and a title near the top.
const QString Head = u"<!DOCTYPE html><HTML><HEAD>"
                     "<META http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                     "<TITLE>示例网站 - Example Shop 首页</TITLE>"_s;
const QString Fields = u"<META NAME=\"Keywords\" CONTENT=\"鞋子, 包, shoes, bags\">"
                       "<META NAME=\"Description\" CONTENT=\"便宜的鞋子和包 Cheap shoes and bags\">"_s;
const QString BodyLine = u"<div class=\"item\"><a href=\"/news/20240101/12345.html\">新闻标题 "
                         "News Title 12345</a><span>2024-01-01</span></div>\n"_s;

// Takes the page by value and appends whole copies of line while its size in UTF-16 units is below
// size, so the result can overshoot by up to one line minus one unit.
QString fillTo(QString page, qsizetype size, const QString &line)
{
    while (page.size() < size)
        page += line;
    return page;
}

// A home page of 50 KB with its fields at the top.
QString ordinaryPage(qsizetype size)
{
    return fillTo(Head + Fields + u"</HEAD><BODY>"_s, size, BodyLine) + u"</BODY></HTML>"_s;
}

// 5 MB of meta tags, keywords and description after them.
QString manyMetaTagsPage()
{
    QString page = Head;
    // Stops once the page reaches 5,000,000 UTF-16 units; i only numbers the image URLs, so each
    // tag differs from the last.
    for (int i = 0; page.size() < 5'000'000; ++i)
        page += u"<meta property=\"og:image\" content=\"https://example.com/images/%1.jpg\">\n"_s.arg(i);
    return page + Fields + u"</HEAD><BODY></BODY></HTML>"_s;
}

// 500,000 occurrences of "meta" in 5 MB, and no keywords anywhere.
QString metaWordsPage()
{
    QString page = Head + u"</HEAD><BODY>"_s;
    // The size here follows from the fixed count of paragraphs, not from a cap: 500,000 copies of
    // the eleven-unit paragraph.
    for (int i = 0; i < 500'000; ++i)
        page += u"<p>meta</p>"_s;
    return page + u"</BODY></HTML>"_s;
}

void measure(const char *what, const char *pageName, const QString &page,
             const std::function<qsizetype(const QString &)> &work)
{
    // Sizes are UTF-8 bytes, so a Chinese character counts as three bytes although it is one
    // UTF-16 unit; MB/s is per UTF-8 megabyte.
    const double megabytes = double(page.toUtf8().size()) / 1e6;
    // Every result is added to sink, which is printed modulo 10, so the work's return value is
    // always used.
    qsizetype sink = work(page); // warm up: tables, caches
    QElapsedTimer timer;
    timer.start();
    int runs = 0;
    // At least five timed runs, and more until half a second has passed; a slow page still gets
    // five.
    while (runs < 5 || timer.elapsed() < 500) {
        sink += work(page);
        ++runs;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Throughput is megabytes × runs / seconds: 5 MB over 10 runs in 0.5 s prints 100 MB/s.
    std::printf("%-12s %-32s %6.2f MB x %5d runs (%zd): %8.1f MB/s\n", what, pageName, megabytes,
                runs, size_t(sink % 10), megabytes * runs / seconds);
}

qsizetype analyse(const QString &page)
{
    const PageInfo info = analysePage(page);
    // The three field lengths are summed only to give measure a value to keep.
    return info.title.size() + info.keywords.size() + info.description.size();
}

qsizetype readCharset(const QString &page)
{
    return gEt_charset(page).size();
}

// The page as a server in China sends it.
QByteArray gbk(const QString &page)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open("GB18030", &status);
    // Four bytes per UTF-16 unit is enough, because GB18030 needs at most four bytes per character
    // and a surrogate pair is two units.
    QByteArray bytes(page.size() * 4, Qt::Uninitialized);
    const int32_t length = ucnv_fromUChars(converter, bytes.data(), int32_t(bytes.size()),
                                           reinterpret_cast<const UChar *>(page.utf16()), int32_t(page.size()), &status);
    ucnv_close(converter);
    // If opening or converting failed, the array is emptied rather than left holding uninitialised
    // bytes.
    bytes.truncate(U_SUCCESS(status) ? length : 0);
    return bytes;
}

} // namespace

int main()
{
    const QString typical = ordinaryPage(50'000);
    const QString ordinaryBig = ordinaryPage(5'000'000);
    const QString manyMetas = manyMetaTagsPage();
    const QString metaWords = metaWordsPage();

    // Entries hold references to the four strings above, which outlive every loop below.
    const struct
    {
        const char *name;
        const QString &page;
    } pages[] = {
            {"typical 50 KB page", typical},
            {"ordinary 5 MB page", ordinaryBig},
            {"5 MB page, many meta tags", manyMetas},
            {"5 MB page, 500000 meta, no kw", metaWords},
    };

    for (const auto &page : pages)
        measure("analysePage", page.name, page.page, analyse);
    for (const auto &page : pages)
        measure("gEt_charset", page.name, page.page, readCharset);
    // Only the first two pages are decoded; the copied entries still refer to the strings built in
    // main.
    for (const auto &page : {pages[0], pages[1]}) {
        const QByteArray bytes = gbk(page.page);
        // The lambda ignores the string measure passes and decodes the same bytes each run, while
        // MB/s still counts that string's UTF-8 size.
        measure("settleCharset", page.name, page.page, [&bytes](const QString &) {
            return settleCharset(bytes, QByteArray(), false, QString()).text.size();
        });
    }
    return 0;
}
