#include "problemnews.h"

#include <QTest>

using namespace Qt::StringLiterals;
using mirelo::PreviousRecord;

// The one rule of what is news for an address: new problems against its
// previous record, and recovery.
class TestProblemNews final : public QObject
{
    Q_OBJECT
private slots:
    void news_data();
    void news();
};

void TestProblemNews::news_data()
{
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<bool>("hasPrevious");
    QTest::addColumn<QStringList>("previousProblems");
    QTest::addColumn<QStringList>("newProblems");
    QTest::addColumn<bool>("recovered");

    const QStringList none;
    QTest::newRow("first sight alone") << QStringList{u"new"_s, u"no_keywords"_s} << false << none << none << false;
    QTest::newRow("first sight, down") << QStringList{u"new"_s, u"failed"_s, u"no_keywords"_s} << false << none
                                       << QStringList{u"failed"_s} << false;
    QTest::newRow("changed alone") << QStringList{u"changed"_s} << true << none << none << false;
    QTest::newRow("nothing wrong, nothing before") << none << true << none << none << false;
    QTest::newRow("newly down") << QStringList{u"http_error"_s, u"changed"_s} << true << none
                                << QStringList{u"http_error"_s} << false;
    QTest::newRow("newly hijacked, most severe first")
            << QStringList{u"offsite_redirect"_s, u"changed"_s, u"watch_word"_s} << true << none
            << QStringList{u"watch_word"_s, u"offsite_redirect"_s} << false;
    QTest::newRow("still hijacked, changed again") << QStringList{u"watch_word"_s, u"changed"_s} << true
                                                   << QStringList{u"watch_word"_s} << none << false;
    QTest::newRow("one new beside an old one") << QStringList{u"failed"_s, u"no_title"_s} << true
                                               << QStringList{u"no_title"_s} << QStringList{u"failed"_s} << false;
    QTest::newRow("another code of the same kind") << QStringList{u"failed"_s} << true
                                                   << QStringList{u"http_error"_s} << QStringList{u"failed"_s}
                                                   << false;
    QTest::newRow("missing fields do not alert") << QStringList{u"no_keywords"_s, u"no_description"_s} << true
                                                 << none << none << false;
    QTest::newRow("a hijack sign beside another") << QStringList{u"cloaked"_s} << true
                                                       << QStringList{u"watch_word"_s}
                                                       << QStringList{u"cloaked"_s} << false;
    QTest::newRow("unknown code") << QStringList{u"odd"_s} << true << none << none << false;
    QTest::newRow("a code twice") << QStringList{u"failed"_s, u"failed"_s} << true << none
                                  << QStringList{u"failed"_s} << false;
    QTest::newRow("back up") << QStringList{u"changed"_s} << true << QStringList{u"failed"_s} << none << true;
    QTest::newRow("back up, fields still missing") << QStringList{u"changed"_s, u"no_keywords"_s} << true
                                                   << QStringList{u"http_error"_s, u"no_keywords"_s} << none
                                                   << true;
    QTest::newRow("redirect gone") << none << true << QStringList{u"offsite_redirect"_s} << none << true;
    QTest::newRow("title back") << none << true << QStringList{u"no_title"_s} << none << true;
    QTest::newRow("only changed before: no recovery") << none << true
                                                      << QStringList{u"changed"_s, u"no_description"_s} << none
                                                      << false;
    QTest::newRow("down, now without a title: no recovery") << QStringList{u"no_title"_s} << true
                                                            << QStringList{u"failed"_s}
                                                            << QStringList{u"no_title"_s} << false;
}

void TestProblemNews::news()
{
    QFETCH(QStringList, problems);
    QFETCH(bool, hasPrevious);
    QFETCH(QStringList, previousProblems);
    QFETCH(QStringList, newProblems);
    QFETCH(bool, recovered);

    std::optional<PreviousRecord> previous;
    if (hasPrevious) {
        previous.emplace();
        previous->problems = previousProblems;
    }
    const mirelo::ProblemNews news = mirelo::problemNews(problems, previous);
    QCOMPARE(news.newProblems, newProblems);
    QCOMPARE(news.recovered, recovered);
    QCOMPARE(news.isNews(), !newProblems.isEmpty() || recovered);
}

QTEST_APPLESS_MAIN(TestProblemNews)
#include "test_problemnews.moc"
