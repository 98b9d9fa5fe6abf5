/*
 * Tests resultEntryText's tab and block layouts, ResultFile's charsets and byte-order mark,
 * localeCharset, and the writing of whole entries when the system refuses more bytes. Each file
 * test uses a ResultFile in a QTemporaryDir in the order setCharset, open, append, close, then
 * reads the bytes back with readFile. The tab layout is checked by putting the same odd text into
 * each field in turn. FileSizeLimit lowers the process's file size limit for one scope, so that an
 * append fails partway as on a full disk. takeBackLast is checked to remove the last entry along
 * with a mark written with it, and to leave the file as it is when called a second time.
 */
#include "batchengine.h"
#include "batchtesting.h"
#include "resultfile.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace mirelo;

// QtTest runs each private slot as a test function; a slot named X_data supplies the rows that X
// reads with QFETCH.
class TestResultFile final : public QObject
{
    Q_OBJECT

private slots:
    void tabLayoutKeepsEachFieldInOneCell_data();
    void tabLayoutKeepsEachFieldInOneCell();
    void blockLayoutWritesFieldsAsTheyAre();
    void charsets_data();
    void charsets();
    void localeCharset_data();
    void localeCharset();
    void wholeEntriesWhenTheSystemRefusesMore_data();
    void wholeEntriesWhenTheSystemRefusesMore();
    void takeBackLast();
};

namespace {

// Returns the whole file, or the text "<missing>" when it cannot be opened, so that a failed
// comparison shows the absence rather than an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Files may grow to this many bytes until the object goes; a write past it
// fails as on a full disk, with the system's reason "File too large".
class FileSizeLimit final
{
public:
    // Saves the current limit and the SIGXFSZ handler before changing either, so the destructor
    // can put both back; only the soft limit is lowered and the hard limit is kept.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // With SIGXFSZ ignored, a write past the limit returns an error (EFBIG) instead of the
        // signal ending the test process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // m_set stays false if setrlimit refuses, for instance when bytes is above the hard limit;
        // the test checks isSet before relying on the limit.
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores the limit first and then the handler.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool isSet() const { return m_set; }

private:
    // The limit as it was at construction, hard and soft, restored whole.
    rlimit m_saved = {};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

} // namespace

// The same unusual text in each field in turn: %1 stands for it.
void TestResultFile::tabLayoutKeepsEachFieldInOneCell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    // Tab, CR and LF would start a new cell or row, so each becomes a space; CR LF gives two
    // spaces because each character is replaced on its own.
    QTest::newRow("tab") << u"a\tb"_s << u"a b"_s;
    QTest::newRow("CR") << u"a\rb"_s << u"a b"_s;
    QTest::newRow("LF") << u"a\nb"_s << u"a b"_s;
    QTest::newRow("CR LF") << u"a\r\nb"_s << u"a  b"_s;
    // A leading =, +, - or @ would make a spreadsheet read the cell as a formula, so the expected
    // cell gets a leading apostrophe.
    QTest::newRow("=") << u"=HYPERLINK(\"http://x\",\"x\")"_s << u"'=HYPERLINK(\"http://x\",\"x\")"_s;
    QTest::newRow("+") << u"+1"_s << u"'+1"_s;
    QTest::newRow("-") << u"-1+2"_s << u"'-1+2"_s;
    QTest::newRow("@") << u"@SUM(A1)"_s << u"'@SUM(A1)"_s;
    // The LF becomes a space, so the cell begins with a space and the = is no longer first: no
    // apostrophe is added.
    QTest::newRow("a formula after a line break") << u"\n=1+1"_s << u" =1+1"_s;
    // Signs that are not the first character are left as they are.
    QTest::newRow("signs further in") << u"a=b+c-d@e"_s << u"a=b+c-d@e"_s;
    // Non-ASCII text passes through unchanged.
    QTest::newRow("placeholder") << u"超时"_s << u"超时"_s;
}

void TestResultFile::tabLayoutKeepsEachFieldInOneCell()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    const QString plain = u"http://a.example/"_s;
    // QueryCommand::All with the tab layout: the address, then the three PageInfo fields in order,
    // tab-separated, with the line ending in CR LF.
    const auto line = [](const QString &address, const PageInfo &info) {
        return resultEntryText(QueryCommand::All, true, address, info);
    };
    // The odd text goes in as the address, then as each PageInfo field in turn; the other fields
    // stay single letters, so only one cell changes.
    QCOMPARE(line(text, {u"t"_s, u"k"_s, u"d"_s}), cell + u"\tt\tk\td\r\n"_s);
    QCOMPARE(line(plain, {text, u"k"_s, u"d"_s}), plain + u"\t"_s + cell + u"\tk\td\r\n"_s);
    QCOMPARE(line(plain, {u"t"_s, text, u"d"_s}), plain + u"\tt\t"_s + cell + u"\td\r\n"_s);
    QCOMPARE(line(plain, {u"t"_s, u"k"_s, text}), plain + u"\tt\tk\t"_s + cell + u"\r\n"_s);
    // A single-field command writes only the address and the field it names, and the same cell
    // rule holds for that field.
    QCOMPARE(resultEntryText(QueryCommand::Title, true, plain, {text, u"k"_s, u"d"_s}), plain + u"\t"_s + cell + u"\r\n"_s);
    QCOMPARE(resultEntryText(QueryCommand::Keywords, true, plain, {u"t"_s, text, u"d"_s}), plain + u"\t"_s + cell + u"\r\n"_s);
    QCOMPARE(resultEntryText(QueryCommand::Description, true, plain, {u"t"_s, u"k"_s, text}),
             plain + u"\t"_s + cell + u"\r\n"_s);
}

// Read by people: the raw text, line breaks and all.
void TestResultFile::blockLayoutWritesFieldsAsTheyAre()
{
    // The tab, the CR LF and the leading signs all reach the output untouched; each field gets its
    // own labelled line, and the entry ends with two extra CR LF.
    const PageInfo info{u"=1+1\tx"_s, u"a\r\nb"_s, u"@c"_s};
    QCOMPARE(resultEntryText(QueryCommand::All, false, u"-a"_s, info),
             u"网址:-a\r\n标题:=1+1\tx\r\n关键词:a\r\nb\r\n描述:@c\r\n\r\n\r\n"_s);
}

void TestResultFile::charsets_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    const QString text = u"网址:标题€é😀\r\n"_s;
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << u"a.txt"_s
                           << QByteArray::fromHex("e7bd91e59d80 3a e6a087e9a298 e282ac c3a9 f09f9880 0d0a");
    // .xls files get a UTF-8 byte-order mark before the first entry; the .txt file does not.
    QTest::newRow("UTF-8 .xls: a byte-order mark first")
            << QByteArray("UTF-8") << u"a.xls"_s
            << QByteArray::fromHex("efbbbf e7bd91e59d80 3a e6a087e9a298 e282ac c3a9 f09f9880 0d0a");
    // GBK holds the euro sign at 0x80, as code page 936 does; not the emoji.
    QTest::newRow("GBK, ? for what it cannot hold")
            << QByteArray("GBK") << u"a.txt"_s << QByteArray::fromHex("cdf8d6b7 3a b1eacce2 80 a8a6 3f 0d0a");
    // The mark is written only for UTF-8: a GBK .xls file holds the same bytes as a GBK .txt file.
    QTest::newRow("GBK .xls: no byte-order mark")
            << QByteArray("GBK") << u"a.xls"_s << QByteArray::fromHex("cdf8d6b7 3a b1eacce2 80 a8a6 3f 0d0a");
    QTest::newRow("GB18030 holds everything")
            << QByteArray("GB18030") << u"a.txt"_s << QByteArray::fromHex("cdf8d6b7 3a b1eacce2 a2e3 a8a6 9439fc36 0d0a");
    // An unknown charset name falls back to UTF-8, and the .xls file gets the mark as well.
    QTest::newRow("a name nobody knows: UTF-8")
            << QByteArray("X-NO-SUCH-SET") << u"a.xls"_s
            << QByteArray::fromHex("efbbbf e7bd91e59d80 3a e6a087e9a298 e282ac c3a9 f09f9880 0d0a");
}

// Written as the locale's set would hold it; two entries, so that the mark
// comes once.
void TestResultFile::charsets()
{
    QFETCH(QByteArray, charset);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);

    QTemporaryDir dir;
    ResultFile file;
    file.setCharset(charset);
    QVERIFY(file.open(dir.filePath(name)));
    QVERIFY(file.append(u"网址:标题€é😀\r\n"_s));
    QVERIFY(file.append(u"网址:标题€é😀\r\n"_s));
    file.close();
    // The expected file is the first entry's bytes, mark included, then the same bytes without the
    // mark; for "UTF-8 .xls" that is mark + entry + entry.
    const QByteArray entry = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    QCOMPARE(readFile(dir.filePath(name)), bytes + entry);
}

void TestResultFile::localeCharset_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("charset");
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << QByteArray("UTF-8");
    // The plain C locale reports ASCII, yet UTF-8 is expected, since ASCII would drop the Chinese
    // labels.
    QTest::newRow("C: ASCII would lose every Chinese letter") << QByteArray("C") << QByteArray("UTF-8");
    // A locale the system cannot load also yields UTF-8.
    QTest::newRow("a locale this system lacks") << QByteArray("xx_XX.NOPE") << QByteArray("UTF-8");
    QTest::newRow("zh_CN.GBK") << QByteArray("zh_CN.GBK") << QByteArray("GBK");
}

// The locale comes from the environment; a GBK one is built for the test.
void TestResultFile::localeCharset()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, charset);

    QTemporaryDir locales;
    // Only the GBK row needs a locale built into the temporary directory; where localedef cannot
    // build it, the row is skipped rather than failed.
    if (locale == "zh_CN.GBK" && !mirelo::test::buildGbkLocale(locales.path()))
        QSKIP("localedef cannot build zh_CN.GBK here (Debian's locales package has its sources)");
    // LC_ALL and LOCPATH are saved first and put back right after the call, so that later tests
    // see the environment as it was.
    const QByteArray savedAll = qgetenv("LC_ALL");
    const QByteArray savedPath = qgetenv("LOCPATH");
    // LOCPATH points glibc at the temporary directory, where the GBK row's built locale lies.
    qputenv("LC_ALL", locale);
    qputenv("LOCPATH", locales.path().toLocal8Bit());
    const QByteArray found = mirelo::localeCharset();
    qputenv("LC_ALL", savedAll);
    // LOCPATH is unset again when it had no value before, rather than being set to an empty
    // string.
    if (savedPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", savedPath);
    QCOMPARE(found, charset);
}

void TestResultFile::wholeEntriesWhenTheSystemRefusesMore_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("room");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QByteArray>("after"); // once the next entry was written without the limit

    // Entries of 10 bytes: the third does not fit.
    QTest::newRow("text, room for two and a half")
            << u"a.txt"_s << 25 << QByteArray("0123456\r\n\r\n1123456\r\n\r\n")
            << QByteArray("0123456\r\n\r\n1123456\r\n\r\n3123456\r\n\r\n");
    // The 3-byte mark plus two 10-byte entries fill 23 of the 25 bytes, so the third entry is
    // refused and none of its bytes stay.
    QTest::newRow(".xls, room for the mark and two entries")
            << u"a.xls"_s << 25 << QByteArray("\xEF\xBB\xBF" "0123456\r\n\r\n1123456\r\n\r\n")
            << QByteArray("\xEF\xBB\xBF" "0123456\r\n\r\n1123456\r\n\r\n3123456\r\n\r\n");
    // A mark alone never stays, and the next entry gets it.
    QTest::newRow(".xls, no room for the first entry")
            << u"a.xls"_s << 12 << QByteArray() << QByteArray("\xEF\xBB\xBF" "3123456\r\n\r\n");
}

void TestResultFile::wholeEntriesWhenTheSystemRefusesMore()
{
    QFETCH(QString, name);
    QFETCH(int, room);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    ResultFile file;
    file.setCharset("UTF-8");
    QVERIFY(file.open(path));
    int appended = 0;
    {
        // The limit holds only inside this block; leaving the block restores the old limit before
        // the later append.
        const FileSizeLimit limit(room);
        QVERIFY(limit.isSet());
        // Three entries of 10 bytes each; the loop stops at the first refused append, so appended
        // counts the entries accepted.
        for (const QString &entry : {u"0123456\r\n\r\n"_s, u"1123456\r\n\r\n"_s, u"2123456\r\n\r\n"_s}) {
            if (!file.append(entry))
                break;
            ++appended;
        }
    }
    // Each kept entry ends in CR LF CR LF, so counting that pair gives the accepted number: 2, 2
    // and 0 for the three rows.
    QCOMPARE(appended, kept.count("\r\n\r\n"));
    // errorString carries the system's message for EFBIG.
    QCOMPARE(file.errorString(), u"File too large"_s);
    // The file holds only whole entries: the partial bytes of the refused entry are gone, and so
    // is a mark with no entry after it.
    QCOMPARE(readFile(path), kept);
    // The next entries follow cleanly.
    QVERIFY(file.append(u"3123456\r\n\r\n"_s));
    file.close();
    QCOMPARE(readFile(path), after);
}

void TestResultFile::takeBackLast()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"a.xls"_s);
    ResultFile file;
    file.setCharset("UTF-8");
    QVERIFY(file.open(path));
    QVERIFY(file.append(u"a\r\n"_s));
    // Taking back the only entry of an .xls file removes the mark written with it and leaves an
    // empty file.
    QVERIFY(file.takeBackLast());
    QCOMPARE(readFile(path), QByteArray()); // the mark went with its entry
    // The next append writes the mark again, before b.
    QVERIFY(file.append(u"b\r\n"_s));
    QVERIFY(file.append(u"c\r\n"_s));
    QVERIFY(file.takeBackLast());
    // The second call still returns true but removes nothing more, so b stays.
    QVERIFY(file.takeBackLast()); // only the last one: nothing more
    file.close();
    QCOMPARE(readFile(path), QByteArray("\xEF\xBB\xBF" "b\r\n"));
}

QTEST_GUILESS_MAIN(TestResultFile)
#include "test_resultfile.moc"
