#include "batchengine.h"
#include "resultfile.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;

class TestResultFile final : public QObject
{
    Q_OBJECT

private slots:
    void tabLayoutKeepsEachFieldInOneCell_data();
    void tabLayoutKeepsEachFieldInOneCell();
    void blockLayoutWritesFieldsAsTheyAre();
};

// The same unusual text in each field in turn: %1 stands for it.
void TestResultFile::tabLayoutKeepsEachFieldInOneCell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("tab") << u"a\tb"_s << u"a b"_s;
    QTest::newRow("CR") << u"a\rb"_s << u"a b"_s;
    QTest::newRow("LF") << u"a\nb"_s << u"a b"_s;
    QTest::newRow("CR LF") << u"a\r\nb"_s << u"a  b"_s;
    QTest::newRow("=") << u"=HYPERLINK(\"http://x\",\"x\")"_s << u"'=HYPERLINK(\"http://x\",\"x\")"_s;
    QTest::newRow("+") << u"+1"_s << u"'+1"_s;
    QTest::newRow("-") << u"-1+2"_s << u"'-1+2"_s;
    QTest::newRow("@") << u"@SUM(A1)"_s << u"'@SUM(A1)"_s;
    QTest::newRow("a formula after a line break") << u"\n=1+1"_s << u" =1+1"_s;
    QTest::newRow("signs further in") << u"a=b+c-d@e"_s << u"a=b+c-d@e"_s;
    QTest::newRow("placeholder") << u"超时"_s << u"超时"_s;
}

void TestResultFile::tabLayoutKeepsEachFieldInOneCell()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    const QString plain = u"http://a.example/"_s;
    const auto line = [](const QString &address, const PageInfo &info) {
        return resultEntryText(QueryCommand::All, true, address, info);
    };
    QCOMPARE(line(text, {u"t"_s, u"k"_s, u"d"_s}), cell + u"\tt\tk\td\r\n"_s);
    QCOMPARE(line(plain, {text, u"k"_s, u"d"_s}), plain + u"\t"_s + cell + u"\tk\td\r\n"_s);
    QCOMPARE(line(plain, {u"t"_s, text, u"d"_s}), plain + u"\tt\t"_s + cell + u"\td\r\n"_s);
    QCOMPARE(line(plain, {u"t"_s, u"k"_s, text}), plain + u"\tt\tk\t"_s + cell + u"\r\n"_s);
    QCOMPARE(resultEntryText(QueryCommand::Title, true, plain, {text, u"k"_s, u"d"_s}), plain + u"\t"_s + cell + u"\r\n"_s);
    QCOMPARE(resultEntryText(QueryCommand::Keywords, true, plain, {u"t"_s, text, u"d"_s}), plain + u"\t"_s + cell + u"\r\n"_s);
    QCOMPARE(resultEntryText(QueryCommand::Description, true, plain, {u"t"_s, u"k"_s, text}),
             plain + u"\t"_s + cell + u"\r\n"_s);
}

// Read by people: the raw text, line breaks and all.
void TestResultFile::blockLayoutWritesFieldsAsTheyAre()
{
    const PageInfo info{u"=1+1\tx"_s, u"a\r\nb"_s, u"@c"_s};
    QCOMPARE(resultEntryText(QueryCommand::All, false, u"-a"_s, info),
             u"网址:-a\r\n标题:=1+1\tx\r\n关键词:a\r\nb\r\n描述:@c\r\n\r\n\r\n"_s);
}

QTEST_GUILESS_MAIN(TestResultFile)
#include "test_resultfile.moc"
