/*
 * Checks UrlListText against countedAsWritten, countUrls, commasToLineBreaks and withoutHeadEntry,
 * which state the counting and head-removal rule directly on a whole string. Fixed rows pin the
 * edge cases of lone CR, lone LF, separators and head markers. Seeded random runs make the same
 * edits to a plain QString and to a UrlListText, and compare text, count and blankness after every
 * step. takeEntry plays one turn in the window's order, and the last test walks whole lists
 * through it while random typing happens in between.
 */
#include "batchtesting.h"
#include "batchtext.h"
#include "urllist.h"

#include <QRandomGenerator>
#include <QTest>

using namespace mirelo;
using namespace mirelo::test;
using namespace Qt::StringLiterals;

namespace {

// Draws a piece count from 0 to maxLength inclusive, and each piece is a random alphabet element;
// pieces such as "\r\n" or "v@o" are longer than one character, so the result can exceed maxLength
// characters. The alphabet must not be empty.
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
    void entryTaken_data();
    void entryTaken();
    void turnsFollowTheRuleAsWritten_data();
    void turnsFollowTheRuleAsWritten();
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
    // Empty pieces between a comma, a fullwidth comma, a CR LF and another comma are not counted,
    // so nothing here adds to the count.
    QTest::newRow("separators only") << QStringLiteral(",\uFF0C\r\n, ") << qsizetype(0);
}

void TestUrlList::countsLikeTheWrittenRule()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, count);
    // The written rule, countUrls and a UrlListText filled by reset must all give the row's count.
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
    // A fixed seed per row keeps each run repeatable.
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
        // Position ranges over 0..size, so edits at the very end are possible too.
        const qsizetype position = random.bounded(int(expected.size()) + 1);
        // Removal is capped by what follows the position and by 6; for example, at size 10 and
        // position 8 it lies in 0..2.
        const qsizetype removed = random.bounded(int(std::min<qsizetype>(expected.size() - position, 6)) + 1);
        const QString added = randomText(random, alphabet, 6);
        expected.replace(position, removed, added);
        list.replace(position, removed, added);

        QCOMPARE(list.text(), expected);
        QCOMPARE(list.urlCount(), countedAsWritten(expected));
        // Blank is expected exactly when nothing but plain spaces remains, so a tab or U+3000
        // counts as content.
        QCOMPARE(list.isBlank(), QString(expected).remove(u' ').isEmpty());
        if (expected.size() > 80) { // start over now and then: short lists see more edge cases
            // Clearing goes through replace, so a full deletion also exercises the list's
            // incremental bookkeeping.
            list.replace(0, expected.size(), {});
            expected.clear();
            QCOMPARE(list.urlCount(), 0);
        }
    }
}

namespace {

void apply(UrlListText &list, const ListEdit &edit)
{
    list.replace(edit.position, edit.removed, edit.inserted);
}

// An entry's turn, as the window takes it: its commas first, then the head.
void takeEntry(UrlListText &list, const QString &entry)
{
    // An empty optional means the commas need no conversion this turn.
    if (const std::optional<ListEdit> commas = list.commaConversion())
        apply(list, *commas);
    apply(list, list.entryTaken(entry));
}

} // namespace

void TestUrlList::entryTaken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<ListEdit>("edit");
    const QString m = HeadMarker;
    // A matching head is removed together with its CR LF, 3 characters in all.
    QTest::newRow("entry at the head") << u"a\r\nb"_s << u"a"_s << ListEdit{0, 3, {}};
    // A last entry with no break after it is not cut out; a marker is put in front of it instead.
    QTest::newRow("last entry without a break") << u"b"_s << u"b"_s << ListEdit{0, 0, m};
    // The offsets 10 and 20 lie just past one and two markers, where the matching entry is
    // removed.
    QTest::newRow("behind the marker") << m + u"b\r\nc"_s << u"b"_s << ListEdit{10, 3, {}};
    QTest::newRow("behind two markers") << m + m + u"b\r\nc"_s << u"b"_s << ListEdit{20, 3, {}};
    // Here the head after the marker no longer matches "b", so another marker goes in front rather
    // than anything being removed.
    QTest::newRow("edited head gets another marker") << m + u"x\r\nc"_s << u"b"_s << ListEdit{0, 0, m};
    QTest::newRow("blank entry") << u"\r\nb"_s << QString() << ListEdit{0, 2, {}};
    // Replacing the first 14 characters with the marker and "a" removes "b" and leaves the marker,
    // then "a\r\nc".
    QTest::newRow("marker typed further in") << u"a\r\n"_s + m + u"b\r\nc"_s << u"b"_s
                                            << ListEdit{0, 14, m + u"a"_s};
}

void TestUrlList::entryTaken()
{
    QFETCH(QString, text);
    QFETCH(QString, entry);
    QFETCH(ListEdit, edit);
    UrlListText list;
    list.reset(text);
    QCOMPARE(list.entryTaken(entry), edit);
}

// Lists of every kind taken apart turn by turn, with the user's edits in
// between, give exactly the texts of the rule as written.
void TestUrlList::turnsFollowTheRuleAsWritten_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 6; ++seed)
        QTest::newRow(qPrintable(u"seed %1"_s.arg(seed))) << seed;
}

void TestUrlList::turnsFollowTheRuleAsWritten()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const QStringList alphabet = {u"a"_s, u"b"_s, u"ab"_s, u" "_s, u"\r\n"_s, u"\r\n"_s, u","_s, u"\uFF0C"_s,
                                  HeadMarker, u"v@o"_s};
    for (int round = 0; round < 200; ++round) {
        const QString text = randomText(random, alphabet, 12);
        // The entries are taken from the original text, so typed insertions later never add turns.
        const QStringList entries = commasToLineBreaks(text).split(u"\r\n"_s);
        UrlListText list;
        list.reset(text);
        QString expected = text;
        for (const QString &entry : entries) {
            // One turn in four first inserts up to 3 random pieces at a random spot, as typing
            // would.
            if (random.bounded(4) == 0) { // the user types while the batch yields
                const qsizetype position = random.bounded(int(expected.size()) + 1);
                const QString added = randomText(random, alphabet, 3);
                expected.insert(position, added);
                list.replace(position, 0, added);
            }
            // The expected text applies the rule to the whole current string: commas become CR LF,
            // then the head entry goes.
            expected = withoutHeadEntry(commasToLineBreaks(expected), entry);
            takeEntry(list, entry);
            QCOMPARE(list.text(), expected);
            QCOMPARE(list.urlCount(), countedAsWritten(expected));
        }
    }
}

QTEST_GUILESS_MAIN(TestUrlList)
#include "test_urllist.moc"
