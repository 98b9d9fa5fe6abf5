/*
 * Checks the problem-code table against one fixed list of twelve codes, each with its severity
 * kind and display name, and confirms that severityRank, severityOf and problemName agree with
 * each code's place in it. Data-driven slots then sort code lists with bySeverity, take their
 * worstSeverity, and ask isProblemSite whether a list marks a problem site. QTest feeds each _data
 * table row by row to its slot.
 */
#include "problemcodes.h"

#include <QTest>

using namespace Qt::StringLiterals;
using mirelo::Severity;

class TestProblemCodes final : public QObject
{
    Q_OBJECT
private slots:
    void table();
    void bySeverity_data();
    void bySeverity();
    void problemSite_data();
    void problemSite();
};

// The one order of the codes, their kinds and names, as every list of
// problems shows them.
void TestProblemCodes::table()
{
    // One row of the expected table: the code string, its severity kind and its display name.
    struct Expected
    {
        QString code;
        Severity severity;
        QString name;
    };
    // There are twelve codes, grouped by kind; each one's position here is the rank the lookups
    // must return, from 0 for cloaked to 11 for new.
    const QList<Expected> expected = {
        {u"cloaked"_s, Severity::HijackSign, u"伪装"_s},
        {u"script_redirect"_s, Severity::HijackSign, u"脚本跳转"_s},
        {u"spam_links"_s, Severity::HijackSign, u"垃圾链接"_s},
        {u"watch_word"_s, Severity::HijackSign, u"关注词"_s},
        {u"failed"_s, Severity::Down, u"打不开"_s},
        {u"http_error"_s, Severity::Down, u"HTTP错误"_s},
        {u"offsite_redirect"_s, Severity::OffsiteRedirect, u"跳到外站"_s},
        {u"no_title"_s, Severity::NoTitle, u"无标题"_s},
        {u"changed"_s, Severity::Changed, u"有变化"_s},
        {u"no_keywords"_s, Severity::MissingField, u"无关键词"_s},
        {u"no_description"_s, Severity::MissingField, u"无描述"_s},
        {u"new"_s, Severity::New, u"新"_s},
    };
    const QList<mirelo::ProblemCode> &table = mirelo::problemTable();
    // Sizes are checked first so that the loop's indexing of expected stays in range.
    QCOMPARE(table.size(), expected.size());
    for (qsizetype i = 0; i < table.size(); ++i) {
        QCOMPARE(table[i].code, expected[i].code);
        QCOMPARE(table[i].severity, expected[i].severity);
        QCOMPARE(table[i].name, expected[i].name);
        QCOMPARE(mirelo::severityRank(expected[i].code), int(i));
        QCOMPARE(mirelo::severityOf(expected[i].code), expected[i].severity);
        QCOMPARE(mirelo::problemName(expected[i].code), expected[i].name);
    }
    // An unknown code is shown under its own string and ranks 12, one past the last known code, so
    // it sorts after all of them.
    QCOMPARE(mirelo::problemName(u"odd"_s), u"odd"_s);
    QCOMPARE(mirelo::severityRank(u"odd"_s), 12);
}

void TestProblemCodes::bySeverity_data()
{
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QStringList>("sorted");
    QTest::addColumn<Severity>("worst");

    // An empty list reports New as its worst kind.
    QTest::newRow("none") << QStringList() << QStringList() << Severity::New;
    QTest::newRow("new goes last") << QStringList{u"new"_s, u"watch_word"_s} << QStringList{u"watch_word"_s, u"new"_s}
                                   << Severity::HijackSign;
    // Ranks 8, 9 and 4 sort to failed, changed, no_keywords, and the worst is failed's kind.
    QTest::newRow("down before changed")
            << QStringList{u"changed"_s, u"no_keywords"_s, u"failed"_s}
            << QStringList{u"failed"_s, u"changed"_s, u"no_keywords"_s} << Severity::Down;
    QTest::newRow("every kind")
            << QStringList{u"new"_s, u"no_description"_s, u"changed"_s, u"no_title"_s, u"offsite_redirect"_s,
                           u"http_error"_s, u"spam_links"_s, u"cloaked"_s}
            << QStringList{u"cloaked"_s, u"spam_links"_s, u"http_error"_s, u"offsite_redirect"_s, u"no_title"_s,
                           u"changed"_s, u"no_description"_s, u"new"_s}
            << Severity::HijackSign;
    // Unknown codes follow new and keep their input order, with zeta staying before alpha, so the
    // sort here is stable rather than by name; they play no part in the worst kind.
    QTest::newRow("unknown last, kept in order")
            << QStringList{u"zeta"_s, u"new"_s, u"alpha"_s, u"no_title"_s}
            << QStringList{u"no_title"_s, u"new"_s, u"zeta"_s, u"alpha"_s} << Severity::NoTitle;
}

void TestProblemCodes::bySeverity()
{
    QFETCH(QStringList, codes);
    QFETCH(QStringList, sorted);
    QFETCH(Severity, worst);
    QCOMPARE(mirelo::bySeverity(codes), sorted);
    QCOMPARE(mirelo::worstSeverity(codes), worst);
}

void TestProblemCodes::problemSite_data()
{
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<bool>("problemSite");

    // New and missing-field codes alone do not make a problem site, while a no-title, changed,
    // down or hijack-sign code does.
    QTest::newRow("nothing") << QStringList() << false;
    QTest::newRow("new alone") << QStringList{u"new"_s} << false;
    QTest::newRow("missing keywords and description")
            << QStringList{u"no_keywords"_s, u"no_description"_s, u"new"_s} << false;
    QTest::newRow("no title") << QStringList{u"no_title"_s} << true;
    QTest::newRow("changed") << QStringList{u"changed"_s} << true;
    QTest::newRow("down") << QStringList{u"failed"_s} << true;
    QTest::newRow("cloaked") << QStringList{u"cloaked"_s} << true;
}

void TestProblemCodes::problemSite()
{
    QFETCH(QStringList, codes);
    QFETCH(bool, problemSite);
    QCOMPARE(mirelo::isProblemSite(codes), problemSite);
}

QTEST_GUILESS_MAIN(TestProblemCodes)
#include "test_problemcodes.moc"
