#include "report.h"
#include "xlsxcells.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
         u"my shop"_s, 12},
        {u"https://casino.example/a?b=1"_s, u"https://casino.example/a?b=1"_s, 500, u"=HYPERLINK(\"x\")"_s,
         u"casino, \"win\""_s, u"line one\r\nline two"_s, {u"http_error"_s, u"watch_word"_s, u"changed"_s},
         {u"title"_s, u"status"_s}, u"澳门博彩"_s, 340},
        {u"down.example"_s, u"http://down.example"_s, 0, u"超时"_s, u"超时"_s, u"超时"_s, {u"failed"_s}, {},
         QString(), 10001},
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

const QStringList Header{u"address"_s,  u"status"_s,  u"title"_s,          u"keywords"_s, u"description"_s,
                         u"problems"_s, u"changed"_s, u"previous title"_s, u"ms"_s};

// The cells of sampleRows() with its header, the line break in a cell as given.
QList<QStringList> sampleCells(const QString &lineBreak)
{
    return {
        Header,
        {u"shop.example"_s, u"200"_s, u"my shop"_s, u"shoes"_s, u"cheap"_s, QString(), QString(), u"my shop"_s,
         u"12"_s},
        {u"https://casino.example/a?b=1"_s, u"500"_s, u"=HYPERLINK(\"x\")"_s, u"casino, \"win\""_s,
         u"line one"_s + lineBreak + u"line two"_s, u"http_error watch_word changed"_s, u"title status"_s,
         u"澳门博彩"_s, u"340"_s},
        {u"down.example"_s, QString(), u"超时"_s, u"超时"_s, u"超时"_s, u"failed"_s, QString(), QString(),
         u"10001"_s},
    };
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
    QCOMPARE(file.readAll(),
             QByteArray("\xEF\xBB\xBF"
                        "address,status,title,keywords,description,problems,changed,previous title,ms\r\n"
                        "shop.example,200,my shop,shoes,cheap,,,my shop,12\r\n"
                        "https://casino.example/a?b=1,500,\"'=HYPERLINK(\"\"x\"\")\",\"casino, \"\"win\"\"\","
                        "\"line one\r\nline two\",http_error watch_word changed,title status,"
                        "\xE6\xBE\xB3\xE9\x97\xA8\xE5\x8D\x9A\xE5\xBD\xA9,340\r\n"
                        "down.example,,\xE8\xB6\x85\xE6\x97\xB6,\xE8\xB6\x85\xE6\x97\xB6,\xE8\xB6\x85\xE6\x97\xB6,"
                        "failed,,,10001\r\n"));
}

void TestReport::xlsxCellsAreText()
{
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, sampleRows(), &error), qPrintable(error));

    const QList<QStringList> expected = sampleCells(u"\r\n"_s);
    QList<QStringList> cells = xlsxCells(path);
    for (QStringList &row : cells) { // empty cells at a row's end are not written
        while (row.size() < Header.size())
            row.append(QString());
    }
    QCOMPARE(cells, expected);

    // Every cell with a value a string, no number; the only formulas are the
    // addresses' links, of the writer's own making.
    const QString sheet = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet1.xml"_s));
    const QRegularExpression valueCell(u"<c [^>]*[^/]>"_s);
    const QRegularExpression textCell(
            u"<c r=\"[A-Z]+[0-9]+\"( s=\"[0-9]+\")? t=\"inlineStr\">|<c r=\"A[2-9]\" s=\"[0-9]+\" t=\"str\">"_s);
    for (const QRegularExpressionMatch &cell : valueCell.globalMatch(sheet))
        QVERIFY2(textCell.match(cell.captured()).hasMatch(), qPrintable(cell.captured()));
    QCOMPARE(sheet.count(u"<f>"_s), 3);
    QCOMPARE(sheet.count(u"<f>HYPERLINK(\""_s), 3);
}

void TestReport::xlsxLayout()
{
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeReport(path, sampleRows(), &error), qPrintable(error));
    const QString sheet = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet1.xml"_s));

    QVERIFY2(sheet.contains(u"<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"_s),
             qPrintable(sheet));
    QVERIFY(sheet.contains(u"<autoFilter ref=\"A1:I4\"/>"_s));
    QVERIFY(sheet.contains(u"<col min=\"5\" max=\"5\" width=\"50.7109375\" customWidth=\"1\"/>"_s));

    // The addresses link to what was fetched.
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A2"_s), u"HYPERLINK(\"http://shop.example\",\"shop.example\")"_s);
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A3"_s),
             u"HYPERLINK(\"https://casino.example/a?b=1\",\"https://casino.example/a?b=1\")"_s);
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A4"_s), u"HYPERLINK(\"http://down.example\",\"down.example\")"_s);

    // The rows with problems share a filled style the row without has not.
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
    // Calc gives the line break in a cell as LF.
    const QList<QStringList> expected = sampleCells(u"\n"_s);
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
    const QList<QStringList> cells = xlsxCells(path);
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells[1].value(0), row.address);
    QCOMPARE(cells[1].value(2), QString(32767, u'标'));
    QVERIFY(!xlsxPart(path, u"xl/worksheets/sheet1.xml"_s).contains("<f>"));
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
    const QList<QStringList> cells = xlsxCells(path);
    QCOMPARE(cells.size(), 4);
    QCOMPARE(cells[1].value(2), shown);
    QCOMPARE(cells[2].value(3), shown);
    QCOMPARE(cells[3].value(0), u"down.example"_s);
    QCOMPARE(cells[3].value(2), u"超时"_s);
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
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A2"_s),
             target.isEmpty() ? QString()
                              : u"HYPERLINK(\""_s + target + u"\",\""_s + QString(shown).replace(u"\""_s, u"\"\""_s)
                                      + u"\")"_s);
    QCOMPARE(xlsxCells(path).value(1).value(0), shown);
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A3"_s),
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
    const QList<QStringList> cells = xlsxCells(path);
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells[1].value(2).size(), shown.size());
    QCOMPARE(cells[1].value(2), shown);
    QCOMPARE(cells[1].value(3), u"k"_s);
}

// Past a sheet's last row the rows go on in another sheet, with its own
// header, frozen and filtered.
void TestReport::xlsxRowsGoOnInAnotherSheet()
{
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    mirelo::ReportWriter writer;
    writer.setRowsPerSheet(2);
    QVERIFY2(writer.open(path), qPrintable(writer.errorString()));
    for (int i = 1; i <= 5; ++i) {
        const QString address = u"a%1.example"_s.arg(i);
        QVERIFY(writer.append({address, u"http://"_s + address, 200, u"t"_s, {}, {}, {}, {}, {}, i}));
    }
    QVERIFY2(writer.commit(), qPrintable(writer.errorString()));

    QCOMPARE(mirelo::test::xlsxMalformedParts(path), QStringList());
    const QString book = QString::fromUtf8(xlsxPart(path, u"xl/workbook.xml"_s));
    QVERIFY2(book.contains(u"<sheet name=\"report\" sheetId=\"1\""_s) && book.contains(u"<sheet name=\"report 2\""_s)
                     && book.contains(u"<sheet name=\"report 3\""_s) && !book.contains(u"report 4"_s),
             qPrintable(book));
    const auto addresses = [&path](int sheet) {
        QStringList column;
        for (const QStringList &row : xlsxCells(path, sheet))
            column << row.value(0);
        return column;
    };
    QCOMPARE(addresses(1), (QStringList{u"address"_s, u"a1.example"_s, u"a2.example"_s}));
    QCOMPARE(addresses(2), (QStringList{u"address"_s, u"a3.example"_s, u"a4.example"_s}));
    QCOMPARE(addresses(3), (QStringList{u"address"_s, u"a5.example"_s}));
    const QString third = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet3.xml"_s));
    QVERIFY2(third.contains(u"<autoFilter ref=\"A1:I2\"/>"_s) && third.contains(u"state=\"frozen\""_s),
             qPrintable(third));
    QCOMPARE(mirelo::test::xlsxFormula(path, u"A2"_s, 3), u"HYPERLINK(\"http://a5.example\",\"a5.example\")"_s);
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
        QVERIFY(writer.append(sampleRows().constFirst()));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2); // the report, and the one being written
        if (!destroyed)
            writer.discard();
    }
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), "the old report");
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{name});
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
    QVERIFY(old.readAll().startsWith("\xEF\xBB\xBF" "address,status,"));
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
