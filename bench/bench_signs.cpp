// Prints the speed of the hijack signs' reading (readPageSigns) with the
// default watch words, on ordinary pages and on hostile ones at the size cap,
// one line per case: MB/s of page text, and how far the peak memory rises
// while the page, already made, is read once.
#include "pagesigns.h"
#include "watchwords.h"
#include "wordmatcher.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

constexpr qsizetype SizeCap = qsizetype(32) << 20;

const QString Head = u"<!DOCTYPE html><HTML><HEAD>"
                     "<META http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                     "<TITLE>示例网站 - Example Shop 首页</TITLE>"
                     "<META NAME=\"Keywords\" CONTENT=\"鞋子, 包, shoes, bags\">"
                     "<script src=\"https://hm.baidu.com/hm.js?0123456789\"></script>"
                     "<script>var _hmt = _hmt || []; if (location.hash) { window.scrollTo(0, 0); }</script>"
                     "</HEAD><BODY>"_s;
const QString BodyLine = u"<div class=\"item\"><a href=\"/news/20240101/12345.html\">新闻标题 "
                         "News Title 12345</a><span>2024-01-01</span></div>\n"_s;

QString fillTo(QString page, qsizetype size, const std::function<QString(int)> &line)
{
    for (int i = 0; page.size() < size; ++i)
        page += line(i);
    return page;
}

// The home page of a shop: relative links, a few scripts.
QString ordinaryPage(qsizetype size)
{
    return fillTo(Head, size, [](int) { return BodyLine; }) + u"</BODY></HTML>"_s;
}

// A million links to other sites, every hundredth block hidden, filled up
// with text to the size cap.
QString millionLinksPage()
{
    QString page = Head;
    for (int i = 0; i < 1'000'000; ++i) {
        if (i % 100 == 0)
            page += u"<div style=display:none>"_s;
        page += u"<a href=//h%1.ex.net>%2</a>"_s.arg(i % 997).arg(i);
        if (i % 100 == 99)
            page += u"</div>"_s;
    }
    return fillTo(page, SizeCap, [](int) { return u"Lorem ipsum dolor sit amet. "_s; });
}

// One megabyte-long script full of "location" and string literals, then
// ordinary text.
QString longScriptPage()
{
    QString script = u"<script>"_s;
    for (int i = 0; script.size() < (1 << 20); ++i)
        script += u"if (location.href == 'http://a%1.example.net/') { geolocation = \"x\"; location.href = base + '/p'; }\n"_s
                          .arg(i);
    return fillTo(Head + script + u"</script>"_s, 5'000'000, [](int) { return BodyLine; });
}

// Elements with inline styles nested far deeper than any page, to the size cap.
QString nestedStylesPage()
{
    return fillTo(Head, SizeCap, [](int i) {
        return i % 2 ? u"<div style=\"color:red; margin-left:-10px; font-size:12px\">"_s
                     : u"<span style=\"height:0\"><a href=\"http://x.example.net/\">x</a>"_s;
    });
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// How far the peak memory rises while the page is read once, in a child
// process that starts with the page made and nothing else on its peak.
long extraPeakMegabytes(const QString &page, const QUrl &url, const WordMatcher &words)
{
    const pid_t child = fork();
    if (child == 0) {
        const long before = peakKilobytes();
        const PageSigns signs = readPageSigns(page, url, words);
        const long extra = (peakKilobytes() - before) / 1024;
        _exit(signs.redirectCount < 0 ? 255 : int(std::min(254L, extra)));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void measure(const char *pageName, const QString &page, const WordMatcher &words)
{
    const QUrl url(u"http://www.myshop.com.cn/"_s);
    const double megabytes = double(page.toUtf8().size()) / 1e6;
    const long extraPeak = extraPeakMegabytes(page, url, words);
    qsizetype sink = readPageSigns(page, url, words).spamLinkCount; // warm up
    QElapsedTimer timer;
    timer.start();
    int runs = 0;
    while (runs < 3 || timer.elapsed() < 500) {
        const PageSigns signs = readPageSigns(page, url, words);
        sink += signs.spamLinkCount + signs.redirectCount;
        ++runs;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%-12s %-32s %6.2f MB x %4d runs (%zd): %7.1f MB/s, peak +%ld MB\n", "readPageSigns", pageName,
                megabytes, runs, size_t(sink % 10), megabytes * runs / seconds, extraPeak);
}

} // namespace

int main()
{
    const WordMatcher words(defaultWatchWords());
    measure("typical 50 KB page", ordinaryPage(50'000), words);
    measure("ordinary 5 MB page", ordinaryPage(5'000'000), words);
    measure("5 MB page, 1 MB script", longScriptPage(), words);
    measure("32 MiB page, a million links", millionLinksPage(), words);
    measure("32 MiB page, styles nested", nestedStylesPage(), words);
    return 0;
}
