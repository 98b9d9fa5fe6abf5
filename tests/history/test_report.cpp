#include "report.h"
#include "xlsxcells.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using mirelo::ReportRow;
using mirelo::test::xlsxCells;
using mirelo::test::xlsxPart;

namespace {

// Three addresses: one fine, one with problems and text that spreadsheets
// and CSV readers trip over, one that failed.
QList<ReportRow> sampleRows()
{
    return {
        {u"shop.example"_s, u"http://shop.example"_s, 200, u"my shop"_s, u"shoes"_s, u"cheap"_s, {}, {},
         u"my shop"_s, 12, u"http://shop.example/home"_s},
        {u"https://casino.example/a?b=1"_s, u"https://casino.example/a?b=1"_s, 500, u"=HYPERLINK(\"x\")"_s,
         u"casino, \"win\""_s, u"line one\r\nline two"_s, {u"http_error"_s, u"watch_word"_s, u"changed"_s},
         {u"title"_s, u"status"_s}, u"澳门博彩"_s, 340, u"https://casino.example/a?b=1"_s},
        {u"down.example"_s, u"http://down.example"_s, 0, u"超时"_s, u"超时"_s, u"超时"_s, {u"failed"_s}, {},
         QString(), 10001, u"http://down.example"_s, mirelo::FailureKind::Refused,
         u"Failed to connect to down.example port 80 after 3 ms: Couldn't connect to server"_s},
    };
}

// RFC 4180 records: fields separated by commas, quoted ones with doubled
// quotes inside, records ended by CR LF or LF.
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> records{{QString()}};
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                records.last().last() += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                records.last().last() += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            records.last().append(QString());
        } else if (c == u'\n') {
            records.append({QString()});
        } else if (c != u'\r') {
            records.last().last() += c;
        }
    }
    if (records.last() == QStringList{QString()})
        records.removeLast();
    return records;
}

const QStringList Header{u"网址"_s, u"问题"_s, u"状态"_s, u"失败原因"_s, u"最终网址"_s,   u"标题"_s,
                         u"关键词"_s, u"描述"_s, u"变化"_s, u"上次标题"_s, u"耗时（毫秒）"_s};

// The full sheet of sampleRows() is the second; the first holds the
// problem sites.
constexpr int ProblemSheet = 1;
constexpr int FullSheet = 2;
constexpr int TitleColumn = 5;
constexpr int KeywordsColumn = 6;

// The cells of sampleRows() with its header, the line break in a cell as
// given; with only the problem sites, or every row.
QList<QStringList> sampleCells(const QString &lineBreak, bool problemSitesOnly = false)
{
    const QStringList fine{u"shop.example"_s, QString(), u"200"_s, QString(), u"http://shop.example/home"_s,
                           u"my shop"_s, u"shoes"_s, u"cheap"_s, QString(), u"my shop"_s, u"12"_s};
    const QStringList casino{u"https://casino.example/a?b=1"_s, u"关注词、HTTP错误、有变化"_s, u"500"_s, QString(),
                             u"https://casino.example/a?b=1"_s, u"=HYPERLINK(\"x\")"_s, u"casino, \"win\""_s,
                             u"line one"_s + lineBreak + u"line two"_s, u"标题、状态"_s, u"澳门博彩"_s, u"340"_s};
    const QStringList down{u"down.example"_s, u"打不开"_s, QString(), u"连接被拒绝"_s, u"http://down.example"_s,
                           u"超时"_s, u"超时"_s, u"超时"_s, QString(), QString(), u"10001"_s};
    if (problemSitesOnly)
        return {Header, casino, down};
    return {Header, fine, casino, down};
}

// The sheet's cells, each row as wide as the header: the empty cells at a
// row's end are not written.
QList<QStringList> paddedCells(const QString &path, int sheet)
{
    QList<QStringList> cells = xlsxCells(path, sheet);
    for (QStringList &row : cells) {
        while (row.size() < Header.size())
            row.append(QString());
    }
    return cells;
}

// The first cell of each row of a sheet, the header's included.
QStringList addressesOf(const QString &path, int sheet)
{
    QStringList column;
    for (const QStringList &row : xlsxCells(path, sheet))
        column << row.value(0);
    return column;
}

} // namespace

class TestReport final : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir.emplace(); }

    void formatFromName_data();
    void formatFromName();
    void csv();
    void xlsxCellsAreText();
    void xlsxLayout();
    void xlsxProblemSitesFirst();
    void failureReasons_data();
    void failureReasons();
    void xlsxOpensInCalc();
    void xlsxOversizedFields();
    void unwritable_data();
    void unwritable();
    void xlsxHostileText_data();
    void xlsxHostileText();
    void xlsxLinkTargets_data();
    void xlsxLinkTargets();
    void xlsxCellsCutWhole_data();
    void xlsxCellsCutWhole();
    void xlsxRowsGoOnInAnotherSheet();
    void unfinishedReportLeavesTheFile_data();
    void unfinishedReportLeavesTheFile();
    void committedReportTakesThePlace_data();
    void committedReportTakesThePlace();
    void refusesWhatIsNotAFile_data();
    void refusesWhatIsNotAFile();

private:
    std::optional<QTemporaryDir> m_dir;
};

void TestReport::formatFromName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format"); // -1: none

    QTest::newRow("xlsx") << u"out/report.xlsx"_s << int(mirelo::ReportFormat::Xlsx);
    QTest::newRow("upper-case CSV") << u"REPORT.CSV"_s << int(mirelo::ReportFormat::Csv);
    QTest::newRow("xls is not xlsx") << u"report.xls"_s << -1;
    QTest::newRow("no suffix") << u"report"_s << -1;
}

void TestReport::formatFromName()
{
    QFETCH(QString, path);
    QFETCH(int, format);
    const std::optional<mirelo::ReportFormat> found = mirelo::reportFormatFor(path);
    QCOMPARE(found ? int(*found) : -1, format);
}

void TestReport::csv()
{
    const QString path = m_dir->filePath(u"report.csv"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, sampleRows(), &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(QString::fromUtf8(text.mid(3)),
             u"网址,问题,状态,失败原因,最终网址,标题,关键词,描述,变化,上次标题,耗时（毫秒）\r\n"
             "shop.example,,200,,http://shop.example/home,my shop,shoes,cheap,,my shop,12\r\n"
             "https://casino.example/a?b=1,关注词、HTTP错误、有变化,500,,https://casino.example/a?b=1,"
             "\"'=HYPERLINK(\"\"x\"\")\",\"casino, \"\"win\"\"\",\"line one\r\nline two\",标题、状态,澳门博彩,340\r\n"
             "down.example,打不开,,连接被拒绝,http://down.example,超时,超时,超时,,,10001\r\n"_s);
}

void TestReport::xlsxCellsAreText()
{
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, sampleRows(), &error), qPrintable(error));

    QCOMPARE(paddedCells(path, FullSheet), sampleCells(u"\r\n"_s));
    QCOMPARE(paddedCells(path, ProblemSheet), sampleCells(u"\r\n"_s, true));

    // Every cell with a value a string, no number; the only formulas are the
    // addresses' links, of the writer's own making.
    for (const auto &[sheetNumber, links] : {std::pair{FullSheet, 3}, std::pair{ProblemSheet, 2}}) {
        const QString sheet = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet%1.xml"_s.arg(sheetNumber)));
        const QRegularExpression valueCell(u"<c [^>]*[^/]>"_s);
        const QRegularExpression textCell(
                u"<c r=\"[A-Z]+[0-9]+\"( s=\"[0-9]+\")? t=\"inlineStr\">|<c r=\"A[2-9]\" s=\"[0-9]+\" t=\"str\">"_s);
        for (const QRegularExpressionMatch &cell : valueCell.globalMatch(sheet))
            QVERIFY2(textCell.match(cell.captured()).hasMatch(), qPrintable(cell.captured()));
        QCOMPARE(sheet.count(u"<f>"_s), links);
        QCOMPARE(sheet.count(u"<f>HYPERLINK(\""_s), links);
    }
}

// Both sheets: the header frozen, filtered and printed atop every page of a
// landscape A4 as wide as the sheet; the problem sites filled in a colour.
void TestReport::xlsxLayout()
{
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, sampleRows(), &error), qPrintable(error));

    const QString book = QString::fromUtf8(xlsxPart(path, u"xl/workbook.xml"_s));
    QVERIFY2(book.contains(u"<sheet name=\"问题网站\" sheetId=\"1\" r:id=\"rId1\"/>"
                           "<sheet name=\"全部网址\" sheetId=\"2\" r:id=\"rId2\"/>"_s),
             qPrintable(book));
    QVERIFY2(book.contains(u"<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'问题网站'!$1:$1</definedName>"_s)
                     && book.contains(
                             u"<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"1\">'全部网址'!$1:$1</definedName>"_s),
             qPrintable(book.mid(book.indexOf(u"<definedNames>"_s))));
    for (const auto &[number, lastRow] : {std::pair{FullSheet, 4}, std::pair{ProblemSheet, 3}}) {
        const QString sheet = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet%1.xml"_s.arg(number)));
        QVERIFY2(sheet.contains(u"<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"_s),
                 qPrintable(sheet));
        QVERIFY2(sheet.contains(u"<autoFilter ref=\"A1:K%1\"/>"_s.arg(lastRow)), qPrintable(sheet));
        QVERIFY2(sheet.contains(u"<pageSetUpPr fitToPage=\"1\"/>"_s), qPrintable(sheet));
        QVERIFY2(sheet.contains(u"<pageSetup paperSize=\"9\" fitToHeight=\"0\" orientation=\"landscape\"/>"_s),
                 qPrintable(sheet.mid(sheet.indexOf(u"</sheetData>"_s))));
        QVERIFY2(sheet.contains(u"<col min=\"8\" max=\"8\" width=\"40.7109375\" customWidth=\"1\"/>"_s), qPrintable(sheet));
    }

    // The addresses link to what was fetched.
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A2"_s, FullSheet), u"HYPERLINK(\"http://shop.example\",\"shop.example\")"_s);
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A3"_s, FullSheet),
             u"HYPERLINK(\"https://casino.example/a?b=1\",\"https://casino.example/a?b=1\")"_s);
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A4"_s, FullSheet), u"HYPERLINK(\"http://down.example\",\"down.example\")"_s);
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A3"_s, ProblemSheet), u"HYPERLINK(\"http://down.example\",\"down.example\")"_s);

    // The problem sites share a filled style the row without has not.
    const QString sheet = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet2.xml"_s));
    const auto styleOf = [&sheet](const QString &cell) {
        const QRegularExpression pattern(u"<c r=\""_s + cell + u"\"(?: s=\"(\\d+)\")?"_s);
        const QRegularExpressionMatch match = pattern.match(sheet);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    QCOMPARE(styleOf(u"C3"_s), styleOf(u"C4"_s));
    QVERIFY(styleOf(u"C3"_s) != styleOf(u"C2"_s));
    const QString styles = QString::fromUtf8(xlsxPart(path, u"xl/styles.xml"_s));
    QVERIFY2(styles.contains(u"<fgColor rgb=\"FFFFD7D7\"/>"_s), qPrintable(styles));
}

// The first sheet holds the problem sites, the most severe kind first and
// in list order among equals; missing fields and being new make none. The
// full sheet keeps the list's order.
void TestReport::xlsxProblemSitesFirst()
{
    const QList<std::pair<QString, QStringList>> list{
        {u"changed.example"_s, {u"changed"_s, u"no_keywords"_s}},
        {u"fine.example"_s, {}},
        {u"down.example"_s, {u"failed"_s}},
        {u"new.example"_s, {u"new"_s, u"no_description"_s}},
        {u"no-title.example"_s, {u"no_title"_s}},
        {u"spam.example"_s, {u"changed"_s, u"spam_links"_s}},
        {u"moved.example"_s, {u"offsite_redirect"_s}},
        {u"error.example"_s, {u"http_error"_s, u"changed"_s}},
        {u"cloaked.example"_s, {u"cloaked"_s}},
    };
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    mirelo::ReportWriter writer;
    QVERIFY2(writer.open(path), qPrintable(writer.errorString()));
    for (const auto &[address, problems] : list)
        QVERIFY(writer.append({address, u"http://"_s + address, 200, u"t"_s, {}, {}, problems, {}, {}, 1}));
    QVERIFY2(writer.commit(), qPrintable(writer.errorString()));

    QCOMPARE(addressesOf(path, ProblemSheet),
             (QStringList{u"网址"_s, u"spam.example"_s, u"cloaked.example"_s, u"down.example"_s, u"error.example"_s,
                          u"moved.example"_s, u"no-title.example"_s, u"changed.example"_s}));
    QCOMPARE(addressesOf(path, FullSheet),
             (QStringList{u"网址"_s, u"changed.example"_s, u"fine.example"_s, u"down.example"_s, u"new.example"_s,
                          u"no-title.example"_s, u"spam.example"_s, u"moved.example"_s, u"error.example"_s,
                          u"cloaked.example"_s}));
    const QList<QStringList> problemSites = xlsxCells(path, ProblemSheet);
    QCOMPARE(problemSites.value(1).value(1), u"垃圾链接、有变化"_s);
    QCOMPARE(problemSites.value(4).value(1), u"HTTP错误、有变化"_s);
    QCOMPARE(problemSites.value(7).value(1), u"有变化、无关键词"_s);
    QCOMPARE(xlsxCells(path, FullSheet).value(4).value(1), u"无描述、新"_s);
    // The problem sites' working files are gone with the end.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"report.xlsx"_s});
}

void TestReport::failureReasons_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("reason");

    using mirelo::FailureKind;
    QTest::newRow("no failure") << int(FailureKind::None) << QString() << QString();
    QTest::newRow("time-out, in the user's terms only")
            << int(FailureKind::TimedOut) << u"timed out after 10 s"_s << u"超时"_s;
    QTest::newRow("reset") << int(FailureKind::Reset) << u"Recv failure: Connection reset by peer"_s
                           << u"连接被重置"_s;
    QTest::newRow("certificate") << int(FailureKind::Certificate)
                                 << u"SSL certificate problem: self-signed certificate"_s << u"证书无效"_s;
    QTest::newRow("other kind, with the fetch's words") << int(FailureKind::Other) << u"Range error"_s
                                                        << u"其他错误：Range error"_s;
    QTest::newRow("no kind given, words only") << int(FailureKind::None) << u"no HTTP answer"_s
                                               << u"其他错误：no HTTP answer"_s;
}

// The failure reason column names the kind in Chinese.
void TestReport::failureReasons()
{
    QFETCH(int, failure);
    QFETCH(QString, error);
    QFETCH(QString, reason);
    ReportRow row{u"shop.example"_s, u"http://shop.example"_s, 0, u"超时"_s, u"超时"_s, u"超时"_s, {u"failed"_s}, {},
                  QString(), 5, u"http://shop.example"_s, mirelo::FailureKind(failure), error};
    const QString path = m_dir->filePath(u"report.csv"_s);
    QString written;
    QVERIFY2(mirelo::writeReport(path, {row}, &written), qPrintable(written));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> records = parseCsv(QString::fromUtf8(file.readAll().mid(3)));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].value(3), u"失败原因"_s);
    QCOMPARE(records[1].value(3), reason);
}

// LibreOffice Calc reads the same cells, and runs none of them as a formula.
void TestReport::xlsxOpensInCalc()
{
    const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    if (soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed");
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, sampleRows(), &error), qPrintable(error));

    QProcess calc;
    calc.start(soffice, {u"-env:UserInstallation=file://"_s + m_dir->filePath(u"profile"_s), u"--headless"_s,
                         u"--convert-to"_s, u"csv:Text - txt - csv (StarCalc):44,34,76,1"_s, u"--outdir"_s,
                         m_dir->filePath(u"calc"_s), path});
    QVERIFY(calc.waitForFinished(120000));
    QFile converted(m_dir->filePath(u"calc/report.csv"_s));
    QVERIFY2(converted.open(QIODevice::ReadOnly), calc.readAllStandardError().constData());
    // Calc converts the first sheet, and gives the line break in a cell as LF.
    const QList<QStringList> expected = sampleCells(u"\n"_s, true);
    QCOMPARE(parseCsv(QString::fromUtf8(converted.readAll())), expected);
}

void TestReport::xlsxOversizedFields()
{
    // Excel keeps 32767 characters a cell, and 255 in a formula's string.
    ReportRow row{u"shop.example/"_s + QString(3000, u'a'), u"http://shop.example/"_s + QString(3000, u'a'), 200,
                  QString(40000, u'标'), u"k"_s, u"d"_s, {}, {}, QString(), 1};
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, {row}, &error), qPrintable(error));
    const QList<QStringList> cells = xlsxCells(path, FullSheet);
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells[1].value(0), row.address);
    QCOMPARE(cells[1].value(TitleColumn), QString(32767, u'标'));
    QVERIFY(!xlsxPart(path, u"xl/worksheets/sheet2.xml"_s).contains("<f>"));
}

void TestReport::unwritable_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xlsx") << u"report.xlsx"_s;
    QTest::newRow("csv") << u"report.csv"_s;
}

void TestReport::unwritable()
{
    QFETCH(QString, name);
    const QString path = m_dir->filePath(u"missing/"_s + name);
    QString error;
    QVERIFY(!mirelo::writeReport(path, sampleRows(), &error));
    QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOENT)));
    QVERIFY(!QFile::exists(path));
}

void TestReport::xlsxHostileText_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");

    const auto units = [](std::initializer_list<char16_t> list) {
        QString text;
        for (const char16_t c : list)
            text += QChar(c);
        return text;
    };
    QTest::newRow("U+FFFE") << units({u'a', 0xFFFE, u'b'}) << u"a\uFFFDb"_s;
    QTest::newRow("U+FFFF") << units({u'a', 0xFFFF, u'b'}) << u"a\uFFFDb"_s;
    QTest::newRow("NUL") << units({u'a', 0, u'b'}) << u"a\uFFFDb"_s;
    QTest::newRow("control character") << units({u'a', 0x01, u'b', 0x1B}) << u"a\uFFFDb\uFFFD"_s;
    QTest::newRow("lone high surrogate") << units({u'a', 0xD800, u'b'}) << u"a\uFFFDb"_s;
    QTest::newRow("lone low surrogate at the end") << units({u'a', 0xDC00}) << u"a\uFFFD"_s;
    QTest::newRow("a pair stays") << u"a😀b"_s << u"a😀b"_s;
    QTest::newRow("tab and line breaks stay") << u"a\tb\r\nc"_s << u"a\tb\r\nc"_s;
    // Spreadsheets read "_xHHHH_" as the escape of a character.
    QTest::newRow("an escape's look-alike") << u"_x0041_ and _X004a_"_s << u"_x0041_ and _X004a_"_s;
}

// A title that XML cannot hold spoils neither its own cell nor the rows
// after it: every part stays well-formed.
void TestReport::xlsxHostileText()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    QList<ReportRow> rows = sampleRows();
    rows[0].title = title;
    rows[1].keywords = title;
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, rows, &error), qPrintable(error));

    QCOMPARE(mirelo::test::xlsxMalformedParts(path), QStringList());
    const QList<QStringList> cells = xlsxCells(path, FullSheet);
    QCOMPARE(cells.size(), 4);
    QCOMPARE(cells[1].value(TitleColumn), shown);
    QCOMPARE(cells[2].value(KeywordsColumn), shown);
    QCOMPARE(cells[3].value(0), u"down.example"_s);
    QCOMPARE(cells[3].value(TitleColumn), u"超时"_s);
    // The problem sheet, written from its working files at the end, holds it alike.
    QCOMPARE(xlsxCells(path, ProblemSheet).value(1).value(KeywordsColumn), shown);
}

void TestReport::xlsxLinkTargets_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("target"); // empty: no link
    QTest::addColumn<QString>("address"); // "shop.example" when empty

    QTest::newRow("control character") << u"http://shop.example/a\u0001b"_s << u"http://shop.example/a%EF%BF%BDb"_s
                                       << QString();
    QTest::newRow("U+FFFF") << u"http://shop.example/\uFFFF"_s << u"http://shop.example/%EF%BF%BD"_s << QString();
    QTest::newRow("line break") << u"http://shop.example/a\r\nb"_s << u"http://shop.example/a%0D%0Ab"_s << QString();
    QTest::newRow("space, quote, angle brackets") << u"http://shop.example/a b\"<c>"_s
                                                  << u"http://shop.example/a%20b%22%3Cc%3E"_s << QString();
    QTest::newRow("Chinese path") << u"http://shop.example/中文?q=博彩"_s
                                  << u"http://shop.example/%E4%B8%AD%E6%96%87?q=%E5%8D%9A%E5%BD%A9"_s << QString();
    QTest::newRow("Chinese host") << u"http://中国.example/"_s << u"http://xn--fiqs8s.example/"_s << QString();
    QTest::newRow("already encoded") << u"https://shop.example/a%20b?x=1&y=2"_s
                                     << u"https://shop.example/a%20b?x=1&y=2"_s << QString();
    const QString long255 = u"http://shop.example/"_s + QString(235, u'a');
    QTest::newRow("255 characters") << long255 << long255 << QString();
    QTest::newRow("256 characters") << long255 + u'a' << QString() << QString();
    QTest::newRow("not http") << u"javascript:alert(1)"_s << QString() << QString();
    QTest::newRow("a quote in the address") << u"http://shop.example/%22x%22"_s << u"http://shop.example/%22x%22"_s
                                            << u"shop.example/\"x\""_s;
    // A formula's string of one line.
    QTest::newRow("a tab in the address") << u"http://shop.example/"_s << QString() << u"shop\t.example"_s;
}

// The link is a HYPERLINK formula of the writer's own: its URL nothing
// that XML does not allow nor a URL may not hold, its text the address,
// quotes doubled. What does not fit stays a plain text cell.
void TestReport::xlsxLinkTargets()
{
    QFETCH(QString, url);
    QFETCH(QString, target);
    QFETCH(QString, address);
    QList<ReportRow> rows = sampleRows();
    rows[0].url = url;
    if (!address.isEmpty())
        rows[0].address = address;
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, rows, &error), qPrintable(error));

    QCOMPARE(mirelo::test::xlsxMalformedParts(path), QStringList());
    const QString shown = address.isEmpty() ? u"shop.example"_s : address;
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A2"_s, FullSheet),
             target.isEmpty() ? QString()
                              : u"HYPERLINK(\""_s + target + u"\",\""_s + QString(shown).replace(u"\""_s, u"\"\""_s)
                                      + u"\")"_s);
    QCOMPARE(xlsxCells(path, FullSheet).value(1).value(0), shown);
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A3"_s, FullSheet),
             u"HYPERLINK(\"https://casino.example/a?b=1\",\"https://casino.example/a?b=1\")"_s);
}

void TestReport::xlsxCellsCutWhole_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");

    const QString a32765(32765, u'a');
    QTest::newRow("a pair across the limit") << a32765 + u"a😀b"_s << a32765 + u'a';
    QTest::newRow("a pair at the limit") << a32765 + u"😀b"_s << a32765 + u"😀"_s;
    QTest::newRow("Chinese") << QString(40000, u'标') << QString(32767, u'标');
    QTest::newRow("a NUL cuts nothing") << QString(QChar(0)) + u"tail"_s << u"\uFFFDtail"_s;
}

// Excel keeps 32767 UTF-16 units a cell: longer text is cut before a
// character that would not fit whole.
void TestReport::xlsxCellsCutWhole()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    ReportRow row{u"shop.example"_s, u"http://shop.example"_s, 200, title, u"k"_s, u"d"_s, {}, {}, QString(), 1};
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, {row}, &error), qPrintable(error));
    const QList<QStringList> cells = xlsxCells(path, FullSheet);
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells[1].value(TitleColumn).size(), shown.size());
    QCOMPARE(cells[1].value(TitleColumn), shown);
    QCOMPARE(cells[1].value(KeywordsColumn), u"k"_s);
}

// Past a sheet's last row the rows go on in another sheet, with its own
// header, frozen and filtered; the problem sites' too, after the others.
void TestReport::xlsxRowsGoOnInAnotherSheet()
{
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    mirelo::ReportWriter writer;
    writer.setRowsPerSheet(2);
    QVERIFY2(writer.open(path), qPrintable(writer.errorString()));
    const QList<QStringList> problems{{}, {u"failed"_s}, {}, {u"watch_word"_s}, {u"failed"_s}};
    for (int i = 1; i <= 5; ++i) {
        const QString address = u"a%1.example"_s.arg(i);
        QVERIFY(writer.append({address, u"http://"_s + address, 200, u"t"_s, {}, {}, problems[i - 1], {}, {}, i}));
    }
    QVERIFY2(writer.commit(), qPrintable(writer.errorString()));

    QCOMPARE(mirelo::test::xlsxMalformedParts(path), QStringList());
    QStringList sheets;
    QXmlStreamReader book(xlsxPart(path, u"xl/workbook.xml"_s));
    while (!book.atEnd()) {
        if (book.readNext() == QXmlStreamReader::StartElement && book.name() == u"sheet")
            sheets << book.attributes().value(u"name"_s).toString();
    }
    QCOMPARE(sheets, (QStringList{u"问题网站"_s, u"全部网址"_s, u"全部网址 2"_s, u"全部网址 3"_s, u"问题网站 2"_s}));
    QCOMPARE(addressesOf(path, 1), (QStringList{u"网址"_s, u"a4.example"_s, u"a2.example"_s}));
    QCOMPARE(addressesOf(path, 2), (QStringList{u"网址"_s, u"a1.example"_s, u"a2.example"_s}));
    QCOMPARE(addressesOf(path, 3), (QStringList{u"网址"_s, u"a3.example"_s, u"a4.example"_s}));
    QCOMPARE(addressesOf(path, 4), (QStringList{u"网址"_s, u"a5.example"_s}));
    QCOMPARE(addressesOf(path, 5), (QStringList{u"网址"_s, u"a5.example"_s}));
    for (const int sheet : {4, 5}) {
        const QString xml = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet%1.xml"_s.arg(sheet)));
        QVERIFY2(xml.contains(u"<autoFilter ref=\"A1:K2\"/>"_s) && xml.contains(u"state=\"frozen\""_s),
                 qPrintable(xml));
        QCOMPARE(mirelo::test::xlsxFormula(path, u"A2"_s, sheet), u"HYPERLINK(\"http://a5.example\",\"a5.example\")"_s);
    }
}

void TestReport::unfinishedReportLeavesTheFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("destroyed"); // else discarded
    QTest::newRow("xlsx, discarded") << u"keep.xlsx"_s << false;
    QTest::newRow("xlsx, destroyed") << u"keep.xlsx"_s << true;
    QTest::newRow("csv, discarded") << u"keep.csv"_s << false;
    QTest::newRow("csv, destroyed") << u"keep.csv"_s << true;
}

// A report begun but not committed (a refused batch, a failure) leaves the
// file it was to replace as it was, and nothing beside it.
void TestReport::unfinishedReportLeavesTheFile()
{
    QFETCH(QString, name);
    QFETCH(bool, destroyed);
    const QString path = m_dir->filePath(name);
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the old report") == 14);
    old.close();

    {
        mirelo::ReportWriter writer;
        QVERIFY2(writer.open(path), qPrintable(writer.errorString()));
        for (const ReportRow &row : sampleRows())
            QVERIFY(writer.append(row));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2); // the report, and the one being written
        if (!destroyed)
            writer.discard();
    }
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), "the old report");
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

void TestReport::committedReportTakesThePlace_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("the file") << false;
    QTest::newRow("a link to it") << true;
}

// The report replaces the file at once, and keeps its permissions; a link
// to it is followed, not replaced.
void TestReport::committedReportTakesThePlace()
{
    QFETCH(bool, throughLink);
    const QString real = m_dir->filePath(u"report.csv"_s);
    const QString link = m_dir->filePath(u"link.csv"_s);
    QFile old(real);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    if (throughLink)
        QVERIFY(QFile::link(u"report.csv"_s, link));

    QString error;
    QVERIFY2(mirelo::writeReport(throughLink ? link : real, sampleRows(), &error), qPrintable(error));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QVERIFY(old.readAll().startsWith(u"\uFEFF网址,问题,"_s.toUtf8()));
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(QFileInfo(link).isSymLink(), throughLink);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), throughLink ? 2 : 1);
}

void TestReport::refusesWhatIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO, nobody reading") << u"fifo"_s;
    QTest::newRow("device") << u"device"_s;
    QTest::newRow("directory") << u"directory"_s;
}

// Refused at once: opening a FIFO would wait for a reader for ever.
void TestReport::refusesWhatIsNotAFile()
{
    QFETCH(QString, kind);
    QString path = m_dir->filePath(u"report.csv"_s);
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == u"device")
        path = u"/dev/null"_s;
    else
        QVERIFY(QDir(m_dir->path()).mkdir(u"report.csv"_s));

    mirelo::ReportWriter writer;
    QVERIFY(!writer.open(path));
    QCOMPARE(writer.errorString(), u"不是普通文件（而是管道、设备或目录），不能写入报告"_s);
    QVERIFY(!writer.isOpen());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot),
             kind == u"device" ? QStringList() : QStringList{u"report.csv"_s});
}

QTEST_GUILESS_MAIN(TestReport)
#include "test_report.moc"
