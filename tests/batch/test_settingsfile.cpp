/*
 * Tests the defaults of Settings, the Accept-Language header built from a locale, readSettingsFile
 * on many INI texts, and which kinds of file readSettingsFile agrees to read. readFile writes each
 * row's bytes to a temporary mirelo.conf, calls readSettingsFile and checks two things. The first
 * is the settings that differ from a default Settings, as key=value lines made by describe and
 * filtered by changes. The second is the list of problems, each naming the file, the line and the
 * key. A bad value leaves its key at the default and adds one problem, while the other keys in the
 * same file still apply.
 */
#include "settingsfile.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using mirelo::Settings;

namespace {

// The settings as "key=value" lines, to compare with literals.
QStringList describe(const Settings &settings)
{
    // A proxy has three states: no value means the system's proxy, an empty string means none, and
    // anything else is the address itself; the lines spell these out so that rows can write
    // proxy=none.
    const QString proxy = !settings.proxy ? u"system"_s : settings.proxy->isEmpty() ? u"none"_s : *settings.proxy;
    // Each field appears once, in a fixed order; changes compares these lines, so a Settings field
    // left out of this list never shows as a change.
    return {u"user_agent="_s + settings.userAgent,
            u"accept_language="_s + settings.acceptLanguage,
            u"proxy="_s + proxy,
            u"insecure="_s + (settings.insecure ? u"true"_s : u"false"_s),
            u"timeout=%1ms"_s.arg(settings.timeout.count()),
            u"retries=%1"_s.arg(settings.retries),
            u"jobs=%1"_s.arg(settings.jobs),
            u"per_host=%1"_s.arg(settings.perHost),
            u"history="_s + settings.history,
            u"history_keep_runs=%1"_s.arg(settings.historyKeepRuns),
            u"history_keep_days=%1"_s.arg(settings.historyKeepDays),
            u"watch_words="_s + settings.watchWords,
            u"watch_words_add="_s + settings.watchWordsAdd,
            u"views="_s + mirelo::viewsText(settings.views),
            u"spider_user_agent="_s + settings.spiderUserAgent,
            u"mobile_user_agent="_s + settings.mobileUserAgent,
            u"search_user_agent="_s + settings.searchUserAgent,
            u"search_referer="_s + settings.searchReferer,
            u"alerts="_s + settings.alerts};
}

// The lines of settings that differ from the defaults.
QStringList changes(const Settings &settings)
{
    // A line is kept when that exact key=value text is not among the defaults' lines; the result
    // keeps describe's order, which is why expected lists follow it rather than the file's order,
    // e.g. retries=2 before jobs=8.
    const QStringList defaults = describe(Settings());
    QStringList changed;
    for (const QString &line : describe(settings)) {
        if (!defaults.contains(line))
            changed << line;
    }
    return changed;
}

} // namespace

class TestSettingsFile final : public QObject
{
    Q_OBJECT

private slots:
    // readSettingsFile expands a leading ~/ with HOME, so this fixed value makes the expected
    // history path /home/tester/h.sqlite.
    void initTestCase() { qputenv("HOME", "/home/tester"); }
    void defaults();
    void acceptLanguageFor_data();
    void acceptLanguageFor();
    void readFile_data();
    void readFile();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
};

void TestSettingsFile::defaults()
{
    const Settings settings;
    // The user agent puts MIRELO_VERSION, a build macro, between fixed text.
    QCOMPARE(settings.userAgent, u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Mirelo/"
                                 MIRELO_VERSION " Safari/537.36"_s);
    // The default Accept-Language follows the system locale, so it is compared with
    // acceptLanguageFor rather than with a literal.
    QCOMPARE(settings.acceptLanguage, mirelo::acceptLanguageFor(QLocale::system()));
    QCOMPARE(settings.proxy, std::nullopt);
    QCOMPARE(settings.insecure, false);
    // timeout is a std::chrono duration; readFile rows turn a value in seconds from the file, such
    // as 2.5, into 2500ms.
    QCOMPARE(settings.timeout, 10s);
    QCOMPARE(settings.retries, 0);
    QCOMPARE(settings.jobs, 16);
    QCOMPARE(settings.perHost, 6);
}

void TestSettingsFile::acceptLanguageFor_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("header");

    // A locale with a country gives language-country, then the bare language at q=0.9.
    QTest::newRow("Simplified Chinese") << u"zh_CN"_s << u"zh-CN,zh;q=0.9"_s;
    QTest::newRow("Traditional Chinese") << u"zh_TW"_s << u"zh-TW,zh;q=0.9"_s;
    QTest::newRow("American English") << u"en_US"_s << u"en-US,en;q=0.9"_s;
    // A bare language gets the country that QLocale pairs with it, here DE.
    QTest::newRow("language alone takes its country") << u"de"_s << u"de-DE,de;q=0.9"_s;
    // A language with no country gives only its own tag, without a q value.
    QTest::newRow("language of no country") << u"eo"_s << u"eo"_s;
    // The C locale gives plain en.
    QTest::newRow("C locale") << u"C"_s << u"en"_s;
}

void TestSettingsFile::acceptLanguageFor()
{
    QFETCH(QString, locale);
    QFETCH(QString, header);
    QCOMPARE(mirelo::acceptLanguageFor(QLocale(locale)), header);
}

void TestSettingsFile::readFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("changes"); // from the defaults
    QTest::addColumn<QStringList>("problems"); // @FILE@: the file's path

    // The list that the unknown-key problem quotes, in the same order as describe's fields.
    const QString keys
            = u"user_agent, accept_language, proxy, insecure, timeout, retries, jobs, per_host, history, "
              "history_keep_runs, history_keep_days, watch_words, watch_words_add, views, spider_user_agent, "
              "mobile_user_agent, search_user_agent, search_referer, alerts"_s;

    // An empty file changes nothing and reports nothing.
    QTest::newRow("empty file") << QByteArray() << QStringList() << QStringList();
    // A timeout of 2.5 seconds reads as 2500ms, so fractions of a second are kept; quotes around a
    // value are stripped.
    QTest::newRow("every key")
            << QByteArray("; Mirelo's settings\n"
                          "user_agent = \"Agent/1 (X11; Linux)\"\n"
                          "accept_language = \"zh-CN,zh;q=0.9\"\n"
                          "proxy = socks5://127.0.0.1:1080\n"
                          "insecure = true\n"
                          "timeout = 2.5\n"
                          "retries = 3\n"
                          "jobs = 4\n"
                          "per_host = 2\n")
            << QStringList{u"user_agent=Agent/1 (X11; Linux)"_s, u"accept_language=zh-CN,zh;q=0.9"_s,
                           u"proxy=socks5://127.0.0.1:1080"_s, u"insecure=true"_s, u"timeout=2500ms"_s,
                           u"retries=3"_s, u"jobs=4"_s, u"per_host=2"_s}
            << QStringList();
    // Unquoted values keep their commas and the spaces after them, and are not split into lists as
    // QSettings' own INI reading would split them.
    QTest::newRow("unquoted commas") << QByteArray("user_agent = Agent/1 (a, b)\naccept_language = zh-TW, en\n")
                                     << QStringList{u"user_agent=Agent/1 (a, b)"_s, u"accept_language=zh-TW, en"_s}
                                     << QStringList();
    // ";" and "#" begin a comment only at the start of a line: a browser's
    // user agent, pasted without quotes, is kept whole.
    QTest::newRow("unquoted semicolons and hashes")
            << QByteArray("user_agent = Mozilla/5.0 (X11; Linux x86_64) Gecko\n"
                          "accept_language = zh-CN,zh;q=0.9\n"
                          "watch_words = casino#1; 博彩\n")
            << QStringList{u"user_agent=Mozilla/5.0 (X11; Linux x86_64) Gecko"_s,
                           u"accept_language=zh-CN,zh;q=0.9"_s, u"watch_words=casino#1; 博彩"_s}
            << QStringList();
    // Spaces or tabs before ; or # still make a comment line, so the indented jobs lines set
    // nothing.
    QTest::newRow("comment lines of ; and #") << QByteArray("# timeout in seconds\n  ; jobs = 3\n\t# jobs = 4\n")
                                              << QStringList() << QStringList();
    // Tabs inside a quoted value are kept as they are.
    QTest::newRow("tabs between language tags") << QByteArray("accept_language = \"zh-CN,\tzh;\tq=0.9\"\n")
                                                << QStringList{u"accept_language=zh-CN,\tzh;\tq=0.9"_s} << QStringList();
    // insecure = no is read as false, its default, so only the proxy line changes; describe prints
    // an empty proxy as none.
    QTest::newRow("proxy none, insecure no") << QByteArray("proxy = none\ninsecure = no\n")
                                             << QStringList{u"proxy=none"_s} << QStringList();
    // history takes a path as written; watch_words keeps its text unsplit, spacing included.
    QTest::newRow("history and unquoted watch words")
            << QByteArray("history = /srv/mirelo/history.sqlite\nwatch_words = casino, 博彩,loan\n"
                          "watch_words_add = \"某某娱乐, bet\"\n")
            << QStringList{u"history=/srv/mirelo/history.sqlite"_s, u"watch_words=casino, 博彩,loan"_s,
                           u"watch_words_add=某某娱乐, bet"_s}
            << QStringList();
    // The browser first, whatever the order; each view once.
    QTest::newRow("views") << QByteArray("views = mobile, spider,mobile\n") << QStringList{u"views=browser,mobile,spider"_s}
                           << QStringList();
    // Even browser alone differs from the default views, so it shows as a change.
    QTest::newRow("the browser alone") << QByteArray("views = browser\n") << QStringList{u"views=browser"_s}
                                       << QStringList();
    // Values holding semicolons, colons, pluses and braces are stored as written; {host} stays as
    // literal text here.
    QTest::newRow("what the views send")
            << QByteArray("spider_user_agent = \"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)\"\n"
                          "search_referer = https://www.sogou.com/web?query={host}\n")
            << QStringList{u"spider_user_agent=Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)"_s,
                           u"search_referer=https://www.sogou.com/web?query={host}"_s}
            << QStringList();
    // alerts keeps its quoted list as one string.
    QTest::newRow("alerts") << QByteArray("alerts = \"https://hooks.example/h?a=1, mailto:ops@example.com\"\n")
                            << QStringList{u"alerts=https://hooks.example/h?a=1, mailto:ops@example.com"_s}
                            << QStringList();
    // A leading ~/ is replaced by HOME, which initTestCase set to /home/tester.
    QTest::newRow("history in the home directory") << QByteArray("history = ~/h.sqlite\n")
                                                   << QStringList{u"history=/home/tester/h.sqlite"_s} << QStringList();
    // Only a ~ at the very start is expanded.
    QTest::newRow("a ~ further on is a name") << QByteArray("history = /srv/~/h.sqlite\n")
                                              << QStringList{u"history=/srv/~/h.sqlite"_s} << QStringList();
    // system is the default proxy, so it shows no change.
    QTest::newRow("proxy system") << QByteArray("proxy = system\n") << QStringList() << QStringList();
    // An empty value, bare or as empty quotes, leaves the default in place and is not reported.
    QTest::newRow("empty values keep the defaults") << QByteArray("timeout =\nproxy =\nuser_agent = \"\"\n")
                                                    << QStringList() << QStringList();
    // As Windows Notepad saves it.
    QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("\xEF\xBB\xBF; settings\njobs = 3\nwatch_words = 博彩\n")
                                                  << QStringList{u"jobs=3"_s, u"watch_words=博彩"_s} << QStringList();
    // The _ba literal keeps the embedded NUL, where QByteArray's const char* constructor would
    // stop at it; a NUL in a comment line is tolerated, unlike one in a value.
    QTest::newRow("a NUL in a comment line") << "; old\0line\njobs = 3\n"_ba << QStringList{u"jobs=3"_s}
                                             << QStringList();

    // A bad row expects no setting changed and exactly one problem.
    const auto bad = [](const char *name, const QByteArray &ini, const QString &problem) {
        QTest::newRow(name) << ini << QStringList() << QStringList{problem};
    };
    // timeout accepts 1 to 600 seconds; the rows below show 0.5 and 601 falling outside that
    // range.
    bad("timeout not a number", "timeout = abc\n", u"@FILE@:1: timeout = \"abc\"：不是 1 到 600 之间的秒数"_s);
    bad("timeout too short", "timeout = 0.5\n", u"@FILE@:1: timeout = \"0.5\"：不是 1 到 600 之间的秒数"_s);
    bad("timeout too long", "timeout = 601\n", u"@FILE@:1: timeout = \"601\"：不是 1 到 600 之间的秒数"_s);
    // Once a comment after a value; now text of the value, and so named.
    bad("a comment after a number", "timeout = 5 ; seconds\n",
        u"@FILE@:1: timeout = \"5 ; seconds\"：不是 1 到 600 之间的秒数"_s);
    // retries accepts integers from 0 to 10.
    bad("retries too many", "retries = 11\n", u"@FILE@:1: retries = \"11\"：不是 0 到 10 之间的整数"_s);
    bad("retries negative", "retries = -1\n", u"@FILE@:1: retries = \"-1\"：不是 0 到 10 之间的整数"_s);
    // jobs and per_host take integers from 1 to 256, so 1.5 is refused as well as 0 and 257.
    bad("no jobs", "jobs = 0\n", u"@FILE@:1: jobs = \"0\"：不是 1 到 256 之间的整数"_s);
    bad("jobs a fraction", "jobs = 1.5\n", u"@FILE@:1: jobs = \"1.5\"：不是 1 到 256 之间的整数"_s);
    bad("per_host too many", "per_host = 257\n", u"@FILE@:1: per_host = \"257\"：不是 1 到 256 之间的整数"_s);
    // maybe is neither true nor false; the earlier row shows that no is read as false.
    bad("insecure maybe", "insecure = maybe\n", u"@FILE@:1: insecure = \"maybe\"：不是 true 或 false"_s);
    // The shared tail of every proxy message; the rows refuse an ftp scheme, a missing scheme, and
    // a path after the port.
    const QString proxyProblem = u"：不是 \"system\"、\"none\" 或代理地址，例如 http://HOST:PORT 或 socks5://HOST:PORT"_s;
    bad("proxy of another scheme", "proxy = ftp://127.0.0.1:21\n", u"@FILE@:1: proxy = \"ftp://127.0.0.1:21\""_s + proxyProblem);
    bad("proxy without a scheme", "proxy = 127.0.0.1:3128\n", u"@FILE@:1: proxy = \"127.0.0.1:3128\""_s + proxyProblem);
    bad("proxy with a path", "proxy = http://127.0.0.1:3128/x\n",
        u"@FILE@:1: proxy = \"http://127.0.0.1:3128/x\""_s + proxyProblem);
    // A space inside a language tag is refused.
    bad("accept_language not tags", "accept_language = \"zh CN\"\n",
        u"@FILE@:1: accept_language = \"zh CN\"：不是语言标签的列表，例如 \"zh-CN,zh;q=0.9\""_s);
    // A line break would end the header and start another.
    bad("accept_language with a line break", "accept_language = \"zh-CN\r,en\"\n",
        u"@FILE@:1: accept_language = \"zh-CN\r,en\"：不是语言标签的列表，例如 \"zh-CN,zh;q=0.9\""_s);
    // user_agent must be printable ASCII, so Chinese text is refused.
    bad("user_agent not ASCII", "user_agent = Mirelo 测试\n",
        u"@FILE@:1: user_agent = \"Mirelo 测试\"：不是可打印的 ASCII 文本"_s);
    // The message names the first unknown view and lists the known ones.
    bad("an unknown view", "views = browser, robot\n",
        u"@FILE@:1: views = \"browser, robot\"：“robot”不是访问方式（可用：browser, spider, search, mobile，以逗号分隔）"_s);
    // search_referer must be an http or https address.
    bad("search_referer not a web address", "search_referer = baidu {host}\n",
        u"@FILE@:1: search_referer = \"baidu {host}\"：不是 http 或 https 网址（可用 {host} 代表所查网址的主机）"_s);
    // history_keep_days accepts 0.
    QTest::newRow("history's retention") << QByteArray("history_keep_runs = 5\nhistory_keep_days = 0\n")
                                         << QStringList{u"history_keep_runs=5"_s, u"history_keep_days=0"_s}
                                         << QStringList();
    bad("history_keep_days not a number", "history_keep_days = a year\n",
        u"@FILE@:1: history_keep_days = \"a year\"：不是 0 到 100000 之间的整数"_s);
    // Only ~/ is expanded; any other ~ prefix is refused, and the message asks for a full path.
    bad("history in another user's home", "history = ~bob/h.sqlite\n",
        u"@FILE@:1: history = \"~bob/h.sqlite\"：以 \"~\" 开头，但只有 \"~/\" 表示主目录：请写出完整路径"_s);
    // A misspelt key is reported with the list of known keys rather than ignored.
    bad("unknown key", "timout = 5\n", u"@FILE@:1: 未知的键 \"timout\"（可用的键："_s + keys + u"）"_s);
    bad("key in a section", "[network]\ntimeout = 5\n",
        u"@FILE@:2: 未知的键 \"network/timeout\"（可用的键："_s + keys + u"）"_s);
    // The shared message for lines that are not key = value: an unclosed quote, text after a
    // closing quote, or no key.
    const QString notAValue
            = u"不是 \"键 = 值\" 形式的行（注释行以 \";\" 或 \"#\" 开头；值放在双引号中时，引号后不能再有文字）"_s;
    bad("quote left open", "user_agent = \"Agent/1\n", u"@FILE@:1: "_s + notAValue);
    bad("text after the quotes", "user_agent = \"Agent\" 1\n", u"@FILE@:1: "_s + notAValue);
    // After closing quotes even ; starts no comment, so the line is refused.
    bad("a comment after the quotes", "user_agent = \"Agent\" ; the agent\n", u"@FILE@:1: "_s + notAValue);
    bad("no key", "= 5\n", u"@FILE@:1: "_s + notAValue);
    // A NUL in a value is refused rather than cutting the path short at it.
    bad("a NUL cuts no path", "history = /srv/h\0.sqlite\n"_ba, u"@FILE@:1: 含有空字符（NUL）"_s);
    // A line whose bytes are not valid UTF-8 is refused.
    bad("not UTF-8: GBK", "watch_words = \xB2\xA9\xB2\xCA\n", u"@FILE@:1: 不是 UTF-8 文本（设置文件须以 UTF-8 保存）"_s);
    // QSettings' serialised forms, which it unpacks into any type: this one
    // into a list that announces 4,294,967,280 strings.
    bad("serialised list", "jobs=@Variant(\\0\\0\\0\\v\\0\\xff\\xff\\xff\\xf0)\n",
        u"@FILE@:1: jobs = \"@Variant(\\0\\0\\0\\v\\0\\xff\\xff\\xff\\xf0)\"：是序列化的值（@...），不是文本或数字"_s);
    // The @ forms are refused even inside quotes.
    bad("serialised bytes in quotes", "user_agent = \"@ByteArray(Agent/1)\"\n",
        u"@FILE@:1: user_agent = \"@ByteArray(Agent/1)\"：是序列化的值（@...），不是文本或数字"_s);

    // A bad value on one line does not stop the rest: the good keys still apply, and the problems
    // come in line order.
    QTest::newRow("bad values beside good ones, in the file's order")
            << QByteArray("jobs = 8\ntimeout = soon\nretries = 2\ninsecure = perhaps\n")
            << QStringList{u"retries=2"_s, u"jobs=8"_s}
            << QStringList{u"@FILE@:2: timeout = \"soon\"：不是 1 到 600 之间的秒数"_s,
                           u"@FILE@:4: insecure = \"perhaps\"：不是 true 或 false"_s};
    // CR LF line ends read the same as LF; a timeout of 5 gives 5000ms.
    QTest::newRow("Windows line ends") << QByteArray("; saved by Notepad\r\ntimeout = 5\r\njobs = 4\r\n")
                                       << QStringList{u"timeout=5000ms"_s, u"jobs=4"_s} << QStringList();
    QTest::newRow("quotes and backslashes in quotes") << QByteArray("user_agent = \"Agent \\\"1\\\" \\\\ x; y\"\n")
                                                      << QStringList{u"user_agent=Agent \"1\" \\ x; y"_s}
                                                      << QStringList();
    // [General] counts as no section, so its keys are top-level.
    QTest::newRow("[General] is the top") << QByteArray("[General]\nretries = 1\n") << QStringList{u"retries=1"_s}
                                          << QStringList();
    // Neither value wins silently: the key keeps its default, and a bad
    // value among them is named as well.
    QTest::newRow("a key given twice")
            << QByteArray("jobs = 2\nretries = 1\njobs = 3\njobs = x\n") << QStringList{u"retries=1"_s}
            << QStringList{u"@FILE@:3: jobs 重复出现（第 1 行已给出）"_s, u"@FILE@:4: jobs 重复出现（第 1 行已给出）"_s,
                           u"@FILE@:4: jobs = \"x\"：不是 1 到 256 之间的整数"_s};
}

void TestSettingsFile::readFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, problems);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"mirelo.conf"_s);
    QFile file(path);
    // The write is checked against the full size, so a short write fails the row instead of
    // testing a truncated file.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size());
    file.close();

    const mirelo::SettingsRead read = mirelo::readSettingsFile(path);
    // ::changes calls the file-level helper, because inside this method the name changes is the
    // fetched list.
    QCOMPARE(::changes(read.settings), changes);
    // @FILE@ is replaced by the temporary path, which differs on each run.
    QCOMPARE(read.problems, problems.replaceInStrings(u"@FILE@"_s, path));
}

void TestSettingsFile::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("problems"); // @FILE@: the file's path

    // No file at all is not a problem: the defaults stand.
    QTest::newRow("missing: the defaults") << u"missing"_s << QStringList();
    // A FIFO, a device and a directory each give a single problem naming the path.
    QTest::newRow("FIFO, nobody writing") << u"fifo"_s << QStringList{u"@FILE@ 不是普通文件"_s};
    QTest::newRow("device") << u"device"_s << QStringList{u"@FILE@ 不是普通文件"_s};
    QTest::newRow("directory") << u"directory"_s << QStringList{u"@FILE@ 不是普通文件"_s};
    // A symbolic link to a regular file is followed and read.
    QTest::newRow("a link to a good file") << u"link"_s << QStringList();
    // Exactly 64 KiB is still read; one byte more is refused as a whole.
    QTest::newRow("64 KiB") << u"large"_s << QStringList();
    QTest::newRow("one byte more") << u"larger"_s
                                   << QStringList{u"@FILE@ 大于 64 KiB，不是设置文件"_s};
}

// Read at once or refused at once: a FIFO would otherwise wait for a writer
// for ever, and /dev/zero fill the memory.
void TestSettingsFile::onlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, problems);

    QTemporaryDir dir;
    QString path = dir.filePath(u"mirelo.conf"_s);
    const auto write = [](const QString &at, const QByteArray &bytes) {
        QFile file(at);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // "jobs = 5\n" is 9 bytes, plus 65527 semicolons makes 65536 bytes; the semicolons form one
    // comment line, so jobs = 5 is the only setting.
    const QByteArray padded = "jobs = 5\n" + QByteArray(64 * 1024 - 9, ';');
    // mkfifo makes a FIFO that nobody opens for writing.
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == u"device")
        path = u"/dev/zero"_s;
    else if (kind == u"directory")
        QVERIFY(QDir(dir.path()).mkdir(u"mirelo.conf"_s));
    else if (kind == u"link")
        QVERIFY(write(dir.filePath(u"real.conf"_s), "jobs = 5\n") && QFile::link(dir.filePath(u"real.conf"_s), path));
    else if (kind == u"large")
        QVERIFY(write(path, padded));
    else if (kind == u"larger")
        QVERIFY(write(path, padded + ';'));

    const mirelo::SettingsRead read = mirelo::readSettingsFile(path);
    QCOMPARE(read.problems, problems.replaceInStrings(u"@FILE@"_s, path));
    // jobs is 5 only where the file was read; elsewhere it is the default 16, so a refused file
    // applies nothing.
    QCOMPARE(read.settings.jobs, kind == u"link" || kind == u"large" ? 5 : 16);
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settingsfile.moc"
