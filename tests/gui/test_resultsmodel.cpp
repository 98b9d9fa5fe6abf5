/*
 * Tests ResultsModel, its ResultsFilter proxy and the free helpers copiedRows, textDifference,
 * markedDifference and codeLook. Local helpers build ResultRow values, which reach the model
 * either all at once through setRows or one by one through append, with flush or a timer making
 * them visible. Cells are read through index and data with display, background, decoration and the
 * model's own roles, either directly or through a ResultsFilter set on the model. The checks cover
 * summary counts, batched insertion, severity order, filtering, news since a previous run,
 * sorting, clipboard text and marking changed text.
 */
#include "resultsmodel.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace mirelo;
using namespace Qt::StringLiterals;

namespace {

// Sets address and url to the same string and gives keywords and description fixed non-empty
// values. The model takes problems as given rather than working them out from these fields: row 6
// in the summary test counts as missing keywords although its keywords are "k".
ResultRow row(qint64 number, const QString &address, int status, const QStringList &problems,
              const QString &title = u"t"_s, qint64 ms = 0, const QString &error = {})
{
    ResultRow row;
    row.number = number;
    row.report.address = address;
    row.report.url = address;
    row.report.status = status;
    row.report.title = title;
    row.report.keywords = u"k"_s;
    row.report.description = u"d"_s;
    row.report.problems = problems;
    row.report.elapsedMs = ms;
    row.error = error;
    return row;
}

// Four addresses: a clean one, a failure, a missing page and one with a
// watched word in its title.
QList<ResultRow> fourRows()
{
    // Rows are numbered 1 to 4. Row 2 has status 0 and an error text, which the status and search
    // tests rely on.
    return {
        row(1, u"http://Alpha.example"_s, 200, {}, u"首页"_s),
        row(2, u"beta.example"_s, 0, {problem::Failed}, u"超时"_s, 10000, u"Connection refused"_s),
        row(3, u"gamma.example"_s, 404, {problem::HttpError, problem::NoTitle}, u"Not Found"_s),
        row(4, u"delta.example"_s, 200, {problem::WatchWord}, u"Beta 博客"_s),
    };
}

// Reads the Number column top to bottom in the model's current order, so for a proxy it shows
// filtering and sorting. When no row is shown it returns an empty string, which the data tables
// write as QString().
QString shownNumbers(const QAbstractItemModel &model)
{
    QStringList numbers;
    for (int i = 0; i < model.rowCount(); ++i)
        numbers << model.index(i, ResultsModel::Number).data().toString();
    return numbers.join(u',');
}

} // namespace

// QtTest runs each slot once for every row that its matching _data slot adds.
class TestResultsModel final : public QObject
{
    Q_OBJECT
private slots:
    void summaryCountsRowsAndKinds();
    void rowsOfABatchArriveTogether();
    void severityDecidesTheLook_data();
    void severityDecidesTheLook();
    void everyCodeHasItsOwnColour();
    void failuresShowTheirReason();
    void filterAndSearch_data();
    void filterAndSearch();
    void newsSinceThePreviousRun_data();
    void newsSinceThePreviousRun();
    void sortsByValue_data();
    void sortsByValue();
    void copiedRowsStayRowsAndFormulaSafe_data();
    void copiedRowsStayRowsAndFormulaSafe();
    void textDifferenceFindsTheChangedPart_data();
    void textDifferenceFindsTheChangedPart();
    void markedDifferenceEscapesPageText();
};

void TestResultsModel::summaryCountsRowsAndKinds()
{
    ResultsModel model;
    QCOMPARE(model.summary(), u"共0个网址，0个有问题"_s);

    // Problem sites are rows 2, 3, 4, 5 and 7, which makes five. Row 6 carries only New and
    // NoKeywords, and row 1 has no codes.
    QList<ResultRow> rows = fourRows();
    // Several codes on one row count once among the problem sites; a page
    // without a title is one, while missing keywords and "new" are not.
    rows << row(5, u"epsilon.example"_s, 200, {problem::OffsiteRedirect, problem::Changed})
         << row(6, u"zeta.example"_s, 200, {problem::New, problem::NoKeywords})
         << row(7, u"eta.example"_s, 200, {problem::New, problem::NoTitle});
    model.setRows(rows);
    // Kinds appear in a fixed severity order rather than the order in which rows bring them. No
    // title counts 2 (rows 3 and 7) and new counts 2 (rows 6 and 7).
    QCOMPARE(model.summary(), u"共7个网址，5个有问题：关注词 1，打不开 1，HTTP错误 1，跳到外站 1，无标题 2，"
                              u"有变化 1，无关键词 1，新 2"_s);
    QCOMPARE(model.tally().withProblems, 5);

    model.append(row(8, u"theta.example"_s, 500, {problem::HttpError}));
    // flush makes the pending row count at once without waiting for the timer. Row 8 raises HTTP
    // errors to 2 and problem sites to 6.
    model.flush();
    QCOMPARE(model.summary(), u"共8个网址，6个有问题：关注词 1，打不开 1，HTTP错误 2，跳到外站 1，无标题 2，"
                              u"有变化 1，无关键词 1，新 2"_s);

    model.clear();
    QCOMPARE(model.summary(), u"共0个网址，0个有问题"_s);
}

void TestResultsModel::rowsOfABatchArriveTogether()
{
    ResultsModel model;
    // Spies record how the appended rows reach views, checking for a single insertion and no
    // reset.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    for (const ResultRow &r : fourRows())
        model.append(r);
    // append only queues the rows, so none are visible until the delayed flush runs.
    QCOMPARE(model.rowCount(), 0);

    // QTRY_COMPARE keeps running the event loop until the timer has inserted the queued rows.
    QTRY_COMPARE(model.rowCount(), 4);
    QCOMPARE(inserted.size(), 1);
    // The rowsInserted arguments are parent, first and last. All four rows arrive in one block,
    // rows 0 to 3.
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 3);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(shownNumbers(model), u"1,2,3,4"_s);

    // Rows kept but not yet inserted go with a clear.
    model.append(row(5, u"x"_s, 200, {}));
    model.clear();
    // Waiting twice the flush delay shows that the dropped row does not come back when the timer
    // would have fired.
    QTest::qWait(ResultsModel::FlushDelayMs * 2);
    QCOMPARE(model.rowCount(), 0);
}

void TestResultsModel::severityDecidesTheLook_data()
{
    // The columns are: the row's codes; the expected Problems text, with names in severity order
    // separated by spaces, where New shows only when it is alone; the single code whose look the
    // row must share; and HasProblemRole.
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("worst");
    QTest::addColumn<bool>("problemSite");
    QTest::newRow("none") << QStringList() << QString() << QString() << false;
    QTest::newRow("new alone") << QStringList{problem::New} << u"新"_s << problem::New << false;
    QTest::newRow("new hidden by a missing field") << QStringList{problem::New, problem::NoKeywords}
                                                  << u"无关键词"_s << problem::NoKeywords << false;
    QTest::newRow("hijack before a harmless change")
        << QStringList{problem::New, problem::Changed, problem::WatchWord} << u"关注词 有变化"_s << problem::WatchWord
        << true;
    // The list order is NoDescription, HttpError, Failed, yet the text is shown most severe first:
    // 打不开, then HTTP错误, then 无描述.
    QTest::newRow("down before missing fields")
        << QStringList{problem::NoDescription, problem::HttpError, problem::Failed} << u"打不开 HTTP错误 无描述"_s
        << problem::Failed << true;
    QTest::newRow("no title is a problem") << QStringList{problem::NoTitle, problem::New} << u"无标题"_s
                                           << problem::NoTitle << true;
    QTest::newRow("off-site before no title")
        << QStringList{problem::NoTitle, problem::OffsiteRedirect} << u"跳到外站 无标题"_s << problem::OffsiteRedirect
        << true;
}

// A row looks like its most severe code: the problems column leads with
// it, and the row has that code's colour and dot, as a row of that code
// alone has.
void TestResultsModel::severityDecidesTheLook()
{
    QFETCH(QStringList, problems);
    QFETCH(QString, shown);
    QFETCH(QString, worst);
    QFETCH(bool, problemSite);
    ResultsModel model;
    // Row 2 holds only the worst code and serves as the reference look. For the "none" case it is
    // a clean row.
    model.setRows({row(1, u"a"_s, 200, problems), row(2, u"b"_s, 200, worst.isEmpty() ? QStringList() : QStringList{worst})});
    const auto cell = [&model](int r, int column, int role) { return model.index(r, column).data(role); };
    QCOMPARE(cell(0, ResultsModel::Problems, Qt::DisplayRole).toString(), shown);
    QCOMPARE(cell(0, ResultsModel::Title, Qt::BackgroundRole), cell(1, ResultsModel::Title, Qt::BackgroundRole));
    // A clean row has no background, so the reference comparison above is between two invalid
    // values.
    QCOMPARE(cell(0, ResultsModel::Title, Qt::BackgroundRole).isValid(), !problems.isEmpty());
    const QIcon mark = cell(0, ResultsModel::Problems, Qt::DecorationRole).value<QIcon>();
    QCOMPARE(mark.isNull(), problems.isEmpty());
    if (!mark.isNull())
        QCOMPARE(mark.pixmap(12).toImage(),
                 cell(1, ResultsModel::Problems, Qt::DecorationRole).value<QIcon>().pixmap(12).toImage());
    // The severity dot sits only in the Problems column, never beside the address.
    QVERIFY(cell(0, ResultsModel::Address, Qt::DecorationRole).isNull());
    QCOMPARE(cell(0, 0, ResultsModel::HasProblemRole).toBool(), problemSite);
}

void TestResultsModel::everyCodeHasItsOwnColour()
{
    ResultsModel model;
    QList<ResultRow> rows;
    // The address is the code itself. This way a failure message names the code, and the code can
    // later be passed straight to codeLook.
    for (const QString &code : problemCodes())
        rows << row(rows.size() + 1, code, 200, {code});
    model.setRows(rows);
    QSet<QRgb> fills;
    QSet<QRgb> marks;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QColor fill = model.index(r, ResultsModel::Title).data(Qt::BackgroundRole).value<QColor>();
        QVERIFY2(fill.isValid(), qPrintable(rows[r].report.address));
        fills << fill.rgb();
        // QColor::rgb drops alpha, so the fills and marks must differ in their RGB values, not
        // only in transparency.
        marks << codeLook(rows[r].report.address).mark.rgb();
    }
    // Each set must hold one entry per code, which proves that no two codes share a fill or a
    // mark.
    QCOMPARE(fills.size(), problemCodes().size());
    QCOMPARE(marks.size(), problemCodes().size());
}

void TestResultsModel::failuresShowTheirReason()
{
    ResultsModel model;
    model.setRows(fourRows());
    // Row 2 has an error text, which replaces its status of 0. Row 3 has none and shows its
    // number, 404.
    QCOMPARE(model.index(1, ResultsModel::Status).data().toString(), u"Connection refused"_s);
    QCOMPARE(model.index(2, ResultsModel::Status).data().toString(), u"404"_s);
}

void TestResultsModel::filterAndSearch_data()
{
    // The conditions combine, so a row is shown only if it passes all of them. An empty code or
    // empty search does not filter at all.
    QTest::addColumn<bool>("problemsOnly");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("numbers");
    QTest::newRow("everything") << false << QString() << QString() << u"1,2,3,4"_s;
    QTest::newRow("one code") << false << problem::NoTitle << QString() << u"3"_s;
    QTest::newRow("one code, hidden by the search") << false << problem::Failed << u"gamma"_s << QString();
    QTest::newRow("a code no row has") << true << problem::Changed << QString() << QString();
    QTest::newRow("problems only") << true << QString() << QString() << u"2,3,4"_s;
    // The search ignores case: "BETA" matches the address beta.example (row 2) and the title "Beta
    // 博客" (row 4).
    QTest::newRow("address and title, case ignored") << false << QString() << u"BETA"_s << u"2,4"_s;
    QTest::newRow("status") << false << QString() << u"404"_s << u"3"_s;
    QTest::newRow("failure reason") << false << QString() << u"refused"_s << u"2"_s;
    QTest::newRow("problem name") << false << QString() << u"关注词"_s << u"4"_s;
    QTest::newRow("Chinese title") << false << QString() << u"首页"_s << u"1"_s;
    // "example" matches every address, and problems only then drops the clean row 1.
    QTest::newRow("search within problems") << true << QString() << u"example"_s << u"2,3,4"_s;
    QTest::newRow("clean row hidden by problems only") << true << QString() << u"alpha"_s << QString();
    QTest::newRow("nothing matches") << false << QString() << u"zzz"_s << QString();
}

void TestResultsModel::filterAndSearch()
{
    QFETCH(bool, problemsOnly);
    QFETCH(QString, code);
    QFETCH(QString, search);
    QFETCH(QString, numbers);
    ResultsModel model;
    model.setRows(fourRows());
    ResultsFilter filter;
    filter.setSourceModel(&model);
    filter.setProblemsOnly(problemsOnly);
    filter.setCode(code);
    filter.setSearchText(search);
    QCOMPARE(shownNumbers(filter), numbers);

    // Taking them away shows every row again.
    filter.setProblemsOnly(false);
    filter.setCode({});
    filter.setSearchText({});
    QCOMPARE(shownNumbers(filter), u"1,2,3,4"_s);
}

void TestResultsModel::newsSinceThePreviousRun_data()
{
    QTest::addColumn<bool>("problemsOnly");
    QTest::addColumn<QString>("numbers");
    // Rows 3, 4 and 5 are news. Row 3 gained an HTTP error, row 4 lost an off-site redirect and
    // row 5 swapped no title for a watched word. Rows 1 and 2 are unchanged, row 6 has no previous
    // record, and row 7 gained only a change, which is not news.
    QTest::newRow("news") << false << u"3,4,5"_s;
    // A recovered site has no problem left.
    QTest::newRow("news and problems") << true << u"3,5"_s;
}

// Rows against their previous records: only new problems and recoveries
// are news.
void TestResultsModel::newsSinceThePreviousRun()
{
    QFETCH(bool, problemsOnly);
    QFETCH(QString, numbers);
    // Takes the row by value and gives it an empty previous record with only its problems set.
    const auto withPrevious = [](ResultRow row, const QStringList &problems) {
        row.previous.emplace();
        row.previous->problems = problems;
        return row;
    };
    ResultsModel model;
    model.setRows({
            withPrevious(row(1, u"a.example"_s, 200, {}), {}),
            withPrevious(row(2, u"b.example"_s, 0, {problem::Failed}, u"超时"_s, 0, u"refused"_s), {problem::Failed}),
            withPrevious(row(3, u"c.example"_s, 500, {problem::HttpError, problem::Changed}), {}),
            withPrevious(row(4, u"d.example"_s, 200, {problem::NoKeywords}), {problem::OffsiteRedirect}),
            withPrevious(row(5, u"e.example"_s, 200, {problem::WatchWord, problem::Changed}), {problem::NoTitle}),
            row(6, u"f.example"_s, 200, {problem::New, problem::NoKeywords}),
            withPrevious(row(7, u"g.example"_s, 200, {problem::Changed}), {}),
    });
    // Index 3 is number 4, a recovery. Index 1 is number 2, whose failure persists from the
    // previous run.
    QCOMPARE(model.index(3, 0).data(ResultsModel::IsNewsRole), QVariant(true));
    QCOMPARE(model.index(1, 0).data(ResultsModel::IsNewsRole), QVariant(false));
    ResultsFilter filter;
    filter.setSourceModel(&model);
    filter.setProblemsOnly(problemsOnly);
    filter.setNewsOnly(true);
    QCOMPARE(shownNumbers(filter), numbers);
    filter.setNewsOnly(false);
    filter.setProblemsOnly(false);
    QCOMPARE(shownNumbers(filter), u"1,2,3,4,5,6,7"_s);
}

void TestResultsModel::sortsByValue_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QString>("numbers");
    // The source order is 9, 2, 10, 3. Numbers sort as values, so 10 comes after 9, which text
    // order would not give.
    QTest::newRow("number, not as text") << int(ResultsModel::Number) << Qt::AscendingOrder << u"2,3,9,10"_s;
    QTest::newRow("number, descending") << int(ResultsModel::Number) << Qt::DescendingOrder << u"10,9,3,2"_s;
    // The times 80, 900, 1000 and 1001 put number 10 first and number 3 last.
    QTest::newRow("time, not as text") << int(ResultsModel::Time) << Qt::AscendingOrder << u"10,2,9,3"_s;
    // Status 0, a failure, sorts before 200, and then come the two rows with 404.
    QTest::newRow("status, failures first") << int(ResultsModel::Status) << Qt::AscendingOrder << u"10,2,9,3"_s;
    QTest::newRow("title") << int(ResultsModel::Title) << Qt::AscendingOrder << u"9,2,10,3"_s;
    // Failed sorts before HttpError, and the clean row comes last. The two HttpError rows are
    // expected as 3 before 9, the lower number first, even though their addresses would order them
    // the other way.
    QTest::newRow("problems, most severe first, then in list order") << int(ResultsModel::Problems) << Qt::AscendingOrder << u"10,3,9,2"_s;
}

void TestResultsModel::sortsByValue()
{
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QString, numbers);
    ResultsModel model;
    model.setRows({
        row(9, u"c"_s, 404, {problem::HttpError}, u"a"_s, 1000),
        row(2, u"a"_s, 200, {}, u"b"_s, 900),
        row(10, u"b"_s, 0, {problem::Failed}, u"c"_s, 80, u"超时"_s),
        row(3, u"d"_s, 404, {problem::HttpError}, u"d"_s, 1001),
    });
    ResultsFilter filter;
    filter.setSourceModel(&model);
    // Sorting happens in the proxy, and the source model keeps its own order.
    filter.sort(column, order);
    QCOMPARE(shownNumbers(filter), numbers);
}

void TestResultsModel::copiedRowsStayRowsAndFormulaSafe_data()
{
    // Fields are joined by tabs and each row ends with a newline, including the last one. An empty
    // list gives an empty string.
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain rows") << QList<QStringList>{{u"1"_s, u"a.example"_s, u"标题"_s}, {u"2"_s, u"b"_s, QString()}}
                                << u"1\ta.example\t标题\n2\tb\t\n"_s;
    // A field starting with =, +, - or @ gets a leading apostrophe, so that spreadsheets keep it
    // as text. An = later in a field is left alone.
    QTest::newRow("formulas") << QList<QStringList>{{u"=1+1"_s, u"+x"_s, u"-y"_s, u"@SUM(A1)"_s, u"a=b"_s}}
                              << u"'=1+1\t'+x\t'-y\t'@SUM(A1)\ta=b\n"_s;
    QTest::newRow("tabs and line breaks in a field")
        << QList<QStringList>{{u"a\tb"_s, u"c\r\nd"_s, u"e\nf"_s}} << u"a b\tc  d\te f\n"_s;
    QTest::newRow("none") << QList<QStringList>{} << QString();
}

void TestResultsModel::copiedRowsStayRowsAndFormulaSafe()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(QString, text);
    QCOMPARE(copiedRows(rows), text);
}

void TestResultsModel::textDifferenceFindsTheChangedPart_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // prefix is the length of the common start. suffix is the length of the common end within what
    // remains after the prefix, so the two never overlap.
    QTest::addColumn<qsizetype>("prefix");
    QTest::addColumn<qsizetype>("suffix");
    QTest::newRow("same") << u"abc"_s << u"abc"_s << qsizetype(3) << qsizetype(0);
    // The common start "首页 - " is 5 characters and the common end "站" is 1.
    QTest::newRow("middle word") << u"首页 - 旧站"_s << u"首页 - 新站"_s << qsizetype(5) << qsizetype(1);
    QTest::newRow("appended") << u"abc"_s << u"abcdef"_s << qsizetype(3) << qsizetype(0);
    QTest::newRow("cut at the front") << u"xxabc"_s << u"abc"_s << qsizetype(0) << qsizetype(3);
    // "aa" and "aaa" share a prefix of 2. The shorter string then has nothing left, so suffix is 0
    // and not 2.
    QTest::newRow("repeated letters do not overlap") << u"aa"_s << u"aaa"_s << qsizetype(2) << qsizetype(0);
    QTest::newRow("all different") << u"abc"_s << u"xyz"_s << qsizetype(0) << qsizetype(0);
    QTest::newRow("from nothing") << QString() << u"无"_s << qsizetype(0) << qsizetype(0);
}

void TestResultsModel::textDifferenceFindsTheChangedPart()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(qsizetype, prefix);
    QFETCH(qsizetype, suffix);
    const TextDifference difference = textDifference(before, after);
    QCOMPARE(difference.prefix, prefix);
    QCOMPARE(difference.suffix, suffix);
}

void TestResultsModel::markedDifferenceEscapesPageText()
{
    const QString mark = u"<span style=\"background-color:#ffd27f\">"_s;
    // The prefix 1 keeps "a" and the suffix 2 keeps "&c". The middle "<b>" is marked, and every
    // part is HTML-escaped, the marked one included.
    QCOMPARE(markedDifference(u"a<b>&c"_s, {1, 2}), u"a"_s + mark + u"&lt;b&gt;</span>&amp;c"_s);
    // Nothing between the common parts: nothing marked.
    QCOMPARE(markedDifference(u"a<b"_s, {1, 2}), u"a&lt;b"_s);
}

// QTEST_MAIN supplies main, and the moc include provides the meta-object code that the slots
// declared in this file need.
QTEST_MAIN(TestResultsModel)
#include "test_resultsmodel.moc"
