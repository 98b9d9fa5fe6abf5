/*
 * Feeds small HTML pages to readPageSigns, as seen from PageUrl with a short list of watch words,
 * and checks what it reports. It looks for redirects by meta refresh or by script, for the hosts
 * of off-site scripts, and for off-site links that hold a watch word or sit inside hidden markup.
 * Further tests check that lists are bounded while counts keep going, that evidence is shortened,
 * and that deep or cut-off markup is handled. WordMatcher and decodeCharacterReferences are tested
 * on their own. Helpers flatten results into strings so a whole list compares in one QCOMPARE.
 */
#include "charrefs.h"
#include "pagesigns.h"
#include "wordmatcher.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// The rows treat the www host, the bare domain and subdomains such as m., over http or https, as
// the same site, and report none of them.
const QUrl PageUrl(u"http://www.myshop.com.cn/news/index.html"_s);
// The words mix Chinese and ASCII so matching is tested on both, and on ASCII in any case or
// width.
const QStringList Words{u"博彩"_s, u"casino"_s, u"六合彩"_s};

// Each redirect becomes its kind, meta or script, followed by its resolved target, in the order
// found.
QStringList redirectsOf(const PageSigns &signs)
{
    QStringList lines;
    for (const SignRedirect &redirect : signs.redirects)
        lines << (redirect.kind == SignRedirect::Kind::MetaRefresh ? u"meta "_s : u"script "_s) + redirect.target;
    return lines;
}

// Each link becomes one line of url | text | word | hiding, with - standing for an empty word or
// hiding so empty fields stay visible.
QStringList spamLinksOf(const PageSigns &signs)
{
    QStringList lines;
    for (const SpamLink &link : signs.spamLinks)
        lines << QStringList{link.url, link.text, link.word.isEmpty() ? u"-"_s : link.word,
                             link.hiding.isEmpty() ? u"-"_s : link.hiding}
                         .join(u" | "_s);
    return lines;
}

} // namespace

class TestPageSigns final : public QObject
{
    Q_OBJECT

private slots:
    void redirects_data();
    void redirects();
    void scriptHosts_data();
    void scriptHosts();
    void spamLinks_data();
    void spamLinks();
    void evidenceIsShort();
    void listsAreBoundedCountsAreNot();
    void deepNestingAndUnclosedMarkup();
    void wordMatcher_data();
    void wordMatcher();
    void characterReferences_data();
    void characterReferences();
};

void TestPageSigns::redirects_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("redirects");

    const QStringList none;
    // Only off-site targets are reported: a target is resolved against the page or a base tag, and
    // one that lands on the same site, a relative path, or a refresh without an address gives
    // nothing.
    QTest::newRow("meta refresh to another site")
            << u"<head><meta http-equiv=\"refresh\" content=\"0;url=http://spam.example.net/\"></head>"_s
            << QStringList{u"meta http://spam.example.net/"_s};
    // Attribute names and values match without regard to case, quotes around the address are
    // dropped, and the space becomes %20 once the target is resolved.
    QTest::newRow("meta refresh, upper case, quoted address")
            << u"<META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL='http://spam.example.net/a b'\">"_s
            << QStringList{u"meta http://spam.example.net/a%20b"_s};
    // A comma may separate the delay from the address, and url= may be left out.
    QTest::newRow("meta refresh without url=")
            << u"<meta http-equiv=refresh content=\"5,http://spam.example.net/\">"_s
            << QStringList{u"meta http://spam.example.net/"_s};
    QTest::newRow("meta refresh to the bare domain over https")
            << u"<meta http-equiv=\"refresh\" content=\"0;url=https://myshop.com.cn/login\">"_s << none;
    QTest::newRow("meta refresh relative") << u"<meta http-equiv=\"refresh\" content=\"3; url=/login\">"_s << none;
    QTest::newRow("meta refresh that reloads") << u"<meta http-equiv=\"refresh\" content=\"30\">"_s << none;
    // Character references in the attribute are decoded before the address is read, so &#104;
    // joins the rest as an h.
    QTest::newRow("meta refresh in entities")
            << u"<meta http-equiv=\"refresh\" content=\"0;url=&#104;ttp://spam.example.net/\">"_s
            << QStringList{u"meta http://spam.example.net/"_s};
    // Only http-equiv marks a refresh; a name attribute of refresh is ignored.
    QTest::newRow("other meta with a url") << u"<meta name=\"refresh\" content=\"0;url=http://spam.example.net/\">"_s
                                           << none;

    // A script redirect needs an assignment to location or href, or a call to replace or assign,
    // with a literal full or scheme-relative address, and a scheme-relative address takes the
    // page's http.
    QTest::newRow("location =") << u"<script>location = \"http://spam.example.net/\";</script>"_s
                                << QStringList{u"script http://spam.example.net/"_s};
    QTest::newRow("location.href, scheme-relative")
            << u"<script>location.href='//spam.example.net/a'</script>"_s
            << QStringList{u"script http://spam.example.net/a"_s};
    QTest::newRow("window.location") << u"<script>window.location=\"https://spam.example.net\"</script>"_s
                                     << QStringList{u"script https://spam.example.net"_s};
    QTest::newRow("top.location.href, after a referrer test")
            << u"<script>if(/baidu|sogou/.test(document.referrer)){top.location.href = 'http://spam.example.net/';}</script>"_s
            << QStringList{u"script http://spam.example.net/"_s};
    QTest::newRow("location.replace and assign")
            << u"<script>location.replace(\"http://a.example.net/\");window.location.assign( 'http://b.example.org/' );</script>"_s
            << QStringList{u"script http://a.example.net/"_s, u"script http://b.example.org/"_s};
    // JavaScript escapes such as \x68 and \/ are undone before the target is resolved.
    QTest::newRow("escaped address") << u"<script>location.href=\"\\x68ttp:\\/\\/spam.example.net\\/\"</script>"_s
                                     << QStringList{u"script http://spam.example.net/"_s};
    // When a literal address is followed by a computed part, only the literal prefix is kept as
    // the target.
    QTest::newRow("literal host, computed rest")
            << u"<script>location.href = \"http://spam.example.net/?from=\" + document.referrer;</script>"_s
            << QStringList{u"script http://spam.example.net/?from="_s};
    // Targets not fixed by literal text, comparisons, and identifiers that merely end in location
    // are never counted.
    QTest::newRow("computed address") << u"<script>var u = pick(); location.href = u;</script>"_s << none;
    QTest::newRow("computed host") << u"<script>location.href = \"http://\" + host + \"/\";</script>"_s << none;
    QTest::newRow("template with a placeholder")
            << u"<script>location.href = `http://${host}/`;</script>"_s << none;
    QTest::newRow("comparison, not an assignment")
            << u"<script>if (location.href == \"http://spam.example.net/\") x();</script>"_s << none;
    QTest::newRow("another identifier") << u"<script>geolocation = \"http://spam.example.net/\";</script>"_s << none;
    QTest::newRow("same site: path, subdomain")
            << u"<script>location.href = \"/login\"; location.replace(\"http://m.myshop.com.cn/\");</script>"_s
            << none;
    // An event-handler attribute is read as script once its entities are decoded.
    QTest::newRow("event handler") << u"<body onload=\"location.href=&quot;http://spam.example.net/&quot;\">"_s
                                   << QStringList{u"script http://spam.example.net/"_s};
    // A comment hides both kinds of redirect, and markup inside script text is not read as a tag.
    QTest::newRow("in a comment")
            << u"<!-- <meta http-equiv=\"refresh\" content=\"0;url=http://spam.example.net/\"> <script>location='http://spam.example.net/'</script> -->"_s
            << none;
    QTest::newRow("script text that holds markup")
            << u"<script>var s = '<meta http-equiv=\"refresh\" content=\"0;url=http://spam.example.net/\">';</script>"_s
            << none;
    // Script text ends only at </script> in any case, with optional space before >, so </scripts>
    // inside a string does not end it.
    QTest::newRow("script that ends in upper case")
            << u"<script>var a = '</scripts>';</SCRIPT ><script>location='http://spam.example.net/'</script>"_s
            << QStringList{u"script http://spam.example.net/"_s};
    // A base tag sets the address that relative targets resolve against, so a relative refresh
    // under an off-site base becomes off-site.
    QTest::newRow("relative to an off-site base")
            << u"<base href=\"http://spam.example.net/x/\"><meta http-equiv=\"refresh\" content=\"0;url=go.html\">"_s
            << QStringList{u"meta http://spam.example.net/x/go.html"_s};
}

void TestPageSigns::redirects()
{
    QFETCH(QString, page);
    QFETCH(QStringList, redirects);
    const PageSigns signs = readPageSigns(page, PageUrl, Words);
    QCOMPARE(redirectsOf(signs), redirects);
    // redirectCount agrees with the list here because these pages stay under the list's bound.
    QCOMPARE(signs.redirectCount, redirects.size());
}

void TestPageSigns::scriptHosts_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("hosts");

    // Hosts come out in lower case, sorted and each once, from other sites only; a relative src or
    // one on a subdomain of the site is left out.
    QTest::newRow("other sites only, sorted, unique, lower case")
            << u"<script src=\"http://cdn.other.net/a.js\"></script><script src=\"/js/own.js\"></script>"
               "<script src=\"//static.myshop.com.cn/x.js\"></script><SCRIPT SRC=\"https://Hm.Baidu.com/hm.js?x\"></SCRIPT>"
               "<script src=\"http://cdn.other.net/b.js\"></script>"_s
            << QStringList{u"cdn.other.net"_s, u"hm.baidu.com"_s};
    // Script tags written by document.write or writeln from script strings count too, including
    // escaped closing slashes and a closing tag split across joined strings.
    QTest::newRow("written by a script")
            << u"<script>document.write('<script src=\"http://spam.example.net/tj.js\"><\\/script>');"
               "document.writeln(\"<script type=text/javascript src=\\\"https://t.example.org/x.js\\\"></scr\"+\"ipt>\");</script>"_s
            << QStringList{u"spam.example.net"_s, u"t.example.org"_s};
    // A non-ASCII host name is reported in its ASCII-compatible form.
    QTest::newRow("Chinese host in ASCII form")
            << u"<script src=\"http://统计.中国/a.js\"></script>"_s << QStringList{u"xn--lo0a64x.xn--fiqs8s"_s};
    QTest::newRow("relative, under an off-site base")
            << u"<base href=\"http://CDN.example.net/x/\"><script src=\"a.js\"></script>"_s
            << QStringList{u"cdn.example.net"_s};
    // A percent-encoded host is decoded first and gives the same ASCII form as the row before.
    QTest::newRow("percent-encoded host")
            << u"<script src=\"http://%E7%BB%9F%E8%AE%A1.%E4%B8%AD%E5%9B%BD/a.js\"></script>"_s
            << QStringList{u"xn--lo0a64x.xn--fiqs8s"_s};
    // Inline scripts, data: addresses and commented-out tags give no host.
    QTest::newRow("inline script, data address, in a comment")
            << u"<script>var a = 1;</script><script src=\"data:text/javascript,1\"></script>"
               "<!-- <script src=\"http://old.example.net/a.js\"></script> -->"_s
            << QStringList();
}

void TestPageSigns::scriptHosts()
{
    QFETCH(QString, page);
    QFETCH(QStringList, hosts);
    const PageSigns signs = readPageSigns(page, PageUrl, Words);
    QCOMPARE(signs.scriptHosts, hosts);
    // Nothing is left out while the hosts stay under the list's bound.
    QCOMPARE(signs.scriptHostsLeftOut, 0);
}

void TestPageSigns::spamLinks_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("links"); // url | text | word | hiding

    const QStringList none;
    // An off-site link whose text holds a watch word is reported, with whitespace in the text,
    // newline included, collapsed to single spaces.
    QTest::newRow("watch word in the text of an off-site link")
            << u"<p><a href=\"http://spam.example.net/\" title=\"x\">澳门 博彩\n网</a> <a href=\"http://ok.example.net/\">shoes</a></p>"_s
            << QStringList{u"http://spam.example.net/ | 澳门 博彩 网 | 博彩 | -"_s};
    // Entities in link text are decoded before matching, so the word is both found and shown
    // decoded.
    QTest::newRow("watch word written in entities")
            << u"<a href='http://spam.example.net/'>&#20845;&#x5408;&#24425;</a>"_s
            << QStringList{u"http://spam.example.net/ | 六合彩 | 六合彩 | -"_s};
    // An unquoted href is read, full-width text matches the ASCII word and is shown as written,
    // and the word column gives the word from the list.
    QTest::newRow("full-width watch word, bare attribute")
            << u"<a href=http://spam.example.net/x>ＣＡＳＩＮＯ</a>"_s
            << QStringList{u"http://spam.example.net/x | ＣＡＳＩＮＯ | casino | -"_s};
    // An image's alt inside the link counts as the link's text.
    QTest::newRow("watch word in an image's alt")
            << u"<a href=\"http://spam.example.net/\"><img src=\"b.gif\" alt=\"casino\"></a>"_s
            << QStringList{u"http://spam.example.net/ | casino | casino | -"_s};
    // Links on the site are skipped even when they hold a watch word.
    QTest::newRow("watch word on a link within the site")
            << u"<a href=\"/lottery\">六合彩 results</a><a href=\"http://m.myshop.com.cn/\">casino</a>"_s << none;

    // Off-site links inside hidden markup are reported without a word, and the hiding column gives
    // the declaration in lower case with spaces and !important dropped.
    QTest::newRow("display:none") << u"<div style=\"display:none\"><a href=\"http://friend.example.net/\">friend</a></div>"_s
                                  << QStringList{u"http://friend.example.net/ | friend | - | display:none"_s};
    QTest::newRow("upper case, spaces, !important")
            << u"<DIV STYLE=\"COLOR:red; DISPLAY : None !important\"><A HREF=\"HTTP://FRIEND.EXAMPLE.NET/\">F</A></DIV>"_s
            << QStringList{u"http://friend.example.net/ | F | - | display:none"_s};
    QTest::newRow("visibility:hidden, deep inside")
            << u"<div style=\"visibility:hidden\"><ul><li><span><a href=\"http://friend.example.net/\">f</a></span></li></ul></div>"_s
            << QStringList{u"http://friend.example.net/ | f | - | visibility:hidden"_s};
    // A font size of zero hides, and the hiding shows the value with its unit as written.
    QTest::newRow("font-size:0") << u"<span style=\"font-size:0px\"><a href=\"http://friend.example.net/\">f</a></span>"_s
                                 << QStringList{u"http://friend.example.net/ | f | - | font-size:0px"_s};
    // height:0 hides only together with overflow:hidden, and both are reported joined by a
    // semicolon; the next row shows height:0 alone does not count.
    QTest::newRow("height 0, overflow hidden")
            << u"<div style=\"height:0;overflow:hidden\"><a href=\"http://friend.example.net/\">f</a></div>"_s
            << QStringList{u"http://friend.example.net/ | f | - | height:0;overflow:hidden"_s};
    QTest::newRow("height 0 alone shows its overflow")
            << u"<div style=\"height:0\"><a href=\"http://friend.example.net/\">f</a></div>"_s << none;
    // A large negative left or text-indent hides, and only that declaration is reported, not the
    // whole style.
    QTest::newRow("far to the left")
            << u"<div style=\"position:absolute;left:-9999px;top:10px\"><a href=\"http://friend.example.net/\">f</a></div>"_s
            << QStringList{u"http://friend.example.net/ | f | - | left:-9999px"_s};
    QTest::newRow("text-indent in em")
            << u"<p style=\"text-indent:-100em\"><a href=\"http://friend.example.net/\">f</a></p>"_s
            << QStringList{u"http://friend.example.net/ | f | - | text-indent:-100em"_s};
    // A negative margin paired with left:50% to centre a layout is not taken as hiding.
    QTest::newRow("a layout centred by a negative margin")
            << u"<div style=\"position:absolute;left:50%;margin-left:-480px\"><a href=\"http://friend.example.net/\">f</a></div>"_s
            << none;
    // The hidden attribute hides by itself, and the next row shows a link's own style counts as
    // well as its ancestors'.
    QTest::newRow("hidden attribute") << u"<section hidden><a href=\"http://friend.example.net/\">f</a></section>"_s
                                      << QStringList{u"http://friend.example.net/ | f | - | hidden"_s};
    QTest::newRow("the link's own style")
            << u"<a style=\"display: none\" href=\"https://friend.example.net/\">f</a>"_s
            << QStringList{u"https://friend.example.net/ | f | - | display:none"_s};
    // Entities in style values are decoded, so &#58; reads as a colon.
    QTest::newRow("style in entities")
            << u"<div style=\"display&#58;none\"><a href=\"http://friend.example.net/\">f</a></div>"_s
            << QStringList{u"http://friend.example.net/ | f | - | display:none"_s};
    // Hidden links on the site, or with a javascript: href, are not reported.
    QTest::newRow("hidden link within the site")
            << u"<div style=\"display:none\"><a href=\"/about\">a</a><a href=\"https://www.myshop.com.cn/b\">b</a></div>"_s
            << none;
    QTest::newRow("hidden script link") << u"<div style=\"display:none\"><a href=\"javascript:void(0)\">a</a></div>"_s
                                        << none;
    // Hiding ends when the hidden element closes, so a link after it is plain.
    QTest::newRow("link after the hidden block")
            << u"<div style=\"display:none\"><div>menu</div></div><a href=\"http://friend.example.net/\">f</a>"_s << none;
    // End tags with no matching open element are dropped, so the div stays open and still hides
    // the link.
    QTest::newRow("end tags of no open element are ignored")
            << u"<DIV style=\"display:none\"></section></p></span><a href=\"http://friend.example.net/\">f</a></div>"_s
            << QStringList{u"http://friend.example.net/ | f | - | display:none"_s};
    // An open p is closed by a block element such as div, so its hiding does not reach the link
    // inside that div.
    QTest::newRow("unclosed hidden paragraph ends at a block")
            << u"<p style=\"display:none\">x<div><a href=\"http://friend.example.net/\">f</a></div>"_s << none;
    // Closing the div also closes the b left open inside it, so the second link is shown again.
    QTest::newRow("hidden, inside an unclosed inline element")
            << u"<div style=\"display:none\"><b><a href=\"http://friend.example.net/\">f</a></div><a href=\"http://ok.example.net/\">ok</a>"_s
            << QStringList{u"http://friend.example.net/ | f | - | display:none"_s};
    QTest::newRow("hidden and holding a word")
            << u"<div style=\"display:none\"><a href=\"http://spam.example.net/\">casino</a></div>"_s
            << QStringList{u"http://spam.example.net/ | casino | casino | display:none"_s};
    QTest::newRow("relative link under an off-site base")
            << u"<base href=\"http://spam.example.net/x/\"><div style=\"display:none\"><a href=\"p.html\">p</a></div>"_s
            << QStringList{u"http://spam.example.net/x/p.html | p | - | display:none"_s};
    // Tags inside script text, comments and textarea are not read as markup.
    QTest::newRow("markup inside a script or a comment")
            << u"<script>var s = \"<div style='display:none'><a href='http://a.example.net/'>casino</a></div>\";</script>"
               "<!-- <a href=\"http://b.example.net/\">casino</a> --><textarea><a href=\"http://c.example.net/\">casino</a></textarea>"_s
            << none;
    // Only inline style attributes are read, and a declaration inside a CSS comment does not
    // count.
    QTest::newRow("a hidden style that ends in a comment")
            << u"<style>div{display:none}</style><div style=\"color:red /* display:none */\"><a href=\"http://friend.example.net/\">f</a></div>"_s
            << none;
    // Link text joins across inline tags, and a new a start tag ends the link before it, so each
    // link keeps its own text.
    QTest::newRow("link text split by tags, cut by a new link")
            << u"<a href=\"http://spam.example.net/1\">cas<b>ino</b><a href=\"http://spam.example.net/2\">六合<i></i>彩</a>"_s
            << QStringList{u"http://spam.example.net/1 | casino | casino | -"_s,
                           u"http://spam.example.net/2 | 六合彩 | 六合彩 | -"_s};
    // href is trimmed, its tab removed and its backslashes read as slashes before it is resolved.
    QTest::newRow("href with a tab and a backslash")
            << u"<a href=\" http:\\\\spam.exa\tmple.net\\x \">casino</a>"_s
            << QStringList{u"http://spam.example.net/x | casino | casino | -"_s};
}

void TestPageSigns::spamLinks()
{
    QFETCH(QString, page);
    QFETCH(QStringList, links);
    const PageSigns signs = readPageSigns(page, PageUrl, Words);
    QCOMPARE(spamLinksOf(signs), links);
    QCOMPARE(signs.spamLinkCount, links.size());
}

void TestPageSigns::evidenceIsShort()
{
    // Text and path of 300 characters each are longer than the evidence limits.
    const QString longText = QString(300, u'x');
    const QString longPath = QString(300, u'p');
    const QString page =
            u"<script>\n  if (spider) {   window.location.href   =   \"http://spam.example.net/\"; }</script>"
            "<meta http-equiv=\"refresh\"\n content=\"0;url=http://spam.example.net/\">"
            "<a href=\"http://spam.example.net/"_s + longPath + u"\">casino "_s + longText + u"</a>"_s;
    const PageSigns signs = readPageSigns(page, PageUrl, Words);
    // An excerpt keeps only the redirect statement or tag, with runs of whitespace collapsed to
    // single spaces, not the script around it.
    QCOMPARE(signs.redirects.size(), 2);
    QCOMPARE(signs.redirects[0].excerpt, u"window.location.href = \"http://spam.example.net/\""_s);
    QCOMPARE(signs.redirects[1].excerpt,
             u"<meta http-equiv=\"refresh\" content=\"0;url=http://spam.example.net/\">"_s);
    QCOMPARE(signs.spamLinks.size(), 1);
    // Link text is cut to 80 characters and the URL to 200, each count including the closing
    // ellipsis.
    QCOMPARE(signs.spamLinks[0].text.size(), 80);
    QVERIFY(signs.spamLinks[0].text.startsWith(u"casino xxx"_s));
    QVERIFY(signs.spamLinks[0].text.endsWith(u"x…"_s));
    QCOMPARE(signs.spamLinks[0].url.size(), 200);
    QVERIFY(signs.spamLinks[0].url.startsWith(u"http://spam.example.net/ppp"_s));
    QVERIFY(signs.spamLinks[0].url.endsWith(u"p…"_s));
}

void TestPageSigns::listsAreBoundedCountsAreNot()
{
    QString page;
    // 1000 hidden links, 100 script hosts and 20 script redirects: the lists keep the first 8, 32
    // and 4, while the counts and scriptHostsLeftOut, 100 - 32 = 68, account for all the rest.
    for (int i = 0; i < 1000; ++i)
        page += u"<div style=\"display:none\"><a href=\"http://s%1.example.net/\">x</a></div>"_s.arg(i);
    for (int i = 0; i < 100; ++i)
        page += u"<script src=\"http://h%1.example.org/a.js\"></script>"_s.arg(i, 3, 10, QChar(u'0'));
    for (int i = 0; i < 20; ++i)
        page += u"<script>location='http://r%1.example.net/'</script>"_s.arg(i);
    const PageSigns signs = readPageSigns(page, PageUrl, Words);
    QCOMPARE(signs.spamLinkCount, 1000);
    QCOMPARE(signs.spamLinks.size(), 8);
    QCOMPARE(signs.spamLinks.back().url, u"http://s7.example.net/"_s);
    QCOMPARE(signs.scriptHosts.size(), 32);
    QCOMPARE(signs.scriptHosts.front(), u"h000.example.org"_s);
    QCOMPARE(signs.scriptHosts.back(), u"h031.example.org"_s);
    QCOMPARE(signs.scriptHostsLeftOut, 68);
    QCOMPARE(signs.redirectCount, 20);
    QCOMPARE(signs.redirects.size(), 4);
}

void TestPageSigns::deepNestingAndUnclosedMarkup()
{
    // Deeper than the elements followed: the hidden block still ends where
    // it is closed.
    QString deep = u"<div style=\"display:none\">"_s;
    for (int i = 0; i < 5000; ++i)
        deep += u"<span>"_s;
    deep += u"<a href=\"http://hidden.example.net/\">h</a>"_s;
    for (int i = 0; i < 5000; ++i)
        deep += u"</span>"_s;
    deep += u"</div><a href=\"http://shown.example.net/\">s</a>"_s;
    PageSigns signs = readPageSigns(deep, PageUrl, Words);
    // The link shown after </div> must not take on the hiding.
    QCOMPARE(spamLinksOf(signs), QStringList{u"http://hidden.example.net/ | h | - | display:none"_s});

    // A page cut in the middle of a tag, a quote, a comment or a script:
    // as in a browser, a tag that never ends is no tag.
    const std::pair<QString, qsizetype> cutPages[] = {
        {u"<div style=\"display:none\"><a href=\"http://x.example.net/"_s, 0},
        {u"<div style=\"display:none\"><a href=http://x.example.net/"_s, 0},
        {u"<a href='http://x.example.net/'>casino"_s, 1},
        {u"<!-- <a href=\"http://x.example.net/\">casino</a>"_s, 0},
        {u"<script>location.href = \"http://x.example.net/"_s, 0},
        {u"<"_s, 0}, {u"<a"_s, 0}, {u"</"_s, 0}, {u"<!--"_s, 0},
    };
    // No cut page may give a redirect, and only the link whose start tag closed before the cut
    // counts, its text running to the end of the page.
    for (const auto &[cutPage, links] : cutPages) {
        signs = readPageSigns(cutPage, PageUrl, Words);
        QCOMPARE(signs.redirectCount, 0);
        QCOMPARE(signs.spamLinkCount, links);
    }
}

void TestPageSigns::wordMatcher_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("found");

    // A word matches without regard to case or width, and the word returned is the one from the
    // list.
    QTest::newRow("case ignored") << QStringList{u"Casino"_s} << u"Best CASINO online"_s << u"Casino"_s;
    QTest::newRow("full-width letters") << QStringList{u"casino"_s} << u"ｃａｓｉｎｏ"_s << u"casino"_s;
    // Where words overlap, the one starting earliest in the text wins, whatever the list order: 博彩
    // begins one character before 彩.
    QTest::newRow("the first place wins") << QStringList{u"彩"_s, u"博彩"_s} << u"澳门博彩"_s << u"博彩"_s;
    // Words sharing a prefix are each tried, so betway still matches though bet365 stops at its
    // fourth character.
    QTest::newRow("words sharing a first letter") << QStringList{u"bet365"_s, u"betway"_s} << u"try betway"_s
                                                  << u"betway"_s;
    QTest::newRow("at the very end") << QStringList{u"porn"_s} << u"xporn"_s << u"porn"_s;
    // A word cut at the end, a word split by a space, no words or an empty word all find nothing;
    // an empty word is dropped instead of matching everywhere.
    QTest::newRow("cut at the end") << QStringList{u"casino"_s} << u"casin"_s << QString();
    QTest::newRow("split by a space") << QStringList{u"casino"_s} << u"cas ino"_s << QString();
    QTest::newRow("no words") << QStringList() << u"casino"_s << QString();
    QTest::newRow("empty word left out") << QStringList{QString()} << u"casino"_s << QString();
}

void TestPageSigns::wordMatcher()
{
    QFETCH(QStringList, words);
    QFETCH(QString, text);
    QFETCH(QString, found);
    QCOMPARE(WordMatcher(words).find(text), found);
}

void TestPageSigns::characterReferences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    // Decimal and hexadecimal references with either case of x decode, and a missing semicolon
    // still ends the number.
    QTest::newRow("decimal and hexadecimal") << u"&#21338;&#x5F69;&#X5f69;"_s << u"博彩彩"_s;
    QTest::newRow("without semicolon") << u"&#21338x"_s << u"博x"_s;
    QTest::newRow("named") << u"a&amp;b&LT;&gt;&quot;&apos;&nbsp;c"_s << u"a&b<>\"' c"_s;
    // Decoding makes one pass, so &amp;lt; gives &lt; and not <.
    QTest::newRow("decoded once") << u"&amp;lt;"_s << u"&lt;"_s;
    // Unknown names and references without digits stay as written.
    QTest::newRow("unknown names stay") << u"&copy; & &; &#; &#x;"_s << u"&copy; & &; &#; &#x;"_s;
    // Zero, a surrogate, a value past U+10FFFF and an overflowing number each become U+FFFD.
    QTest::newRow("outside Unicode") << u"&#0;&#xD800;&#x110000;&#99999999999;"_s << u"\uFFFD\uFFFD\uFFFD\uFFFD"_s;
    // Values above U+FFFF come out as a surrogate pair in the QString.
    QTest::newRow("past the 16-bit plane") << u"&#128512;"_s << u"\U0001F600"_s;
}

void TestPageSigns::characterReferences()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(decodeCharacterReferences(text), decoded);
}

QTEST_GUILESS_MAIN(TestPageSigns)
#include "test_pagesigns.moc"
