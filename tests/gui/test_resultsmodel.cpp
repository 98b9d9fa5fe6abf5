#include "resultsmodel.h"

#include <QColor>
#include <QIcon>
#include <QSignalSpy>
#include <QTest>

using namespace mirelo;
using namespace Qt::StringLiterals;

namespace {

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
    return {
        row(1, u"http://Alpha.example"_s, 200, {}, u"首页"_s),
        row(2, u"beta.example"_s, 0, {problem::Failed}, u"超时"_s, 10000, u"Connection refused"_s),
        row(3, u"gamma.example"_s, 404, {problem::HttpError, problem::NoTitle}, u"Not Found"_s),
        row(4, u"delta.example"_s, 200, {problem::WatchWord}, u"Beta 博客"_s),
    };
}

QString shownNumbers(const QAbstractItemModel &model)
{
    QStringList numbers;
    for (int i = 0; i < model.rowCount(); ++i)
        numbers << model.index(i, ResultsModel::Number).data().toString();
    return numbers.join(u',');
}

} // namespace

class TestResultsModel final : public QObject
{
    Q_OBJECT
private slots:
    void summaryCountsRowsAndKinds();
    void rowsOfABatchArriveTogether();
    void problemRowsAreMarked();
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
    QCOMPARE(model.summary(), u"共0个网址，0个有问题：超时 0，错误 0，跳转 0，变化 0，关注词 0"_s);

    QList<ResultRow> rows = fourRows();
    // Several kinds on one row count once among the rows with problems;
    // "new" and missing fields mark nothing.
    rows << row(5, u"epsilon.example"_s, 200, {problem::OffsiteRedirect, problem::Changed})
         << row(6, u"zeta.example"_s, 200, {problem::New, problem::NoKeywords});
    model.setRows(rows);
    QCOMPARE(model.summary(), u"共6个网址，4个有问题：超时 1，错误 1，跳转 1，变化 1，关注词 1"_s);

    model.append(row(7, u"eta.example"_s, 500, {problem::HttpError}));
    model.flush();
    QCOMPARE(model.summary(), u"共7个网址，5个有问题：超时 1，错误 2，跳转 1，变化 1，关注词 1"_s);

    model.clear();
    QCOMPARE(model.summary(), u"共0个网址，0个有问题：超时 0，错误 0，跳转 0，变化 0，关注词 0"_s);
}

void TestResultsModel::rowsOfABatchArriveTogether()
{
    ResultsModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    for (const ResultRow &r : fourRows())
        model.append(r);
    QCOMPARE(model.rowCount(), 0);

    QTRY_COMPARE(model.rowCount(), 4);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 3);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(shownNumbers(model), u"1,2,3,4"_s);

    // Rows kept but not yet inserted go with a clear.
    model.append(row(5, u"x"_s, 200, {}));
    model.clear();
    QTest::qWait(ResultsModel::FlushDelayMs * 2);
    QCOMPARE(model.rowCount(), 0);
}

void TestResultsModel::problemRowsAreMarked()
{
    ResultsModel model;
    model.setRows(fourRows() << row(5, u"e"_s, 200, {problem::New, problem::NoDescription}));
    const auto background = [&model](int r) { return model.index(r, ResultsModel::Title).data(Qt::BackgroundRole); };
    const auto icon = [&model](int r, int column) {
        return model.index(r, column).data(Qt::DecorationRole).value<QIcon>();
    };

    QVERIFY(!background(0).isValid());
    QVERIFY(icon(0, ResultsModel::Problems).isNull());
    QVERIFY(!background(4).isValid()); // new and no description: no kind
    QVERIFY(icon(4, ResultsModel::Problems).isNull());
    for (int r : {1, 2, 3}) {
        QVERIFY2(background(r).value<QColor>().isValid(), qPrintable(QString::number(r)));
        QVERIFY(!icon(r, ResultsModel::Problems).isNull());
        QVERIFY(icon(r, ResultsModel::Address).isNull());
        QVERIFY(model.index(r, 0).data(ResultsModel::HasProblemRole).toBool());
    }
    // Each kind its own colour.
    QVERIFY(background(1) != background(2));
    QVERIFY(background(2) != background(3));
    QVERIFY(background(1) != background(3));
    QCOMPARE(model.index(2, ResultsModel::Problems).data().toString(), u"错误 无标题"_s);
    QCOMPARE(model.index(1, ResultsModel::Status).data().toString(), u"Connection refused"_s);
    QCOMPARE(model.index(2, ResultsModel::Status).data().toString(), u"404"_s);
}

void TestResultsModel::filterAndSearch_data()
{
    QTest::addColumn<bool>("problemsOnly");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("numbers");
    QTest::newRow("everything") << false << QString() << u"1,2,3,4"_s;
    QTest::newRow("problems only") << true << QString() << u"2,3,4"_s;
    QTest::newRow("address and title, case ignored") << false << u"BETA"_s << u"2,4"_s;
    QTest::newRow("status") << false << u"404"_s << u"3"_s;
    QTest::newRow("failure reason") << false << u"refused"_s << u"2"_s;
    QTest::newRow("problem name") << false << u"关注词"_s << u"4"_s;
    QTest::newRow("Chinese title") << false << u"首页"_s << u"1"_s;
    QTest::newRow("search within problems") << true << u"example"_s << u"2,3,4"_s;
    QTest::newRow("clean row hidden by problems only") << true << u"alpha"_s << QString();
    QTest::newRow("nothing matches") << false << u"zzz"_s << QString();
}

void TestResultsModel::filterAndSearch()
{
    QFETCH(bool, problemsOnly);
    QFETCH(QString, search);
    QFETCH(QString, numbers);
    ResultsModel model;
    model.setRows(fourRows());
    ResultsFilter filter;
    filter.setSourceModel(&model);
    filter.setProblemsOnly(problemsOnly);
    filter.setSearchText(search);
    QCOMPARE(shownNumbers(filter), numbers);

    // Taking both away shows every row again.
    filter.setProblemsOnly(false);
    filter.setSearchText({});
    QCOMPARE(shownNumbers(filter), u"1,2,3,4"_s);
}

void TestResultsModel::newsSinceThePreviousRun_data()
{
    QTest::addColumn<bool>("problemsOnly");
    QTest::addColumn<QString>("numbers");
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
    QTest::newRow("number, not as text") << int(ResultsModel::Number) << Qt::AscendingOrder << u"2,9,10"_s;
    QTest::newRow("number, descending") << int(ResultsModel::Number) << Qt::DescendingOrder << u"10,9,2"_s;
    QTest::newRow("time, not as text") << int(ResultsModel::Time) << Qt::AscendingOrder << u"10,2,9"_s;
    QTest::newRow("status, failures first") << int(ResultsModel::Status) << Qt::AscendingOrder << u"10,2,9"_s;
    QTest::newRow("title") << int(ResultsModel::Title) << Qt::AscendingOrder << u"9,2,10"_s;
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
    });
    ResultsFilter filter;
    filter.setSourceModel(&model);
    filter.sort(column, order);
    QCOMPARE(shownNumbers(filter), numbers);
}

void TestResultsModel::copiedRowsStayRowsAndFormulaSafe_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain rows") << QList<QStringList>{{u"1"_s, u"a.example"_s, u"标题"_s}, {u"2"_s, u"b"_s, QString()}}
                                << u"1\ta.example\t标题\n2\tb\t\n"_s;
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
    QTest::addColumn<qsizetype>("prefix");
    QTest::addColumn<qsizetype>("suffix");
    QTest::newRow("same") << u"abc"_s << u"abc"_s << qsizetype(3) << qsizetype(0);
    QTest::newRow("middle word") << u"首页 - 旧站"_s << u"首页 - 新站"_s << qsizetype(5) << qsizetype(1);
    QTest::newRow("appended") << u"abc"_s << u"abcdef"_s << qsizetype(3) << qsizetype(0);
    QTest::newRow("cut at the front") << u"xxabc"_s << u"abc"_s << qsizetype(0) << qsizetype(3);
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
    QCOMPARE(markedDifference(u"a<b>&c"_s, {1, 2}), u"a"_s + mark + u"&lt;b&gt;</span>&amp;c"_s);
    // Nothing between the common parts: nothing marked.
    QCOMPARE(markedDifference(u"a<b"_s, {1, 2}), u"a&lt;b"_s);
}

QTEST_MAIN(TestResultsModel)
#include "test_resultsmodel.moc"
