#include "jsonlines.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTest>

using namespace Qt::StringLiterals;

class TestJsonLines final : public QObject
{
    Q_OBJECT

private slots:
    void halfPairsBecomeReplacementCharacters_data();
    void halfPairsBecomeReplacementCharacters();
};

void TestJsonLines::halfPairsBecomeReplacementCharacters_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("written"); // the title's JSON in the line

    const auto units = [](std::initializer_list<char16_t> list) {
        QString text;
        for (const char16_t c : list)
            text += QChar(c);
        return text;
    };
    QTest::newRow("lone high surrogate") << units({u'a', 0xD800, u'b'}) << QByteArray("\"a\xEF\xBF\xBD" "b\"");
    QTest::newRow("lone low surrogate") << units({0xDC00, u'b'}) << QByteArray("\"\xEF\xBF\xBD" "b\"");
    QTest::newRow("high surrogate at the end") << units({u'a', 0xDBFF}) << QByteArray("\"a\xEF\xBF\xBD\"");
    QTest::newRow("two highs, then a pair") << units({0xD800, 0xD83D, 0xDE00})
                                            << QByteArray("\"\xEF\xBF\xBD\xF0\x9F\x98\x80\"");
    QTest::newRow("a pair stays") << u"a😀"_s << QByteArray("\"a\xF0\x9F\x98\x80\"");
    QTest::newRow("an escape's look-alike stays text") << u"\\ud800"_s << QByteArray("\"\\\\ud800\"");
}

// Strict parsers reject a lone "\ud800" escape: every string of the line,
// those of extra too, is made of whole characters.
void TestJsonLines::halfPairsBecomeReplacementCharacters()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, written);
    mirelo::BatchEntryReport report;
    report.address = u"shop.example"_s;
    report.info.title = title;
    const QJsonObject extra{{u"previous"_s, QJsonObject{{u"title"_s, title}}},
                            {u"problems"_s, QJsonArray{title}}};

    const QByteArray line = mirelo::jsonLine(report, extra);
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString decoded = utf8(line);
    QVERIFY(!utf8.hasError());
    QVERIFY2(line.contains(QByteArray("\"title\":" + written)), line.constData());
    QVERIFY2(line.contains(QByteArray("\"previous\":{\"title\":" + written + '}')), line.constData());
    QVERIFY2(line.contains(QByteArray("\"problems\":[" + written + ']')), line.constData());
    QVERIFY(line.endsWith('\n'));
}

QTEST_GUILESS_MAIN(TestJsonLines)
#include "test_jsonlines.moc"
