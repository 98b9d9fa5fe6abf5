/*
 * Data-driven Qt tests for the page analysis. Each analysePage row is fed to mirelo::analysePage,
 * and the title, keywords and description it returns are compared with expected strings, where
 * NotFoundText marks a value that was not found. The expected values keep the spaces, and any
 * other attribute's text, that the analysis leaves in after it takes the tag's own words, quotes
 * and equals signs out of the lower-cased page. lowerCasing checks lowerCased against fixed rows
 * and then against QChar::toLower over every code point. The get_all tests hand in a lambda as the
 * PageFetch, so each one runs without a network.
 */
#include "analysis.h"
#include "pagetext.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;

class TestAnalysis final : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs each private slot as a test function, and a slot named X_data supplies the rows
    // for X.
    void analysePage_data();
    void analysePage();
    void lowerCasing_data();
    void lowerCasing();
    void lowerCasingAgreesWithQCharElsewhere();
    void getAllFetchesOnceWithTheAddress();
    void getAllReportsAFailedFetch();
};

void TestAnalysis::analysePage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("description");

    // Copied once so that every row expecting no value compares against the same text.
    const QString none = NotFoundText;

    QTest::newRow("ordinary upper-case page")
            << u"<HTML><HEAD><TITLE>My Shop</TITLE><META NAME=\"Keywords\" CONTENT=\"Shoes, Bags\">"
               "<META NAME=\"Description\" CONTENT=\"Cheap shoes and bags\"></HEAD>"_s
            << u"my shop"_s << u"  shoes, bags"_s << u"  cheap shoes and bags"_s;
    QTest::newRow("no title")
            << u"<html><head><meta name=\"keywords\" content=\"a,b\"></head><body>hello</body></html>"_s
            << none << u"  a,b"_s << none;
    // With content written first, the spaces land on both sides of the value instead of in front
    // of it, as the expected " a,b " shows.
    QTest::newRow("content before name")
            << u"<meta content=\"a,b\" name=\"keywords\">"_s << none << u" a,b "_s << none;
    QTest::newRow("another attribute stays")
            << u"<meta name=\"keywords\" lang=\"en\" content=\"a\">"_s << none << u"  langen a"_s << none;

    QTest::newRow("empty page") << QString() << none << none << none;
    QTest::newRow("spaces only") << u"     "_s << none << none << none;
    QTest::newRow("line breaks only") << u"\r\n\r\n"_s << none << none << none;

    // The first piece after a "meta" that holds the word anywhere gives the keywords value, cut at
    // its first >. Here the word sits in the title text, so the charset tag's piece becomes the
    // keywords and the real keywords tag is never read.
    QTest::newRow("keywords in the title text")
            << u"<meta charset=\"utf-8\"><title>Best keywords tool</title><meta name=\"keywords\" content=\"seo\">"_s
            << u"best keywords tool"_s << u" charsetutf-8"_s << none;
    // The description tag's piece holds the word keywords, so it is taken for the keywords value.
    // A piece that has already been taken is not read again for the description, which is left not
    // found.
    QTest::newRow("description tag holding the word keywords")
            << u"<meta name=\"description\" content=\"keywords research\"><meta name=\"keywords\" content=\"k\">"_s
            << none << u" description  research"_s << none;
    // The first tag leaves only spaces once its words are removed. Only-spaces counts as not
    // found, yet it still ends the search, so the second tag is never tried.
    QTest::newRow("spaces-only keywords block a later tag")
            << u"<meta name=\"keywords\" content=\"\"><meta name=\"keywords\" content=\"second\">"_s
            << none << none << none;
    // Here "<metakeywords>" leaves an empty value rather than spaces, and unlike the previous row
    // the search goes on to the later tag.
    QTest::newRow("empty keywords let a later tag try")
            << u"<metakeywords><meta name=\"keywords\" content=\"k\">"_s << none << u"  k"_s << none;
    QTest::newRow("description tag before keywords tag")
            << u"<meta name=\"description\" content=\"d\"><p>x</p><meta name=\"keywords\" content=\"k\">"_s
            << none << u"  k"_s << u"  d"_s;
    QTest::newRow("piece taken for keywords is not read for description")
            << u"<meta name=\"keywords\" content=\"k\" description=\"x\"><meta name=\"description\" content=\"d\">"_s
            << none << u"  k descriptionx"_s << u"  d"_s;

    // The walk goes on past a piece that gave one value: the next piece
    // starts at the next "meta", however far down the page it is.
    QTest::newRow("keywords in the text after the description tag")
            << u"<meta name=\"description\" content=\"d\"><p>Our keywords</p><p>more text</p>"
               "<meta name=\"description\" content=\"second\">"_s
            << none << u" description d"_s << u"  second"_s;
    // A piece runs from one "meta" to the next, so without a > the stray words x y z stay in the
    // keywords value.
    QTest::newRow("value without > runs to the next meta")
            << u"<meta name=\"keywords\" content=\"k\" x y z<meta name=\"description\" content=\"d\">"_s
            << none << u"  k x y z"_s << u"  d"_s;

    // The first "title" in the page is the attribute value. The text after it, up to the next <,
    // is empty once the > is skipped, so the title is reported as not found and the real title is
    // not read.
    QTest::newRow("title first inside an attribute")
            << u"<meta name=\"title\" content=\"x\"><title>Real</title>"_s << none << none << none;
    // The word is found inside "subtitle" and no > comes before the next <. The expected value is
    // the text from the end of the word up to that <.
    QTest::newRow("no > after the title word") << u"x subtitle: abc <b>y</b>"_s << u": abc "_s << none << none;
    QTest::newRow("two titles") << u"<title>A</title><title>B</title>"_s << u"a"_s << none << none;
    // A title made only of spaces counts as not found.
    QTest::newRow("title of spaces") << u"<TITLE>  </TITLE>"_s << none << none << none;
    // Only spaces count as blank, so a tab comes back as the title.
    QTest::newRow("title of a tab is not blank") << u"<title>\t</title>"_s << u"\t"_s << none << none;

    // The trailing space in the expected value is the one before "/>", left behind after the slash
    // is removed.
    QTest::newRow("slashes and apostrophe removed from the value")
            << u"<meta name=\"description\" content=\"It's 2009/10/01\" />"_s << none << none
            << u"  its 20091001 "_s;
    QTest::newRow("> inside the value cuts it")
            << u"<meta name=\"description\" content=\"a>b\">"_s << none << none << u"  a"_s;
    // Taking out the inner "name" joins the letters into a new "name", which is not searched for
    // again. The single pass leaves "name" in the value.
    QTest::newRow("removal does not search joined text again")
            << u"<meta name=\"keywords\" content=\"nnameame\">"_s << none << u"  name"_s << none;
    // With no "meta" the whole page is one piece, so it matches the keywords search. The text
    // before its first >, "<title", comes back as "title".
    QTest::newRow("page without meta is one piece")
            << u"<title>keywords</title>"_s << u"keywords"_s << u"title"_s << none;

    // Lower-casing reaches beyond ASCII, including U+0130 to plain i and a supplementary letter.
    // CJK text passes through unchanged.
    QTest::newRow("letters beyond A to Z")
            << u"<title>ÄÖÜ Straße İ \U00010400 新闻 NEWS</title>"_s
            << u"äöü straße i \U00010428 新闻 news"_s << none << none;

    // U+0130 lower-cases to a plain "i", so markup written with it is found.
    QTest::newRow("dotted capital I in the title tag")
            << u"<HTML><HEAD><TİTLE>Shop</TİTLE><Meta Name=\"Keywords\" Content=\"A\"></HEAD>"_s
            << u"shop"_s << u"  a"_s << none;
    QTest::newRow("dotted capital I in values")
            << u"<TiTlE>İZMİR</tItLe><META NAME=\"KEYWORDS\" CONTENT=\"İSTANBUL\">"
               "<META NAME=\"DESCRIPTION\" CONTENT=\"İİ\">"_s
            << u"izmir"_s << u"  istanbul"_s << u"  ii"_s;
    QTest::newRow("dotted capital I in the description attribute")
            << u"<META NAME=\"DESCRİPTİON\" CONTENT=\"Büyük\"><META NAME=\"KEYWORDS\" CONTENT=\"x\">"_s
            << none << u"  x"_s << u"  büyük"_s;

    // More pieces than a 16-bit counter reaches.
    const QString manyMetas = u"<meta>"_s.repeated(40000);
    // The keywords tag is the 40001st piece, so any counter of pieces must get past 65535 for the
    // value to be found.
    QTest::newRow("keywords after 40000 meta tags")
            << QString(manyMetas + u"<meta name=\"keywords\" content=\"late\">"_s) << none
            << u"  late"_s << none;
    QTest::newRow("description before and keywords after 40000 meta tags")
            << QString(u"<meta name=\"description\" content=\"d\">"_s + manyMetas
                       + u"<meta name=\"keywords\" content=\"k\">"_s)
            << none << u"  k"_s << u"  d"_s;
}

void TestAnalysis::analysePage()
{
    QFETCH(QString, page);

    // The struct returned holds the three strings each row checks.
    const PageInfo info = mirelo::analysePage(page);

    QTEST(info.title, "title");
    QTEST(info.keywords, "keywords");
    QTEST(info.description, "description");
}

void TestAnalysis::lowerCasing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lower");

    QTest::newRow("ASCII, digits, CJK") << u"AbC-09 新闻 <TITLE>"_s << u"abc-09 新闻 <title>"_s;
    QTest::newRow("dotted capital I gives plain i") << u"AİBİ"_s << u"aibi"_s;
    // Simple one-to-one mappings are used: the Kelvin sign becomes k and the ohm sign becomes
    // omega.
    QTest::newRow("Kelvin and ohm signs") << u"\u212A \u2126"_s << u"k \u03C9"_s;
    QTest::newRow("capital sharp s") << u"\u1E9E"_s << u"ß"_s;
    // No context is looked at, so a final capital sigma also becomes the medial form.
    QTest::newRow("sigma is not told final") << u"ΟΔΟΣ"_s << u"οδοσ"_s;
    QTest::newRow("title-case digraph") << u"\u01C5"_s << u"\u01C6"_s;
    QTest::newRow("Georgian Mtavruli") << u"\u1C90"_s << u"\u10D0"_s;
    QTest::newRow("supplementary pairs") << u"\U00010400\U0001E900"_s << u"\U00010428\U0001E922"_s;
    // An unpaired surrogate is copied as it is, while the letters around it are still lowered.
    QTest::newRow("lone surrogates stay")
            << u"A\xD800 B \xDC00 \U00010400\xD801"_s << u"a\xD800 b \xDC00 \U00010428\xD801"_s;
    // A low surrogate followed by a high one is not read as a pair. Both are kept, and the next
    // letter is still lowered.
    QTest::newRow("low before high is no pair") << u"\xDC00\xD800" u"A"_s << u"\xDC00\xD800" u"a"_s;
    QTest::newRow("empty") << QString() << QString();
    // Long runs go a block of 16 units at a time; a pair may cross a block's end.
    QTest::newRow("pair across a block's end")
            << u"ABCDEFGHIJKLMNO\U00010400PQRSTUVWXYZ@[`{"_s << u"abcdefghijklmno\U00010428pqrstuvwxyz@[`{"_s;
    // A block holding one non-ASCII letter still gets its ASCII letters lowered as well.
    QTest::newRow("one letter beyond ASCII in a block")
            << u"<META NAME=\"KEYWORDS\" CONTENT=\"ÄBC\"> <TITLE>"_s
            << u"<meta name=\"keywords\" content=\"äbc\"> <title>"_s;
}

void TestAnalysis::lowerCasing()
{
    QFETCH(QString, text);
    QTEST(lowerCased(text), "lower");
}

// Qt's own one-to-one mapping agrees on every code point but U+0130, which
// QChar::toLower leaves alone because its full mapping has two characters.
void TestAnalysis::lowerCasingAgreesWithQCharElsewhere()
{
    QString text;
    QString expected;
    // Builds one string holding every code point except the surrogates and U+0130. The expected
    // string is built from QChar::toLower, so any mapping that changes a character's length in
    // UTF-16 units shows up in the size check.
    for (char32_t c = 0; c <= QChar::LastValidCodePoint; ++c) {
        if (QChar::isSurrogate(c) || c == 0x130)
            continue;
        text.append(QChar::fromUcs4(c));
        expected.append(QChar::fromUcs4(QChar::toLower(c)));
    }

    const QString actual = lowerCased(text);

    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Stops at the first unit that differs and reports its index and both values in hex.
        if (actual[i] != expected[i])
            QFAIL(qPrintable(u"first difference at %1: U+%2 instead of U+%3"_s.arg(
                    QString::number(i), QString::number(actual[i].unicode(), 16),
                    QString::number(expected[i].unicode(), 16))));
    }
}

void TestAnalysis::getAllFetchesOnceWithTheAddress()
{
    QStringList asked;
    // Records every address the fetch is asked for and returns a fixed upper-case page, so the
    // test can see both what get_all sends and how it analyses the reply.
    const PageFetch fetch = [&asked](const QString &url) -> std::optional<QString> {
        asked.append(url);
        return u"<TITLE>Home</TITLE>"_s;
    };

    const PageInfo info = get_all(u"http://Example.com/ A"_s, fetch);

    // The address reaches the fetch exactly once and unchanged, with its capital letter and space
    // kept.
    QCOMPARE(asked, QStringList{u"http://Example.com/ A"_s});
    QCOMPARE(info, (PageInfo{u"home"_s, NotFoundText, NotFoundText}));
}

void TestAnalysis::getAllReportsAFailedFetch()
{
    // An empty optional is how a fetch reports failure.
    const PageInfo info = get_all(u"http://example.com/"_s,
                                  [](const QString &) { return std::optional<QString>(); });

    // A failed fetch fills all three fields with FailedText.
    QCOMPARE(info, (PageInfo{FailedText, FailedText, FailedText}));
    // Also pins the exact text of FailedText.
    QCOMPARE(info.title, u"超时"_s);
}

// Runs the tests without creating an application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestAnalysis)
#include "test_analysis.moc"
