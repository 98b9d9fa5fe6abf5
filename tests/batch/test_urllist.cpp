#include "batchtesting.h"
#include "urllist.h"

#include <QRandomGenerator>
#include <QTest>

using namespace mirelo;
using namespace mirelo::test;

namespace {

QString randomText(QRandomGenerator &random, const QStringList &alphabet, int maxLength)
{
    QString text;
    const int length = random.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i)
        text += alphabet[random.bounded(int(alphabet.size()))];
    return text;
}

} // namespace

class TestUrlList final : public QObject
{
    Q_OBJECT
private slots:
    void countsLikeTheWrittenRule_data();
    void countsLikeTheWrittenRule();
    void randomEditsKeepTheCount_data();
    void randomEditsKeepTheCount();
};

// Line breaks of the text box are always whole CR LF pairs; lone CR and LF
// only reach the counter through these rows.
void TestUrlList::countsLikeTheWrittenRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("count");
    QTest::newRow("empty") << QString() << qsizetype(0);
    QTest::newRow("lone LF does not split") << QStringLiteral("a\nb") << qsizetype(1);
    QTest::newRow("lone CR does not split") << QStringLiteral("a\rb") << qsizetype(1);
    QTest::newRow("CR before a comma stays in its piece") << QStringLiteral(" \r, ") << qsizetype(1);
    QTest::newRow("LF after a comma starts a piece") << QStringLiteral(" ,\n") << qsizetype(1);
    QTest::newRow("CR CR LF splits once") << QStringLiteral("a\r\r\nb") << qsizetype(2);
    QTest::newRow("separators only") << QStringLiteral(",\uFF0C\r\n, ") << qsizetype(0);
}

void TestUrlList::countsLikeTheWrittenRule()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, count);
    QCOMPARE(countedAsWritten(text), count);
    QCOMPARE(countUrls(text), count);
    UrlListText list;
    list.reset(text);
    QCOMPARE(list.urlCount(), count);
}

void TestUrlList::randomEditsKeepTheCount_data()
{
    QTest::addColumn<QStringList>("alphabet");
    QTest::addColumn<quint32>("seed");
    const QStringList box = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" "), QStringLiteral("\t"),
                             QStringLiteral(","), QStringLiteral("\uFF0C"), QStringLiteral("\r\n"),
                             QStringLiteral("\u3000")};
    QStringList anything = box;
    anything << QStringLiteral("\r") << QStringLiteral("\n");
    QTest::newRow("text box breaks") << box << 7u;
    QTest::newRow("lone CR and LF as well") << anything << 11u;
}

void TestUrlList::randomEditsKeepTheCount()
{
    QFETCH(QStringList, alphabet);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    UrlListText list;
    QString expected;
    for (int step = 0; step < 5000; ++step) {
        const qsizetype position = random.bounded(int(expected.size()) + 1);
        const qsizetype removed = random.bounded(int(std::min<qsizetype>(expected.size() - position, 6)) + 1);
        const QString added = randomText(random, alphabet, 6);
        expected.replace(position, removed, added);
        list.replace(position, removed, added);

        QCOMPARE(list.text(), expected);
        QCOMPARE(list.urlCount(), countedAsWritten(expected));
        QCOMPARE(list.isBlank(), QString(expected).remove(u' ').isEmpty());
        if (expected.size() > 80) { // start over now and then: short lists see more edge cases
            list.replace(0, expected.size(), {});
            expected.clear();
            QCOMPARE(list.urlCount(), 0);
        }
    }
}

QTEST_GUILESS_MAIN(TestUrlList)
#include "test_urllist.moc"
