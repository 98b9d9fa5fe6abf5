/*
 * Qt tests for the charset code. They cover the declared-name rule (gEt_charset and
 * readCharsetDeclaration), the charset parameter of a Content-Type header, the mapping of encoding
 * labels to ICU converter names, decoding with BytesToBstr and TextDecoder, the prescan of a
 * page's first bytes, and startsWithDoubleByteCharacter. settleCharset brings these together for a
 * fetched body, and its rows set the order: a manual name beats the page and the header, a
 * resolvable name the page declares beats the header, a meta charset found by the prescan beats
 * the header, and a UTF-8 or GBK guess comes last. When nothing is declared the reported name is
 * gb2312, even if the bytes are decoded some other way.
 */
#include "charset.h"
#include "declarationscanner.h"
#include "textdecoder.h"

#include <QStringEncoder>
#include <QTest>

#include <unicode/ucnv.h>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// Builds test bytes from a hex literal.
QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// Concatenates parts in order, so a test page can mix ASCII markup with encoded bytes.
QByteArray join(std::initializer_list<QByteArray> parts)
{
    QByteArray all;
    for (const QByteArray &part : parts)
        all.append(part);
    return all;
}

// "中文镕" in GBK; the last character is outside GB2312.
const QByteArray GbkText = hex("d6d0cec4e946");
const QString ChineseText = u"中文镕"_s;
// The UTF-8 decoding rows expect these bytes to read as ChineseText.
const QByteArray Utf8Text = hex("e4b8ade69687e99595");
const QByteArray Big5Text = hex("a4a4a4e5"); // 中文

} // namespace

class TestCharset final : public QObject
{
    Q_OBJECT

private slots:
    // Each X_data slot supplies the rows that X runs.
    void gEt_charset_data();
    void gEt_charset();
    void contentTypeCharset_data();
    void contentTypeCharset();
    void resolveEncodingLabel_data();
    void resolveEncodingLabel();
    void everyEncodingOpensInIcu();
    void BytesToBstr_data();
    void BytesToBstr();
    void settleCharset_data();
    void settleCharset();
    void prescanCharset_data();
    void prescanCharset();
    void utf8InPieces_data();
    void utf8InPieces();
    void browsersReadingsInPieces_data();
    void browsersReadingsInPieces();
    void doubleByteFirstCharacter_data();
    void doubleByteFirstCharacter();
};

void TestCharset::gEt_charset_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("name");
    // Tells a page that declares a name apart from one that only gets the gb2312 default,
    // including when the declared name is itself gb2312.
    QTest::addColumn<bool>("declared");

    QTest::newRow("http-equiv gb2312")
            << u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head>"_s
            << u"gb2312"_s << true;
    QTest::newRow("upper case, slash after the quote")
            << u"<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\" /></HEAD>"_s
            << u"utf-8"_s << true;
    // The rule reads no name from a quoted meta charset and gives an empty name, yet still counts
    // the page as declared.
    QTest::newRow("meta charset in quotes")
            << u"<html><head><meta charset=\"utf-8\"></head>"_s << QString() << true;
    QTest::newRow("meta charset without quotes")
            << u"<head><meta charset=utf-8></head>"_s << u"utf-8"_s << true;
    QTest::newRow("spaces around the equals sign")
            << u"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset = gb2312\"></head>"_s
            << u"gb2312"_s << true;
    // With apostrophes the closing one stays in the name, and the row keeps that as the expected
    // result.
    QTest::newRow("apostrophes")
            << u"<head><meta http-equiv='Content-Type' content='text/html; charset=utf-8'></head>"_s
            << u"utf-8'"_s << true;
    QTest::newRow("no quotes, charset before http-equiv")
            << u"<head><meta content=text/html;charset=gbk http-equiv=content-type></head>"_s
            << u"gbk"_s << true;
    // The charset attribute on the script is met first and yields an empty name, so the meta tag's
    // gbk is not reported.
    QTest::newRow("script charset comes first")
            << u"<head><script src=\"a.js\" charset=\"utf-8\"></script>"
               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></head>"_s
            << QString() << true;
    QTest::newRow("charset followed by >") << u"<head><meta charset></head>"_s << QString() << true;

    // With no head element the name falls back to gb2312, and the page is not counted as declared.
    QTest::newRow("no head") << u"<html><body><p>hello</p></body></html>"_s << u"gb2312"_s << false;
    QTest::newRow("empty text") << QString() << u"gb2312"_s << false;
    QTest::newRow("head without charset")
            << u"<html><head><title>x</title></head>"_s << u"gb2312"_s << false;
    // Only a declaration inside the head is read.
    QTest::newRow("declaration after the head")
            << u"<head></head><meta charset=big5>"_s << u"gb2312"_s << false;
    // The row expects the word "header" inside the comment to move where the declaration is looked
    // for. The meta inside the real head is then missed, and the default comes back.
    QTest::newRow("header in a comment moves the window")
            << u"<!-- page header --><head><meta charset=utf-8></head>"_s << u"gb2312"_s << false;
    QTest::newRow("declared gb2312 counts as declared")
            << u"<head><meta charset=GB2312></head>"_s << u"gb2312"_s << true;
    // U+0130 lowers to i, so the name is read as iso-8859-9.
    QTest::newRow("dotted capital I in the name")
            << u"<HEAD><META CHARSET=İSO-8859-9></HEAD>"_s << u"iso-8859-9"_s << true;
    QTest::newRow("dotted capital I in a removed word")
            << u"<HEAD><META CONTENT=text/html;CHARSET=GBK HTTP-EQUİV=Content-Type></HEAD>"_s
            << u"gbk"_s << true;
}

void TestCharset::gEt_charset()
{
    QFETCH(QString, page);
    QFETCH(QString, name);
    QFETCH(bool, declared);

    // Both entry points must agree on the name.
    QCOMPARE(mirelo::gEt_charset(page), name);
    const CharsetDeclaration declaration = readCharsetDeclaration(page);
    QCOMPARE(declaration.name, name);
    QCOMPARE(declaration.declared, declared);

    // The same page as fetched: the declaration read while deciding.
    QStringEncoder gb18030("GB18030");
    QVERIFY(gb18030.isValid());
    // Every row page is encodable in GB18030, so the bytes carry the whole page. settleCharset,
    // run with no header and no manual name, must then report the same name the rule read from the
    // text.
    const QByteArray bytes = gb18030.encode(page);
    QCOMPARE(mirelo::settleCharset(bytes, "text/html", false, QString()).charset, name);
}

void TestCharset::contentTypeCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("charset");

    QTest::newRow("token") << "text/html; charset=utf-8"_ba << u"utf-8"_s;
    // The value comes back exactly as written, so the case of Big5 is kept.
    QTest::newRow("name in any case, no space") << "text/html;CHARSET=Big5"_ba << u"Big5"_s;
    QTest::newRow("spaces and tabs around semicolons")
            << "text/html \t;\t charset=gbk \t; q=1"_ba << u"gbk"_s;
    QTest::newRow("quoted") << "text/html; charset=\"utf-8\""_ba << u"utf-8"_s;
    // Inside quotes a semicolon belongs to the value and does not end the parameter.
    QTest::newRow("quoted, holding a semicolon") << "text/html; charset=\"utf-8;x\"; a=b"_ba << u"utf-8;x"_s;
    // The quoted semicolon in title must not start a new parameter, so the "charset=big5" inside
    // the quotes is not read.
    QTest::newRow("semicolon quoted in an earlier parameter")
            << "text/html; title=\"a;charset=big5\"; charset=utf-8"_ba << u"utf-8"_s;
    QTest::newRow("backslash escapes") << "text/html; charset=\"u\\tf-8\\\"\\\\\""_ba << u"utf-8\"\\"_s;
    QTest::newRow("escaped quote does not close")
            << "text/html; x=\"a\\\";charset=big5\"; charset=gbk"_ba << u"gbk"_s;
    QTest::newRow("first charset wins") << "text/html; charset=gbk; charset=utf-8"_ba << u"gbk"_s;
    QTest::newRow("empty parameters") << "text/html;; ;charset=utf-8;"_ba << u"utf-8"_s;
    // Only a parameter named exactly charset counts, not one whose name merely ends in it.
    QTest::newRow("longer name ending in charset")
            << "text/html; xcharset=big5; charset=gbk"_ba << u"gbk"_s;
    // Bytes above 0x7F are read as Latin-1, so 0xE9 comes back as é.
    QTest::newRow("byte above 0x7F in quotes") << "text/html; charset=\"\xE9\""_ba << u"é"_s;

    // Space on either side of the equals sign makes the charset parameter invalid, and the result
    // is empty.
    QTest::newRow("space before the equals sign") << "text/html; charset =utf-8"_ba << QString();
    QTest::newRow("space after the equals sign") << "text/html; charset= utf-8"_ba << QString();
    // An invalid charset parameter is skipped, and a later valid one is still used.
    QTest::newRow("broken charset passed over") << "text/html; charset =big5; charset=gbk"_ba << u"gbk"_s;
    QTest::newRow("quote left open") << "text/html; charset=\"utf-8"_ba << QString();
    // Text after the closing quote spoils the value, so it is dropped.
    QTest::newRow("text after the closing quote") << "text/html; charset=\"utf-8\"x"_ba << QString();
    QTest::newRow("control character in quotes") << "text/html; charset=\"utf\x01-8\""_ba << QString();
    QTest::newRow("empty value") << "text/html; charset=; a=b"_ba << QString();
    QTest::newRow("no parameters") << "text/html"_ba << QString();
    // A parameter counts only when a media type comes before it.
    QTest::newRow("no media type before it") << "charset=utf-8"_ba << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestCharset::contentTypeCharset()
{
    QFETCH(QByteArray, contentType);
    QTEST(mirelo::contentTypeCharset(contentType), "charset");
}

void TestCharset::resolveEncodingLabel_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("converter");

    // Every GBK-family label, gb2312 included, maps to the GB18030 converter, which reads a
    // superset of them.
    for (const char *label : {"gb2312", "GBK", "x-gbk", "cp936", "chinese", "csgb2312", "iso-ir-58",
                              "gb_2312-80", "gb18030"})
        QTest::newRow(label) << QString::fromLatin1(label) << "GB18030"_ba;
    // Latin-1 and ASCII labels map to windows-1252.
    for (const char *label : {"iso-8859-1", "LATIN1", "us-ascii", "ascii", "windows-1252"})
        QTest::newRow(label) << QString::fromLatin1(label) << "windows-1252"_ba;
    QTest::newRow("utf8") << u"utf8"_s << "UTF-8"_ba;
    // ASCII white space around a label is trimmed before it is looked up.
    QTest::newRow("white space around") << u" \tUTF-8\r\n"_s << "UTF-8"_ba;
    QTest::newRow("big5") << u"Big5"_s << "Big5-HKSCS"_ba;
    // Shift_JIS and EUC-KR map to Windows code-page converters, and Big5 maps to Big5-HKSCS.
    QTest::newRow("shift_jis") << u"shift_jis"_s << "windows-31j"_ba;
    QTest::newRow("euc-kr") << u"euc-kr"_s << "windows-949-2000"_ba;
    QTest::newRow("koi8-r") << u"koi8-r"_s << "KOI8-R"_ba;
    // A bare utf-16 label means little-endian.
    QTest::newRow("utf-16") << u"utf-16"_s << "UTF-16LE"_ba;

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("unknown") << u"nonsense"_s << QByteArray();
    // A label with a trailing apostrophe, as the rule can read one, does not resolve.
    QTest::newRow("trailing apostrophe") << u"utf-8'"_s << QByteArray();
    QTest::newRow("inner space") << u"utf 8"_s << QByteArray();
    // Only ASCII white space is trimmed, so a leading no-break space makes the label unknown.
    QTest::newRow("no-break space is not white space") << u"\u00A0utf-8"_s << QByteArray();
    // Case folding stops at ASCII, so the Kelvin sign does not match the k of koi8-r.
    QTest::newRow("Kelvin sign is not k") << u"\u212Aoi8-r"_s << QByteArray();
    // The replacement label has no converter and resolves to empty.
    QTest::newRow("replacement") << u"replacement"_s << QByteArray();
}

void TestCharset::resolveEncodingLabel()
{
    QFETCH(QString, label);
    QTEST(mirelo::resolveEncodingLabel(label), "converter");
}

// Every encoding of the standard, by its own name, must reach a converter
// that ICU really has, except ISO-8859-16, which the decoder reads from a
// table of its own, and the two that have none.
void TestCharset::everyEncodingOpensInIcu()
{
    const QStringList names = {
            u"utf-8"_s,        u"ibm866"_s,         u"iso-8859-2"_s,   u"iso-8859-3"_s,
            u"iso-8859-4"_s,   u"iso-8859-5"_s,     u"iso-8859-6"_s,   u"iso-8859-7"_s,
            u"iso-8859-8"_s,   u"iso-8859-8-i"_s,   u"iso-8859-10"_s,  u"iso-8859-13"_s,
            u"iso-8859-14"_s,  u"iso-8859-15"_s,    u"koi8-r"_s,       u"koi8-u"_s,
            u"macintosh"_s,    u"windows-874"_s,    u"windows-1250"_s, u"windows-1251"_s,
            u"windows-1252"_s, u"windows-1253"_s,   u"windows-1254"_s, u"windows-1255"_s,
            u"windows-1256"_s, u"windows-1257"_s,   u"windows-1258"_s, u"x-mac-cyrillic"_s,
            u"gbk"_s,          u"gb18030"_s,        u"big5"_s,         u"euc-jp"_s,
            u"iso-2022-jp"_s,  u"shift_jis"_s,      u"euc-kr"_s,       u"utf-16be"_s,
            u"utf-16le"_s,
    };
    // Each label must resolve to a non-empty name that ucnv_open accepts. The converter is closed
    // before the status is checked, so a failing QVERIFY, which returns at once, does not leave it
    // open.
    for (const QString &name : names) {
        const QByteArray converter = mirelo::resolveEncodingLabel(name);
        QVERIFY2(!converter.isEmpty(), qPrintable(name));
        UErrorCode status = U_ZERO_ERROR;
        UConverter *opened = ucnv_open(converter.constData(), &status);
        ucnv_close(opened);
        QVERIFY2(U_SUCCESS(status), qPrintable(name + u" -> "_s + QString::fromLatin1(converter)));
    }
    // ISO-8859-16 resolves to a name that TextDecoder reads itself, so it is checked with exists
    // rather than ICU.
    QCOMPARE(mirelo::resolveEncodingLabel(u"iso-8859-16"_s), "ISO-8859-16"_ba);
    QVERIFY(mirelo::TextDecoder::exists("ISO-8859-16"));
    for (const QString &name : {u"replacement"_s, u"x-user-defined"_s})
        QVERIFY2(mirelo::resolveEncodingLabel(name).isEmpty(), qPrintable(name));
}

void TestCharset::BytesToBstr_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // The name of the converter that was actually used, which the byte-order mark or sniffing can
    // make differ from the label.
    QTest::addColumn<QByteArray>("encoding");

    QTest::newRow("GBK bytes as gb2312") << GbkText << u"gb2312"_s << ChineseText << "GB18030"_ba;
    QTest::newRow("GBK bytes as GBK with spaces") << GbkText << u" GBK "_s << ChineseText << "GB18030"_ba;
    QTest::newRow("Big5") << Big5Text << u"big5"_s << u"中文"_s << "Big5-HKSCS"_ba;
    QTest::newRow("Shift_JIS") << hex("82a093fa967b") << u"Shift_JIS"_s << u"あ日本"_s << "windows-31j"_ba;
    QTest::newRow("EUC-JP") << hex("b0a1") << u"euc-jp"_s << u"亜"_s << "EUC-JP"_ba;
    QTest::newRow("EUC-KR") << hex("b0a1") << u"euc-kr"_s << u"가"_s << "windows-949-2000"_ba;
    QTest::newRow("KOI8-R") << hex("c1") << u"koi8-r"_s << u"а"_s << "KOI8-R"_ba;
    QTest::newRow("windows-1252 as iso-8859-1")
            << hex("804181") << u"iso-8859-1"_s << u"€A\u0081"_s << "windows-1252"_ba;
    QTest::newRow("UTF-8") << Utf8Text << u"utf-8"_s << ChineseText << "UTF-8"_ba;
    QTest::newRow("UTF-8 byte-order mark is stripped")
            << join({hex("efbbbf"), Utf8Text}) << u"utf-8"_s << ChineseText << "UTF-8"_ba;
    // A UTF-8 byte-order mark decides the encoding over the label and is not kept in the text.
    QTest::newRow("byte-order mark beats the label")
            << join({hex("efbbbf"), Utf8Text}) << u"gb2312"_s << ChineseText << "UTF-8"_ba;
    QTest::newRow("UTF-16LE byte-order mark") << hex("fffe2d4e") << u"utf-16le"_s << u"中"_s << "UTF-16LE"_ba;

    // When the label does not resolve the bytes are sniffed. Valid UTF-8 is read as UTF-8, and
    // other bytes fall back to GB18030, as the next rows show.
    QTest::newRow("unknown name, UTF-8 bytes") << Utf8Text << u"nonsense"_s << ChineseText << "UTF-8"_ba;
    QTest::newRow("empty name, GBK bytes") << GbkText << QString() << ChineseText << "GB18030"_ba;
    QTest::newRow("name with apostrophe, GBK bytes") << GbkText << u"utf-8'"_s << ChineseText << "GB18030"_ba;
    // A UTF-16BE byte-order mark is honoured even though the label has no converter.
    QTest::newRow("unknown name, UTF-16BE byte-order mark")
            << hex("feff4e2d") << u"x-user-defined"_s << u"中"_s << "UTF-16BE"_ba;
    // Empty bytes give empty text, but the GB18030 converter is still reported.
    QTest::newRow("empty bytes") << QByteArray() << u"gb2312"_s << QString() << "GB18030"_ba;

    // Each invalid byte becomes one U+FFFD, and decoding goes on after it.
    QTest::newRow("invalid UTF-8") << hex("41ff42") << u"utf-8"_s << u"A\uFFFDB"_s << "UTF-8"_ba;
    QTest::newRow("invalid GBK") << hex("41ff42") << u"gbk"_s << u"A\uFFFDB"_s << "GB18030"_ba;
    // Browsers read GBK's labels with 0x80 as the euro sign; a trail byte
    // 0x80 is part of its character.
    QTest::newRow("byte 0x80 in gb2312 is the euro sign")
            << hex("41804280") << u"gb2312"_s << u"A\u20ACB\u20AC"_s << "GB18030"_ba;
    // A single 0x80 under the gb18030 label is read as the euro sign too.
    QTest::newRow("byte 0x80 in gb18030 is the euro sign") << hex("80") << u"gb18030"_s << u"\u20AC"_s << "GB18030"_ba;
    // After a lead byte, 0x80 is read as a trail byte, so the pair forms one character and no euro
    // sign appears.
    QTest::newRow("0x80 as a trail byte") << hex("8180d6d0") << u"gbk"_s << u"\u4E90\u4E2D"_s << "GB18030"_ba;
    // A lead byte left alone at the end gives one U+FFFD.
    QTest::newRow("truncated GBK at the end") << hex("41d6") << u"gbk"_s << u"A\uFFFD"_s << "GB18030"_ba;
    // The expected text maps byte A1 to U+FF61 and byte A0 to U+FFFD.
    QTest::newRow("unmapped Shift_JIS") << hex("41a142a0") << u"sjis"_s << u"A\uFF61B\uFFFD"_s << "windows-31j"_ba;

    // Where ICU reads otherwise than browsers do.
    QTest::newRow("GBK A3 A0 is the ideographic space")
            << hex("41a3a042a3a0") << u"gbk"_s << u"A\u3000B\u3000"_s << "GB18030"_ba;
    // A3 A0 gives the ideographic space under the gb18030 label as well.
    QTest::newRow("gb18030 A3 A0 too") << hex("a3a0") << u"gb18030"_s << u"\u3000"_s << "GB18030"_ba;
    // The expected text maps 0x80 to U+0080 and reads the other high bytes through the decoder's
    // own table for this encoding.
    QTest::newRow("ISO-8859-16") << hex("41a4aabadefe80ff") << u"ISO-8859-16"_s << u"A€ȘșȚț\u0080ÿ"_s
                                 << "ISO-8859-16"_ba;
    // A lead byte that makes no character with the ASCII byte after it:
    // U+FFFD, and the ASCII byte kept.
    QTest::newRow("Shift_JIS lead before ASCII")
            << join({hex("938c8b9e2085"), "tokyo"_ba}) << u"shift_jis"_s << u"東京 \uFFFDtokyo"_s << "windows-31j"_ba;
    // A lead byte followed by a non-ASCII byte uses up both, leaving one U+FFFD and then A.
    QTest::newRow("Shift_JIS lead before a non-ASCII byte takes it")
            << hex("85a141") << u"shift_jis"_s << u"\uFFFDA"_s << "windows-31j"_ba;
    QTest::newRow("EUC-KR lead before ASCII") << hex("b0a1c65341") << u"euc-kr"_s << u"가\uFFFDSA"_s
                                              << "windows-949-2000"_ba;
    QTest::newRow("Big5 lead before ASCII") << hex("a4a485417a") << u"big5"_s << u"中\uFFFDAz"_s << "Big5-HKSCS"_ba;
}

void TestCharset::BytesToBstr()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);

    // The bytes are wrapped in PageBody before they are decoded against the label.
    const DecodedText decoded = mirelo::BytesToBstr(PageBody(bytes), name);

    QTEST(decoded.text, "text");
    QTEST(decoded.encoding, "encoding");
}

void TestCharset::settleCharset_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // Rows named manual set Check1 and give the name to use in Char. The expected charset is the
    // name as given, kept even when it is blank-padded or unknown.
    QTest::addColumn<bool>("Check1");
    QTest::addColumn<QString>("Char");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QByteArray>("encoding");

    const QByteArray declaresUtf8 = "<head><meta charset=utf-8></head>"_ba;
    const QString declaresUtf8Text = QString::fromLatin1(declaresUtf8);

    // A manual name made only of blanks falls back to gb2312.
    QTest::newRow("manual, blank name gives gb2312")
            << GbkText << QByteArray() << true << u"   "_s << ChineseText << u"gb2312"_s << "GB18030"_ba;
    QTest::newRow("manual, empty name gives gb2312")
            << GbkText << QByteArray() << true << QString() << ChineseText << u"gb2312"_s << "GB18030"_ba;
    // The reported name keeps its leading space, but the label still resolves once trimmed.
    QTest::newRow("manual, leading space still resolves")
            << Big5Text << QByteArray() << true << u" big5"_s << u"中文"_s << u" big5"_s << "Big5-HKSCS"_ba;
    // A manual name that does not resolve is kept as the charset while the bytes are sniffed.
    QTest::newRow("manual, unresolvable name is sniffed")
            << Utf8Text << QByteArray() << true << u" nonsense"_s << ChineseText << u" nonsense"_s << "UTF-8"_ba;
    // Both the page and the header say utf-8, yet the manual Big5 decodes the bytes after the
    // markup.
    QTest::newRow("manual name beats the page and the header")
            << join({declaresUtf8, hex("a4a4")}) << "text/html; charset=utf-8"_ba << true << u"Big5"_s
            << QString(declaresUtf8Text + u"中"_s) << u"Big5"_s << "Big5-HKSCS"_ba;
    // Empty bytes give no encoding, even with a manual name.
    QTest::newRow("manual, empty body")
            << QByteArray() << QByteArray() << true << u"utf-8"_s << QString() << u"utf-8"_s << QByteArray();

    // The declared gb2312 beats the header's utf-8 and decodes through GB18030, which also reads
    // the GBK-only character.
    QTest::newRow("declared gb2312 page with GBK bytes")
            << join({"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                     "<title>"_ba, GbkText, "</title></head>"_ba})
            << "text/html; charset=utf-8"_ba << false << QString()
            << QString(u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                       "<title>"_s + ChineseText + u"</title></head>"_s)
            << u"gb2312"_s << "GB18030"_ba;
    // A declared name that resolves is used without sniffing. The UTF-8 bytes are read as GBK, and
    // the expected text records that reading.
    QTest::newRow("declared gb2312 page with UTF-8 bytes stays GBK")
            << join({"<head><meta charset=gb2312></head>"_ba, hex("e4b8ad")}) << QByteArray() << false
            << QString() << u"<head><meta charset=gb2312></head>涓\uFFFD"_s << u"gb2312"_s << "GB18030"_ba;
    QTest::newRow("declared utf-8 page")
            << join({declaresUtf8, Utf8Text}) << QByteArray() << false << QString()
            << QString(declaresUtf8Text + ChineseText) << u"utf-8"_s << "UTF-8"_ba;
    // The rule gives an empty name here, as in gEt_charset_data. The prescan reads the quoted
    // utf-8, and the empty name is what gets reported.
    QTest::newRow("declared empty name: meta charset read as browsers do")
            << join({"<head><meta charset=\"utf-8\"></head>"_ba, Utf8Text}) << QByteArray() << false
            << QString() << QString(u"<head><meta charset=\"utf-8\"></head>"_s + ChineseText) << QString()
            << "UTF-8"_ba;
    QTest::newRow("declared name beats the header")
            << join({"<head><meta charset=big5></head>"_ba, Big5Text}) << "text/html; charset=utf-8"_ba
            << false << QString() << u"<head><meta charset=big5></head>中文"_s << u"big5"_s
            << "Big5-HKSCS"_ba;

    // The rule reads no name from <meta charset="...">: the page is read as
    // browsers read it, before the header's set and the UTF-8 or GBK guess.
    QTest::newRow("meta charset big5, no header")
            << join({"<html><head><meta charset=\"big5\"><title>"_ba, Big5Text, "</title></head>"_ba}) << QByteArray()
            << false << QString() << u"<html><head><meta charset=\"big5\"><title>中文</title></head>"_s << QString()
            << "Big5-HKSCS"_ba;
    // The meta charset found by the prescan decides the decoding over the header's utf-8.
    QTest::newRow("meta charset shift_jis beats the header")
            << join({"<head><meta charset=\"shift_jis\">"_ba, hex("82a0")}) << "text/html; charset=utf-8"_ba << false
            << QString() << u"<head><meta charset=\"shift_jis\">あ"_s << QString() << "windows-31j"_ba;
    // A name the rule reads is kept, even one no browser knows.
    QTest::newRow("rule's name in apostrophes is kept")
            << join({"<head><meta charset='big5'>"_ba, Utf8Text}) << "text/html; charset=big5"_ba << false
            << QString() << QString(u"<head><meta charset='big5'>"_s + ChineseText) << u"'big5'"_s << "UTF-8"_ba;
    // The prescan finds no known label in the meta, so the header's charset decodes the page.
    QTest::newRow("meta charset unknown: the header's set")
            << join({"<head><meta charset=\"x-nonsense\"><title>"_ba, Big5Text}) << "text/html; charset=big5"_ba
            << false << QString() << u"<head><meta charset=\"x-nonsense\"><title>中文"_s << QString() << "Big5-HKSCS"_ba;
    // With no head the rule gives the gb2312 default, but the prescan's euc-kr still decodes ahead
    // of the header's big5.
    QTest::newRow("no head, meta charset euc-kr")
            << join({"<meta charset=euc-kr><title>"_ba, hex("b0a1")}) << "text/html; charset=big5"_ba << false
            << QString() << u"<meta charset=euc-kr><title>가"_s << u"gb2312"_s << "windows-949-2000"_ba;
    // The meta inside the comment is skipped, and the one in the head decides.
    QTest::newRow("meta in a comment is passed over")
            << join({"<!-- <meta charset=big5> --><head><meta charset=\"koi8-r\"><title>"_ba, hex("c1")})
            << QByteArray() << false << QString()
            << u"<!-- <meta charset=big5> --><head><meta charset=\"koi8-r\"><title>а"_s << QString() << "KOI8-R"_ba;
    // The meta sits beyond the bytes the prescan reads, so the header's big5 decodes the page.
    QTest::newRow("meta past the first 1024 bytes: the header's set")
            << join({"<head>"_ba, QByteArray(1100, ' '), "<meta charset=\"euc-kr\">"_ba, Big5Text})
            << "text/html; charset=big5"_ba << false << QString()
            << QString(u"<head>"_s + QString(1100, u' ') + u"<meta charset=\"euc-kr\">中文"_s) << QString()
            << "Big5-HKSCS"_ba;

    // The declaration is looked for in pieces that grow; a character may
    // be cut between two of them, and the text read so far is kept.
    QTest::newRow("late declaration of the default set, characters across pieces")
            << join({"<head>"_ba, QByteArray(505, ' '), GbkText, QByteArray(1014, ' '), GbkText,
                     "<meta charset=gbk>"_ba, GbkText})
            << QByteArray() << false << QString()
            << QString(u"<head>"_s + QString(505, u' ') + ChineseText + QString(1014, u' ') + ChineseText
                       + u"<meta charset=gbk>"_s + ChineseText)
            << u"gbk"_s << "GB18030"_ba;

    // The name reported is the gb2312 default, but the bytes are valid UTF-8 and are read that
    // way.
    QTest::newRow("undeclared UTF-8 page")
            << join({"<title>"_ba, Utf8Text}) << QByteArray() << false << QString()
            << QString(u"<title>"_s + ChineseText) << u"gb2312"_s << "UTF-8"_ba;
    // A header with no charset leaves the GBK guess.
    QTest::newRow("undeclared GBK page")
            << join({"<title>"_ba, GbkText}) << "text/html"_ba << false << QString()
            << QString(u"<title>"_s + ChineseText) << u"gb2312"_s << "GB18030"_ba;
    QTest::newRow("undeclared page, header charset")
            << join({"<title>"_ba, Big5Text}) << "text/html; charset=big5"_ba << false << QString()
            << u"<title>中文"_s << u"gb2312"_s << "Big5-HKSCS"_ba;
    // A quoted header charset is used even though the bytes are valid UTF-8, so c3a9 reads as two
    // windows-1252 characters.
    QTest::newRow("undeclared page, quoted header charset beats valid UTF-8")
            << hex("c3a9") << "text/html ; Charset=\"ISO-8859-1\" ; q=1"_ba << false << QString()
            << u"Ã©"_s << u"gb2312"_s << "windows-1252"_ba;
    QTest::newRow("undeclared page, header with a quoted semicolon before the charset")
            << join({"<title>"_ba, Big5Text}) << "text/html; x=\"a;charset=utf-8\"; charset=big5"_ba << false
            << QString() << u"<title>中文"_s << u"gb2312"_s << "Big5-HKSCS"_ba;
    // A header charset that does not resolve falls through to sniffing.
    QTest::newRow("undeclared page, unknown header charset is sniffed")
            << Utf8Text << "text/html; charset=foo"_ba << false << QString() << ChineseText
            << u"gb2312"_s << "UTF-8"_ba;
    QTest::newRow("head without charset is undeclared")
            << join({"<head><title>"_ba, Utf8Text, "</title></head>"_ba}) << QByteArray() << false
            << QString() << QString(u"<head><title>"_s + ChineseText + u"</title></head>"_s)
            << u"gb2312"_s << "UTF-8"_ba;
    // With an empty body the encoding stays empty, and the name is still the default.
    QTest::newRow("automatic, empty body")
            << QByteArray() << "text/html; charset=utf-8"_ba << false << QString() << QString()
            << u"gb2312"_s << QByteArray();
}

void TestCharset::settleCharset()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, Check1);
    QFETCH(QString, Char);

    const SettledPage page = mirelo::settleCharset(body, contentType, Check1, Char);

    QTEST(page.text, "text");
    QTEST(page.charset, "charset");
    QTEST(page.encoding, "encoding");
}

// The HTML prescan of a page's first bytes for its declared set.
void TestCharset::prescanCharset_data()
{
    QTest::addColumn<QByteArray>("start");
    // The converter name for the label found, or empty when none is found.
    QTest::addColumn<QByteArray>("converter");

    QTest::newRow("meta charset in quotes") << "<!doctype html><meta charset=\"big5\">"_ba << "Big5-HKSCS"_ba;
    QTest::newRow("capitals, no quotes") << "<META CHARSET=BIG5>"_ba << "Big5-HKSCS"_ba;
    QTest::newRow("slash after meta") << "<meta/charset=koi8-r>"_ba << "KOI8-R"_ba;
    // The http-equiv attribute tells the prescan to read the charset from content, whichever order
    // the two attributes appear in.
    QTest::newRow("http-equiv, then content")
            << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"_ba << "windows-31j"_ba;
    QTest::newRow("content, then http-equiv, charset in quotes")
            << "<meta content='text/html;charset=\"euc-kr\"' http-equiv=content-type>"_ba << "windows-949-2000"_ba;
    QTest::newRow("spaces around the equals sign in content")
            << "<meta http-equiv=content-type content=\"text/html; charset = gbk\">"_ba << "GB18030"_ba;
    // A content attribute without http-equiv is not read.
    QTest::newRow("content without http-equiv") << "<meta content=\"text/html; charset=big5\">"_ba << QByteArray();
    // Only the first attribute of a given name counts.
    QTest::newRow("a second attribute of a name is passed over")
            << "<meta charset=\"big5\" charset=\"koi8-r\">"_ba << "Big5-HKSCS"_ba;
    // An unknown label does not stop the scan, and the next meta is tried.
    QTest::newRow("unknown label, then a known one")
            << "<meta charset=\"nonsense\"><meta charset=\"koi8-r\">"_ba << "KOI8-R"_ba;
    QTest::newRow("in a comment") << "<!-- <meta charset=big5> --><meta charset=koi8-r>"_ba << "KOI8-R"_ba;
    // A meta inside another tag's quoted attribute value is not a tag.
    QTest::newRow("in a quoted attribute of another tag")
            << "<div title=\"<meta charset=big5>\"><meta charset=koi8-r>"_ba << "KOI8-R"_ba;
    // A declared utf-16 is taken as UTF-8, and x-user-defined as windows-1252.
    QTest::newRow("utf-16 means utf-8") << "<meta charset=\"utf-16\">"_ba << "UTF-8"_ba;
    QTest::newRow("x-user-defined means windows-1252") << "<meta charset=x-user-defined>"_ba << "windows-1252"_ba;
    // The tag name must be exactly meta.
    QTest::newRow("not a meta tag") << "<metadata charset=big5>"_ba << QByteArray();
    QTest::newRow("tag cut off") << "<meta charset=\"big5"_ba << QByteArray();
    // The tag ends beyond byte 1024, so the prescan does not reach it.
    QTest::newRow("past 1024 bytes") << QByteArray(QByteArray(1010, ' ') + "<meta charset=big5>") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestCharset::prescanCharset()
{
    QFETCH(QByteArray, start);
    QTEST(mirelo::prescanCharset(start), "converter");
}

// UTF-8 fed piece by piece, as a page comes in: runs of ASCII and the
// characters between them, and sequences that break off.
void TestCharset::utf8InPieces_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    // Selects Refuse, under which decode returns false at the first invalid or unfinished
    // sequence.
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    const QByteArray ascii20 = "<html><head><title>T";
    // A character whose bytes are split across two pieces is put together once the rest arrives.
    QTest::newRow("character cut between pieces")
            << QByteArrayList{"ab\xE4\xB8"_ba, "\xAD" "cd"_ba} << false << u"ab中cd"_s << true;
    const QByteArray ascii40 = ascii20 + ascii20;
    // Characters sit between ASCII runs of 40 and 20 bytes and include a four-byte sequence.
    QTest::newRow("characters between short and long ASCII runs")
            << QByteArrayList{ascii40 + hex("e4b8ad") + ascii20 + hex("f0909080") + ascii40 + hex("e4b8ad")} << false
            << QString(QString::fromLatin1(ascii40) + u"中"_s + QString::fromLatin1(ascii20) + u"\U00010400"_s
                       + QString::fromLatin1(ascii40) + u"中"_s)
            << true;
    // The two-byte start cut off by ASCII gives one U+FFFD, and all the ASCII is kept.
    QTest::newRow("sequence broken off by a long ASCII run")
            << QByteArrayList{"\xE4\xB8"_ba + ascii40} << false << QString(u"\uFFFD"_s + QString::fromLatin1(ascii40))
            << true;
    QTest::newRow("sequence broken off by an ASCII byte")
            << QByteArrayList{"a\xE4\xB8"_ba "b"_ba} << false << u"a\uFFFDb"_s << true;
    // E4 then B8 is a valid prefix, so the U+FFFD comes only when b breaks it off in the third
    // piece.
    QTest::newRow("sequence broken off in the next piece")
            << QByteArrayList{"a\xE4"_ba, "\xB8"_ba, "bc"_ba} << false << u"a\uFFFDbc"_s << true;
    QTest::newRow("sequence cut off at the end")
            << QByteArrayList{"ab\xE4\xB8"_ba} << false << u"ab\uFFFD"_s << true;
    // Each stray continuation byte and each 0xFF gives its own U+FFFD.
    QTest::newRow("stray continuation bytes")
            << QByteArrayList{"\x80\x80"_ba "a"_ba, "\xFF"_ba} << false << u"\uFFFD\uFFFDa\uFFFD"_s << true;
    // Refusing keeps only the text before the bad byte and reports failure.
    QTest::newRow("refused: invalid byte after ASCII")
            << QByteArrayList{ascii20 + "\xFF"_ba} << true << QString::fromLatin1(ascii20) << false;
    // An unfinished sequence counts as invalid only on the last piece, when nothing more can
    // complete it.
    QTest::newRow("refused: sequence cut off at the end")
            << QByteArrayList{"ab"_ba, "\xE4\xB8"_ba} << true << u"ab"_s << false;
    QTest::newRow("accepted: valid text in pieces")
            << QByteArrayList{"a\xE4"_ba, "\xB8\xAD"_ba} << true << u"a中"_s << true;
}

void TestCharset::utf8InPieces()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, refuse);

    TextDecoder decoder("UTF-8", refuse ? TextDecoder::InvalidBytes::Refuse : TextDecoder::InvalidBytes::Replace);
    QString text;
    bool valid = true;
    // Stops at the first piece that fails. The third argument is true only for the final piece, so
    // a sequence still open there is reported.
    for (qsizetype i = 0; i < pieces.size() && valid; ++i)
        valid = decoder.decode(pieces.at(i), text, i + 1 == pieces.size());

    QTEST(text, "text");
    QTEST(valid, "valid");
}

void TestCharset::browsersReadingsInPieces_data()
{
    QTest::addColumn<QByteArray>("converter");
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QString>("text");

    // A3 and A0 arrive in separate pieces, yet together they still form the ideographic space.
    QTest::newRow("GB18030 A3 | A0") << "GB18030"_ba << QByteArrayList{"\xA3"_ba, "\xA0" "A"_ba} << u"\u3000A"_s;
    QTest::newRow("Shift_JIS lead | ASCII") << "windows-31j"_ba << QByteArrayList{"\x93\x8C\x85"_ba, "tokyo"_ba}
                                            << u"東\uFFFDtokyo"_s;
    // A lead byte at the very end gives U+FFFD.
    QTest::newRow("EUC-KR lead at the very end") << "windows-949-2000"_ba << QByteArrayList{"A\xC6"_ba}
                                                 << u"A\uFFFD"_s;
    // An empty piece in between changes nothing.
    QTest::newRow("ISO-8859-16") << "ISO-8859-16"_ba << QByteArrayList{"\xAA"_ba, ""_ba, "\xBA"_ba} << u"Șș"_s;
}

// Read as browsers read them however the bytes are cut.
void TestCharset::browsersReadingsInPieces()
{
    QFETCH(QByteArray, converter);
    QFETCH(QByteArrayList, pieces);

    // Built with the default handling of invalid bytes, so every decode here must return true.
    TextDecoder decoder(converter.constData());
    QVERIFY(decoder.isValid());
    QString text;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        QVERIFY(decoder.decode(pieces.at(i), text, i + 1 == pieces.size()));
    QTEST(text, "text");
}

void TestCharset::doubleByteFirstCharacter_data()
{
    QTest::addColumn<QString>("text");
    // Whether the first character takes two bytes in code page 936, as the row names put it.
    QTest::addColumn<bool>("doubleByte");
    QTest::newRow("ascii") << u"a中"_s << false;
    QTest::newRow("chinese") << u"中a"_s << true;
    QTest::newRow("ideographic space") << u"\u3000"_s << true;
    QTest::newRow("accented latin in GBK") << u"é"_s << true;
    // The euro sign is one byte in code page 936, so the result is false.
    QTest::newRow("euro, one byte in 936") << u"€"_s << false;
    // A character outside the code page is not counted as double-byte.
    QTest::newRow("outside the code page") << u"😀"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestCharset::doubleByteFirstCharacter()
{
    QFETCH(QString, text);
    QFETCH(bool, doubleByte);
    QCOMPARE(startsWithDoubleByteCharacter(text), doubleByte);
}

// Runs the tests without creating an application object. The moc include is needed for the
// Q_OBJECT class declared in this file.
QTEST_APPLESS_MAIN(TestCharset)
#include "test_charset.moc"
