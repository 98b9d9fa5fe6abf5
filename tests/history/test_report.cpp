#include "report.h"
#include "xlsxcells.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
    QVERIFY2(mirelo::writeCsvReport(path, sampleRows(), &error), qPrintable(error));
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
    QVERIFY2(mirelo::writeXlsxReport(path, sampleRows(), &error), qPrintable(error));

    const QList<QStringList> expected = sampleCells(u"\r\n"_s);
    QList<QStringList> cells = xlsxCells(path);
    for (QStringList &row : cells) { // empty cells at a row's end are not written
        while (row.size() < Header.size())
            row.append(QString());
    }
    QCOMPARE(cells, expected);

    // Every cell with a value a shared string: no formula, no number.
    const QString sheet = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet1.xml"_s));
    QVERIFY(!sheet.contains(u"<f>"_s));
    const QRegularExpression valueCell(u"<c [^>]*[^/]>"_s);
    const QRegularExpression textCell(u"<c r=\"[A-Z]+[0-9]+\"( s=\"[0-9]+\")? t=\"s\">"_s);
    for (const QRegularExpressionMatch &cell : valueCell.globalMatch(sheet))
        QVERIFY2(textCell.match(cell.captured()).hasMatch(), qPrintable(cell.captured()));
}

void TestReport::xlsxLayout()
{
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeXlsxReport(path, sampleRows(), &error), qPrintable(error));
    const QString sheet = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/sheet1.xml"_s));

    QVERIFY2(sheet.contains(u"<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"_s),
             qPrintable(sheet));
    QVERIFY(sheet.contains(u"<autoFilter ref=\"A1:I4\"/>"_s));
    QVERIFY(sheet.contains(u"<col min=\"5\" max=\"5\" width=\"50.7109375\" customWidth=\"1\"/>"_s));

    // The addresses link to what was fetched.
    const QString links = QString::fromUtf8(xlsxPart(path, u"xl/worksheets/_rels/sheet1.xml.rels"_s));
    for (const QString &target : {u"http://shop.example"_s, u"https://casino.example/a?b=1"_s,
                                  u"http://down.example"_s})
        QVERIFY2(links.contains(u"Target=\""_s + target + u"\" TargetMode=\"External\""_s), qPrintable(links));
    QVERIFY(sheet.contains(u"<hyperlink ref=\"A2\""_s) && sheet.contains(u"<hyperlink ref=\"A4\""_s));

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
    QVERIFY2(mirelo::writeXlsxReport(path, sampleRows(), &error), qPrintable(error));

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
    // Excel keeps 32767 characters a cell and links of at most 2079.
    ReportRow row{u"shop.example/"_s + QString(3000, u'a'), u"http://shop.example/"_s + QString(3000, u'a'), 200,
                  QString(40000, u'标'), u"k"_s, u"d"_s, {}, {}, QString(), 1};
    const QString path = m_dir->filePath(u"report.xlsx"_s);
    QString error;
    QVERIFY2(mirelo::writeXlsxReport(path, {row}, &error), qPrintable(error));
    const QList<QStringList> cells = xlsxCells(path);
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells[1].value(0), row.address);
    QCOMPARE(cells[1].value(2), QString(32767, u'标'));
    QVERIFY(!xlsxPart(path, u"xl/worksheets/sheet1.xml"_s).contains("<hyperlink "));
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
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestReport)
#include "test_report.moc"
