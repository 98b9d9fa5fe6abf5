// mirelo-batch end to end: arguments, exit status, output streams and files.

#include "batchtesting.h"
#include "historystore.h"
#include "testserver.h"
#include "xlsxcells.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QProcess>
#include <QTcpServer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace mirelo::test;
using mirelo::test::Route;
using mirelo::test::TestHttpServer;

namespace {

const QByteArray ShopPage = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                            "<title>My Shop</title><meta name=\"keywords\" content=\"Shoes\">"
                            "<meta name=\"description\" content=\"Cheap\"></head></html>";

using Files = QMap<QString, QString>; // path below a directory -> text
using Environment = QMap<QString, QString>;

const QString DefaultUserAgent = u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Mirelo/"
                                 MIRELO_VERSION " Safari/537.36"_s;

bool writeFiles(const QString &dir, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(dir + u'/' + it.key());
        if (!QDir().mkpath(QFileInfo(file).path()) || !file.open(QIODevice::WriteOnly)
            || file.write(it.value().toUtf8()) < 0)
            return false;
    }
    return true;
}

// mirelo-batch, run without blocking so that the test's server answers it.
// A sites root stands in for "/" when it looks for web-server configuration.
// Its settings file is dir/config/Mirelo/mirelo.conf, its history
// dir/data/Mirelo/history.sqlite, and no proxy comes from the
// environment unless the test puts it there. A wrapper command
// (sh -c ...) may start it, with its path and arguments after the wrapper's.
class BatchRun final
{
public:
    BatchRun(const QStringList &arguments, const QByteArray &input, const QString &dir, const QString &sitesRoot = {},
             const Environment &extra = {}, const QStringList &wrapper = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!sitesRoot.isEmpty())
            environment.insert(u"MIRELO_SITES_ROOT"_s, sitesRoot);
        environment.insert(u"XDG_CONFIG_HOME"_s, QDir(dir).filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, QDir(dir).filePath(u"data"_s));
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            environment.remove(QString::fromLatin1(name));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(dir);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_err += QString::fromUtf8(m_process.readAllStandardError()); });
        if (wrapper.isEmpty())
            m_process.start(QStringLiteral(MIRELO_BATCH), arguments);
        else
            m_process.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral(MIRELO_BATCH)} + arguments);
        m_process.write(input);
        m_process.closeWriteChannel();
    }

    bool waitForEnd()
    {
        [this] { QTRY_COMPARE_WITH_TIMEOUT(m_process.state(), QProcess::NotRunning, 30000); }();
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        m_out = QString::fromUtf8(m_process.readAllStandardOutput());
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit;
    }

    QProcess m_process;
    QString m_err;
    QString m_out;
};

} // namespace

class TestMireloBatch final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void finishedBatch();
    void standardInputAndManualCharset();
    void refusals_data();
    void refusals();
    void ctrlCStopsAndKeepsWhatWasWritten_data();
    void ctrlCStopsAndKeepsWhatWasWritten();
    void localSitesList_data();
    void localSitesList();
    void unreadableSitesStopTheBatchBeforeItStarts();
    void noWebServerLeavesTheListAlone();
    void headersFromSettings_data();
    void headersFromSettings();
    void proxiesAndChineseHosts_data();
    void proxiesAndChineseHosts();
    void certificates_data();
    void certificates();
    void retries_data();
    void retries();
    void timeoutWithRetry();
    void badSettingsFile_data();
    void badSettingsFile();
    void truncatedPage();
    void sitemapGivesTheList();
    void sitemapListOnly();
    void unreadableSitemapsWriteNothing_data();
    void unreadableSitemapsWriteNothing();
    void problemsAndChangesAcrossTwoBatches();
    void hijackSignsAndWatchWords();
    void viewsAndCloaking();
    void alertsAcrossBatches();
    void failedAlertsChangeNothingElse_data();
    void failedAlertsChangeNothingElse();
    void fourPartsAtOnceIntoOneHistory();
    void unusableHistory_data();
    void unusableHistory();
    void fullDisk_data();
    void fullDisk();
    void reportKeptWhenTheRunIsRefused_data();
    void reportKeptWhenTheRunIsRefused();
    void reportOnAFullDisk_data();
    void reportOnAFullDisk();
    void clashingOrUnwritableFiles_data();
    void clashingOrUnwritableFiles();
    void unicodeListFiles_data();
    void unicodeListFiles();
    void resultFileInTheLocalesCharset_data();
    void resultFileInTheLocalesCharset();

private:
    QString at(const QString &path) const { return m_server->url(path).toString(); }
    // Writes the settings file that BatchRun's mirelo-batch reads.
    bool writeSettings(const QByteArray &ini) const
    {
        return ini.isEmpty() || writeFiles(m_dir->path(), {{u"config/Mirelo/mirelo.conf"_s, QString::fromUtf8(ini)}});
    }
    QString settingsPath() const { return m_dir->filePath(u"config/Mirelo/mirelo.conf"_s); }
    // A sendmail that keeps each message it is given, and its arguments, in
    // dir/mail: N.eml and N.args. The PATH that finds it first.
    QString fakeSendmail() const
    {
        const QString mail = m_dir->filePath(u"mail"_s);
        const QString script = u"#!/bin/sh\nn=$(ls '%1' | grep -c eml)\nprintf '%s\\n' \"$@\" >'%1/'$n.args\n"
                               "cat >'%1/'$n.eml\n"_s.arg(mail);
        if (!QDir().mkpath(mail) || !writeFiles(m_dir->path(), {{u"bin/sendmail"_s, script}})
            || !QFile::setPermissions(m_dir->filePath(u"bin/sendmail"_s), QFile::ReadOwner | QFile::ExeOwner))
            return {};
        return m_dir->filePath(u"bin"_s) + u':' + qEnvironmentVariable("PATH");
    }
    QStringList mails() const { return QDir(m_dir->filePath(u"mail"_s)).entryList({u"*.eml"_s}, QDir::Files, QDir::Name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHttpServer> m_server;
};

void TestMireloBatch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->start());
}

void TestMireloBatch::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

void TestMireloBatch::finishedBatch()
{
    m_server->setPage(u"/shop"_s, ShopPage);
    m_server->setRedirect(u"/old"_s, at(u"/shop"_s).toUtf8());
    const QString failing = u"http://127.0.0.1:%1/gone"_s.arg(closedPort());
    const QString listFile = m_dir->filePath(u"list.txt"_s);
    QFile list(listFile);
    QVERIFY(list.open(QIODevice::WriteOnly));
    // LF line breaks and a final one: four entries, the last blank.
    list.write(at(u"/old"_s).mid(7).toUtf8() + '\n' + failing.toUtf8() + '\n' + at(u"/shop"_s).toUtf8() + '\n');
    list.close();

    const QString outDir = m_dir->filePath(u"out"_s);
    QVERIFY(QDir().mkdir(outDir));
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);
    BatchRun run({u"--xls"_s, u"--output-dir"_s, outDir, u"--jsonl"_s, jsonl, listFile}, {}, m_dir->path());
    QVERIFY(run.waitForEnd());

    QCOMPARE(run.m_process.exitCode(), 0);
    QCOMPARE(run.m_out, todaysFile(outDir, true) + u'\n');
    QVERIFY2(run.m_err.contains(u"分析完成，耗时："_s), qPrintable(run.m_err));
    QVERIFY2(run.m_err.contains(u"共查询完4个域名，耗时："_s), qPrintable(run.m_err));
    QCOMPARE(readAll(todaysFile(outDir, true)),
             QString(u"\uFEFF"_s + at(u"/old"_s) + u"\tmy shop\t  shoes\t  cheap\r\n"_s + failing
                     + u"\t超时\t超时\t超时\r\n"_s + at(u"/shop"_s) + u"\tmy shop\t  shoes\t  cheap\r\n"_s)
                 .toUtf8());

    const QList<QByteArray> lines = readAll(jsonl).split('\n');
    QCOMPARE(lines.size(), 4); // three objects and the final line end
    const QJsonObject redirected = QJsonDocument::fromJson(lines.at(0)).object();
    QCOMPARE(redirected.value(u"address"_s).toString(), at(u"/old"_s));
    QCOMPARE(redirected.value(u"title"_s).toString(), u"my shop"_s);
    QCOMPARE(redirected.value(u"keywords"_s).toString(), u"  shoes"_s);
    QCOMPARE(redirected.value(u"description"_s).toString(), u"  cheap"_s);
    QCOMPARE(redirected.value(u"status"_s).toInt(), 200);
    QCOMPARE(redirected.value(u"final_url"_s).toString(), at(u"/shop"_s));
    QCOMPARE(redirected.value(u"charset"_s).toString(), u"utf-8"_s);
    QCOMPARE(redirected.value(u"encoding"_s).toString().toUpper(), u"UTF-8"_s);
    QVERIFY(redirected.value(u"ms"_s).isDouble());
    QVERIFY(redirected.value(u"error"_s).isNull());
    QVERIFY(redirected.value(u"failure"_s).isNull());
    QCOMPARE(redirected.value(u"redirects"_s).toArray(),
             (QJsonArray{QJsonObject{{u"status"_s, 302}, {u"url"_s, at(u"/old"_s)}}}));
    QCOMPARE(redirected.value(u"content_type"_s).toString(), u"text/html"_s);
    QCOMPARE(redirected.value(u"bytes"_s).toInteger(), ShopPage.size());
    QCOMPARE(redirected.value(u"truncated"_s), QJsonValue(false));
    QCOMPARE(redirected.value(u"attempts"_s).toInt(), 1);

    const QJsonObject failed = QJsonDocument::fromJson(lines.at(1)).object();
    QCOMPARE(failed.value(u"address"_s).toString(), failing);
    QCOMPARE(failed.value(u"title"_s).toString(), u"超时"_s);
    QVERIFY(failed.value(u"status"_s).isNull());
    QVERIFY(failed.value(u"charset"_s).isNull());
    QVERIFY(failed.value(u"encoding"_s).isNull());
    QVERIFY(!failed.value(u"error"_s).toString().isEmpty());
    QCOMPARE(failed.value(u"failure"_s).toString(), u"refused"_s);
    QCOMPARE(failed.value(u"redirects"_s).toArray(), QJsonArray());
    QVERIFY(failed.value(u"content_type"_s).isNull());
    QCOMPARE(failed.value(u"bytes"_s).toInteger(), 0);
    QCOMPARE(failed.value(u"truncated"_s), QJsonValue(false));

    QCOMPARE(QJsonDocument::fromJson(lines.at(2)).object().value(u"address"_s).toString(), at(u"/shop"_s));
}

void TestMireloBatch::standardInputAndManualCharset()
{
    // A Big5 page that claims to be UTF-8: --charset decides.
    m_server->setPage(u"/tw"_s, "<html><head><meta charset=utf-8><title>" + QByteArray::fromHex("c163c5e9bcd0c344")
                                     + "</title></head></html>");
    const QByteArray input = "  " + at(u"/tw"_s).toUtf8() + "\r\n";
    BatchRun run({u"--command"_s, u"title"_s, u"--charset"_s, u"big5"_s, u"--jobs"_s, u"1"_s, u"-"_s}, input,
                 m_dir->path());
    QVERIFY(run.waitForEnd());

    QCOMPARE(run.m_process.exitCode(), 0);
    // The current directory is the default; the entry is written trimmed.
    QCOMPARE(run.m_out, todaysFile(m_dir->path(), false) + u'\n');
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + at(u"/tw"_s) + u"\r\n标题:繁體標題\r\n\r\n\r\n"_s).toUtf8());
    // The progress caption shows the entry as split, spaces included.
    QVERIFY2(run.m_err.contains(u"共2个，正查第1个URL，URL：  "_s + at(u"/tw"_s) + u"，请稍等……"_s),
             qPrintable(run.m_err));
}

void TestMireloBatch::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QByteArray page = "127.0.0.1:1/x";
    QTest::newRow("unknown option") << QStringList{u"--frobnicate"_s} << page << 2 << u"frobnicate"_s;
    QTest::newRow("unknown command") << QStringList{u"--command"_s, u"titles"_s} << page << 2 << u"--command"_s;
    QTest::newRow("no jobs") << QStringList{u"--jobs"_s, u"0"_s} << page << 2 << u"--jobs"_s;
    QTest::newRow("jobs not a number") << QStringList{u"--jobs"_s, u"many"_s} << page << 2 << u"--jobs"_s;
    QTest::newRow("list-only alone") << QStringList{u"--list-only"_s} << page << 2 << u"--local-sites"_s;
    QTest::newRow("two lists") << QStringList{u"a.txt"_s, u"b.txt"_s} << page << 2 << u"at most one"_s;
    QTest::newRow("sitemap and a list") << QStringList{u"--sitemap"_s, u"s.xml"_s, u"a.txt"_s} << page << 2
                                        << u"either --sitemap or a list FILE"_s;
    QTest::newRow("missing list") << QStringList{u"missing.txt"_s} << page << 1 << u"missing.txt"_s;
    QTest::newRow("empty list") << QStringList{} << QByteArray("   ") << 1 << u"请输入要查询的URL"_s;
    QTest::newRow("chinese first, keywords") << QStringList{u"--command"_s, u"keywords"_s} << QByteArray("中国.cn") << 1
                                             << u"抱歉，请不要输入中文域名！"_s;
    QTest::newRow("unwritable result file") << QStringList{u"--output-dir"_s, u"no/such/dir"_s} << page << 1
                                            << u"no/such/dir"_s;
    QTest::newRow("unwritable summary") << QStringList{u"--summary"_s, u"no/such/dir/s.json"_s} << page << 1
                                        << u"mirelo-batch: cannot write \"no/such/dir/s.json\""_s;
    QTest::newRow("unwritable jsonl") << QStringList{u"--jsonl"_s, u"no/such/dir/r.jsonl"_s} << page << 1
                                      << u"r.jsonl"_s;
    QTest::newRow("timeout not a number") << QStringList{u"--timeout"_s, u"soon"_s} << page << 2
                                          << u"mirelo-batch: --timeout \"soon\"：不是 1 到 600 之间的秒数\n"_s;
    QTest::newRow("too many retries") << QStringList{u"--retries"_s, u"11"_s} << page << 2
                                      << u"mirelo-batch: --retries \"11\"：不是 0 到 10 之间的整数\n"_s;
    QTest::newRow("proxy of another scheme")
            << QStringList{u"--proxy"_s, u"ftp://127.0.0.1:21"_s} << page << 2
            << u"mirelo-batch: --proxy \"ftp://127.0.0.1:21\"：不是 \"system\"、\"none\" 或代理地址，例如 "
               "http://HOST:PORT 或 socks5://HOST:PORT\n"_s;
    QTest::newRow("proxy and no proxy") << QStringList{u"--proxy"_s, u"http://127.0.0.1:3128"_s, u"--no-proxy"_s}
                                        << page << 2 << u"mirelo-batch: give either --proxy or --no-proxy\n"_s;
    QTest::newRow("accept-language not tags")
            << QStringList{u"--accept-language"_s, u"Chinese please"_s} << page << 2
            << u"mirelo-batch: --accept-language \"Chinese please\"：不是语言标签的列表，例如 "
               "\"zh-CN,zh;q=0.9\"\n"_s;
    QTest::newRow("alert of another scheme")
            << QStringList{u"--alert"_s, u"ftp://127.0.0.1/hook"_s} << page << 2
            << u"mirelo-batch: --alert \"ftp://127.0.0.1/hook\"：既不是 http(s) 网址，也不是 mailto: 邮件地址\n"_s;
    QTest::newRow("mailto with a line break")
            << QStringList{u"--alert"_s, u"https://127.0.0.1/hook"_s, u"--alert"_s,
                           u"mailto:ops@example.com\nBcc: all@example.net"_s}
            << page << 2
            << u"mirelo-batch: --alert \"mailto:ops@example.com\\nBcc: all@example.net\"：含有换行或其他控制字符\n"_s;
    QTest::newRow("unknown fail-on") << QStringList{u"--fail-on"_s, u"sometimes"_s} << page << 2
                                     << u"mirelo-batch: unknown --fail-on \"sometimes\"; use new or any\n"_s;
    QTest::newRow("user agent with a line break") << QStringList{u"--user-agent"_s, u"Agent\nX-Evil: 1"_s} << page << 2
                                                  << u"mirelo-batch: --user-agent \"Agent\nX-Evil: 1\"：不是可打印的 ASCII 文本\n"_s;
}

void TestMireloBatch::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    BatchRun run(arguments, input, m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), exitCode);
    QVERIFY2(run.m_err.contains(message), qPrintable(run.m_err));
    QCOMPARE(run.m_out, QString());
}

void TestMireloBatch::ctrlCStopsAndKeepsWhatWasWritten_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("remaining");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl-C, the rest counted") << int(SIGINT) << false << 130;
    QTest::newRow("Ctrl-C, the rest kept with --remaining") << int(SIGINT) << true << 130;
    QTest::newRow("SIGTERM (timeout, a service stop)") << int(SIGTERM) << true << 143;
    QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP) << true << 129;
}

// Ctrl-C (or SIGTERM, SIGHUP) while the second address loads: it is still
// written, the stop is seen at the third, and the third and fourth (after a
// full-width comma) are the rest; run on their own they finish the same file
// an unstopped run writes.
void TestMireloBatch::ctrlCStopsAndKeepsWhatWasWritten()
{
    QFETCH(int, signal);
    QFETCH(bool, remaining);
    QFETCH(int, exitCode);
    Route held;
    held.body = ShopPage;
    held.held = true;
    m_server->setPage(u"/1"_s, ShopPage);
    m_server->setRoute(u"/2"_s, held);
    m_server->setPage(u"/3"_s, ShopPage);
    m_server->setPage(u"/4"_s, ShopPage);
    const QString third = at(u"/3"_s).mid(7);
    const QString fourth = u" "_s + at(u"/4"_s);
    const QByteArray input = at(u"/1"_s).toUtf8() + '\n' + at(u"/2"_s).toUtf8() + "\n\n" + third.toUtf8()
            + "\xEF\xBC\x8C" + fourth.toUtf8() + '\n';
    const QString rest = m_dir->filePath(u"rest.txt"_s);
    BatchRun run(remaining ? QStringList{u"--remaining"_s, rest} : QStringList(), input, m_dir->path());

    QTRY_VERIFY_WITH_TIMEOUT(run.m_err.contains(u"正查第2个"_s), 20000);
    ::kill(pid_t(run.m_process.processId()), signal);
    QTRY_VERIFY_WITH_TIMEOUT(run.m_err.contains(u"stopping"_s), 20000);
    m_server->release(u"/2"_s);
    QVERIFY(run.waitForEnd());

    QCOMPARE(run.m_process.exitCode(), exitCode);
    QCOMPARE(run.m_out, todaysFile(m_dir->path(), false) + u'\n');
    QVERIFY2(run.m_err.contains(u"程序已经成功停止，共耗时："_s), qPrintable(run.m_err));
    const QString written = QString::fromUtf8(readAll(todaysFile(m_dir->path(), false)));
    QVERIFY(written.contains(at(u"/1"_s)));
    QVERIFY(written.contains(at(u"/2"_s)));
    QVERIFY(!written.contains(at(u"/3"_s)));
    QVERIFY(!written.contains(at(u"/4"_s)));
    if (!remaining) {
        QVERIFY2(run.m_err.contains(u"mirelo-batch: 2 addresses not queried"_s), qPrintable(run.m_err));
        QVERIFY(!QFile::exists(rest));
        return;
    }
    QCOMPARE(readAll(rest), (third + u'\n' + fourth + u'\n').toUtf8());

    BatchRun resumed({rest}, {}, m_dir->path());
    QVERIFY(resumed.waitForEnd());
    QCOMPARE(resumed.m_process.exitCode(), 0);

    const QString whole = m_dir->filePath(u"whole"_s);
    QVERIFY(QDir().mkdir(whole));
    BatchRun unstopped({u"--output-dir"_s, whole}, input, m_dir->path());
    QVERIFY(unstopped.waitForEnd());
    QCOMPARE(unstopped.m_process.exitCode(), 0);
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)), readAll(todaysFile(whole, false)));
    QCOMPARE(readAll(todaysFile(whole, false)).count("网址:"), 4);
}

void TestMireloBatch::localSitesList_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // @ROOT@: the sites root

    const QString nginx = u"etc/nginx/nginx.conf"_s;
    const QString apache = u"etc/apache2/apache2.conf"_s;
    const QString nginxSite = u"events {}\nhttp {\n  server { server_name n.example; }\n}\n"_s;
    const QString apacheSites = u"IncludeOptional sites-enabled/*.conf\n"_s;
    QTest::newRow("no web server") << Files{{u"etc/hostname"_s, u"box\n"_s}} << 0 << QString() << QString();
    QTest::newRow("nginx and Apache names")
            << Files{{nginx, nginxSite},
                     {apache, apacheSites},
                     {u"etc/apache2/sites-enabled/a.conf"_s, u"<VirtualHost *:80>\nServerName a.example\n</VirtualHost>\n"_s}}
            << 0 << u"n.example\na.example\n"_s << QString();
    QTest::newRow("broken nginx")
            << Files{{nginx, u"events {}\nhttp {\n  server { listen 80 }\n}\n"_s}} << 1 << QString()
            << u"mirelo-batch: @ROOT@/etc/nginx/nginx.conf:3: directive \"listen\" is not terminated by \";\"\n"_s;
    QTest::newRow("broken Apache")
            << Files{{apache, u"<VirtualHost *:80>\nServerName a.example\n</Virtualhost>\n</VirtualHost>\n"_s}} << 1
            << QString() << u"mirelo-batch: @ROOT@/etc/apache2/apache2.conf:4: \"</VirtualHost>\" closes no open section\n"_s;
    // One broken site empties the list, the nginx names as well.
    QTest::newRow("broken Apache site")
            << Files{{nginx, nginxSite},
                     {apache, apacheSites},
                     {u"etc/apache2/sites-enabled/a.conf"_s,
                      u"<VirtualHost *:80>\nServerName a.example\nInclude a-extra.conf\n</VirtualHost>\n"_s}}
            << 1 << QString()
            << u"mirelo-batch: @ROOT@/etc/apache2/sites-enabled/a.conf:3: cannot read \"@ROOT@/etc/apache2/a-extra.conf\":"
               " No such file or directory\n"_s;
}

void TestMireloBatch::localSitesList()
{
    QFETCH(Files, files);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const QString root = m_dir->filePath(u"root"_s);
    QVERIFY(writeFiles(root, files));
    BatchRun run({u"--local-sites"_s, u"--list-only"_s}, {}, m_dir->path(), root);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_err, err.replace(u"@ROOT@"_s, root));
    QCOMPARE(run.m_out, out);
    QCOMPARE(run.m_process.exitCode(), exitCode);
}

void TestMireloBatch::unreadableSitesStopTheBatchBeforeItStarts()
{
    m_server->setPage(u"/shop"_s, ShopPage);
    const QString root = m_dir->filePath(u"root"_s);
    QVERIFY(writeFiles(root, {{u"etc/nginx/nginx.conf"_s, u"events {}\nhttp {\n  server { server_name \"n.example; }\n}\n"_s},
                              {u"list.txt"_s, at(u"/shop"_s)}}));
    const QString outDir = m_dir->filePath(u"out"_s);
    QVERIFY(QDir().mkdir(outDir));
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);

    BatchRun run({u"--local-sites"_s, u"--output-dir"_s, outDir, u"--jsonl"_s, jsonl, root + u"/list.txt"_s}, {},
                 m_dir->path(), root);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 1);
    QCOMPARE(run.m_err, u"mirelo-batch: "_s + root + u"/etc/nginx/nginx.conf:3: unclosed quote\n"_s);
    QCOMPARE(run.m_out, QString());
    QCOMPARE(QDir(outDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QFile::exists(jsonl));
}

void TestMireloBatch::noWebServerLeavesTheListAlone()
{
    m_server->setPage(u"/shop"_s, ShopPage);
    const QString root = m_dir->filePath(u"root"_s);
    QVERIFY(QDir().mkdir(root));
    BatchRun run({u"--local-sites"_s, u"--command"_s, u"title"_s, u"-"_s}, at(u"/shop"_s).toUtf8(), m_dir->path(), root);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);
    QCOMPARE(run.m_out, todaysFile(m_dir->path(), false) + u'\n');
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + at(u"/shop"_s) + u"\r\n标题:my shop\r\n\r\n\r\n"_s).toUtf8());
}

void TestMireloBatch::headersFromSettings_data()
{
    QTest::addColumn<QByteArray>("settings"); // the settings file; none when empty
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<QString>("acceptLanguage");

    const QByteArray file = "user_agent = \"FileAgent/1 (X11; Linux)\"\naccept_language = \"de-DE,de;q=0.9\"\n";
    QTest::newRow("defaults, Chinese locale") << QByteArray() << QStringList() << u"zh_CN.UTF-8"_s << DefaultUserAgent
                                              << u"zh-CN,zh;q=0.9"_s;
    QTest::newRow("defaults, American locale") << QByteArray() << QStringList() << u"en_US.UTF-8"_s << DefaultUserAgent
                                               << u"en-US,en;q=0.9"_s;
    QTest::newRow("settings file") << file << QStringList() << u"zh_CN.UTF-8"_s << u"FileAgent/1 (X11; Linux)"_s
                                   << u"de-DE,de;q=0.9"_s;
    QTest::newRow("options over the file")
            << file << QStringList{u"--user-agent"_s, u"CliAgent/2"_s, u"--accept-language"_s, u"fr-FR, fr;q=0.8"_s}
            << u"zh_CN.UTF-8"_s << u"CliAgent/2"_s << u"fr-FR, fr;q=0.8"_s;
}

// Both headers go out with the first request and with the redirect's.
void TestMireloBatch::headersFromSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, locale);
    QFETCH(QString, userAgent);
    QFETCH(QString, acceptLanguage);

    m_server->setRedirect(u"/hop"_s, "/shop");
    m_server->setPage(u"/shop"_s, ShopPage);
    QVERIFY(writeSettings(settings));
    BatchRun run(arguments << u"--views"_s << u"browser"_s << u"--command"_s << u"title"_s << u"-"_s,
                 at(u"/hop"_s).toUtf8(), m_dir->path(), {}, {{u"LC_ALL"_s, locale}});
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);

    for (const QString &path : {u"/hop"_s, u"/shop"_s}) {
        const QList<ReceivedRequest> received = m_server->receivedRequests(path);
        QCOMPARE(received.size(), 1);
        QCOMPARE(QString::fromLatin1(received[0].header("User-Agent")), userAgent);
        QCOMPARE(QString::fromLatin1(received[0].header("Accept-Language")), acceptLanguage);
    }
}

void TestMireloBatch::proxiesAndChineseHosts_data()
{
    QTest::addColumn<QByteArray>("settings"); // @PROXY@: the proxy's URL
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<bool>("originByProxy"); // the origin's page is asked of the proxy too
    QTest::addColumn<bool>("proxied");

    const QString proxy = u"@PROXY@"_s;
    QTest::newRow("proxy of the environment, no_proxy for the origin")
            << QByteArray() << QStringList() << Environment{{u"http_proxy"_s, proxy}, {u"no_proxy"_s, u"127.0.0.1"_s}}
            << false << true;
    QTest::newRow("--proxy, no_proxy for the origin")
            << QByteArray() << QStringList{u"--proxy"_s, proxy} << Environment{{u"no_proxy"_s, u"127.0.0.1"_s}}
            << false << true;
    QTest::newRow("proxy of the settings file") << QByteArray("proxy = @PROXY@\n") << QStringList() << Environment()
                                                << true << true;
    QTest::newRow("--no-proxy over the environment") << QByteArray() << QStringList{u"--no-proxy"_s}
                                                     << Environment{{u"http_proxy"_s, proxy}} << false << false;
    QTest::newRow("proxy none in the file") << QByteArray("proxy = none\n") << QStringList()
                                            << Environment{{u"http_proxy"_s, proxy}} << false << false;
}

// A host written in Chinese is asked for by its ASCII form (which only the
// proxy can answer) and written as typed.
void TestMireloBatch::proxiesAndChineseHosts()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(Environment, environment);
    QFETCH(bool, originByProxy);
    QFETCH(bool, proxied);

    TestHttpServer proxy;
    QVERIFY(proxy.start());
    proxy.setPage(u"/idn"_s, "<title>idn by proxy</title>");
    proxy.setPage(u"/shop"_s, "<title>shop by proxy</title>");
    m_server->setPage(u"/shop"_s, ShopPage);
    const QString proxyUrl = u"http://127.0.0.1:%1"_s.arg(proxy.serverPort());
    QVERIFY(writeSettings(settings.replace("@PROXY@", proxyUrl.toUtf8())));
    arguments.replaceInStrings(u"@PROXY@"_s, proxyUrl);
    for (QString &value : environment)
        value.replace(u"@PROXY@"_s, proxyUrl);

    const QString chinese = u"http://测试.invalid/idn"_s;
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);
    BatchRun run(arguments << u"--views"_s << u"browser"_s << u"--command"_s << u"title"_s << u"--jsonl"_s << jsonl
                           << u"-"_s,
                 (chinese + u'\n' + at(u"/shop"_s)).toUtf8(), m_dir->path(), {}, environment);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);

    const QString title = proxied ? u"idn by proxy"_s : u"超时"_s;
    const QString shopTitle = originByProxy ? u"shop by proxy"_s : u"my shop"_s;
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + chinese + u"\r\n标题:"_s + title + u"\r\n\r\n\r\n"_s + u"网址:"_s + at(u"/shop"_s)
                     + u"\r\n标题:"_s + shopTitle + u"\r\n\r\n\r\n"_s)
                 .toUtf8());
    const QList<ReceivedRequest> viaProxy = proxy.receivedRequests(u"/idn"_s);
    QCOMPARE(viaProxy.size(), proxied ? 1 : 0);
    if (proxied)
        QCOMPARE(viaProxy[0].target, QByteArray("http://xn--0zwm56d.invalid/idn"));
    QCOMPARE(proxy.requestCount(u"/shop"_s), originByProxy ? 1 : 0);
    QCOMPARE(m_server->requestCount(u"/shop"_s), originByProxy ? 0 : 1);
    const QJsonObject first = QJsonDocument::fromJson(readAll(jsonl).split('\n').at(0)).object();
    QCOMPARE(first.value(u"address"_s).toString(), chinese);
}

void TestMireloBatch::certificates_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("read");

    QTest::newRow("checked by default") << QByteArray() << QStringList() << false;
    QTest::newRow("--insecure") << QByteArray() << QStringList{u"--insecure"_s} << true;
    QTest::newRow("insecure in the file") << QByteArray("insecure = true\n") << QStringList() << true;
    QTest::newRow("insecure false in the file") << QByteArray("insecure = false\n") << QStringList() << false;
}

void TestMireloBatch::certificates()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(bool, read);

    QString error;
    const auto identity = makeSelfSignedIdentity(m_dir->path(), &error);
    QVERIFY2(identity, qPrintable(error));
    TestHttpServer secure;
    QVERIFY(secure.startTls(*identity));
    secure.setPage(u"/shop"_s, ShopPage);

    QVERIFY(writeSettings(settings));
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);
    const QString address = secure.url(u"/shop"_s).toString();
    BatchRun run(arguments << u"--command"_s << u"title"_s << u"--jsonl"_s << jsonl << u"-"_s, address.toUtf8(),
                 m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);

    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + address + u"\r\n标题:"_s + (read ? u"my shop"_s : u"超时"_s) + u"\r\n\r\n\r\n"_s).toUtf8());
    const QJsonObject line = QJsonDocument::fromJson(readAll(jsonl)).object();
    if (read) {
        QVERIFY(line.value(u"error"_s).isNull());
        QCOMPARE(line.value(u"status"_s).toInt(), 200);
    } else {
        QVERIFY2(line.value(u"error"_s).toString().contains(u"certificate"_s), qPrintable(line.value(u"error"_s).toString()));
        QCOMPARE(line.value(u"failure"_s).toString(), u"certificate"_s);
    }
    const QString warning = u"mirelo-batch: insecure: TLS certificates are not checked\n"_s;
    QCOMPARE(run.m_err.count(warning), read ? 1 : 0);
}

void TestMireloBatch::retries_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("status"); // 0 for null
    QTest::addColumn<int>("requests");

    QTest::newRow("two retries after two 503s") << QByteArray() << QStringList{u"--retries"_s, u"2"_s} << u"flaky"_s
                                                << 200 << 3;
    QTest::newRow("one retry in the file") << QByteArray("retries = 1\n") << QStringList() << u"无"_s << 503 << 2;
    QTest::newRow("option over the file") << QByteArray("retries = 1\n") << QStringList{u"--retries"_s, u"0"_s}
                                          << u"无"_s << 503 << 1;
}

// A route whose first two answers are 503s.
void TestMireloBatch::retries()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, title);
    QFETCH(int, status);
    QFETCH(int, requests);

    Route flaky;
    flaky.body = "<title>flaky</title>";
    flaky.failFirst = 2;
    m_server->setRoute(u"/flaky"_s, flaky);
    QVERIFY(writeSettings(settings));
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);
    BatchRun run(arguments << u"--views"_s << u"browser"_s << u"--command"_s << u"title"_s << u"--jsonl"_s << jsonl
                           << u"-"_s,
                 at(u"/flaky"_s).toUtf8(), m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);

    QCOMPARE(m_server->requestCount(u"/flaky"_s), requests);
    const QJsonObject line = QJsonDocument::fromJson(readAll(jsonl)).object();
    QCOMPARE(line.value(u"title"_s).toString(), title);
    QCOMPARE(line.value(u"status"_s).toInt(), status);
    QCOMPARE(line.value(u"attempts"_s).toInt(), requests);
    QVERIFY(line.value(u"error"_s).isNull());
}

// Each attempt has the whole time limit; the pause between them is short.
void TestMireloBatch::timeoutWithRetry()
{
    Route slow;
    slow.delay = std::chrono::seconds(6);
    m_server->setRoute(u"/slow"_s, slow);
    QVERIFY(writeSettings("timeout = 3\nretries = 2\n"));
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);
    BatchRun run({u"--views"_s, u"browser"_s, u"--timeout"_s, u"1"_s, u"--retries"_s, u"1"_s, u"--command"_s, u"title"_s, u"--jsonl"_s, jsonl, u"-"_s},
                 at(u"/slow"_s).toUtf8(), m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);

    QCOMPARE(m_server->requestCount(u"/slow"_s), 2);
    const QJsonObject line = QJsonDocument::fromJson(readAll(jsonl)).object();
    QCOMPARE(line.value(u"title"_s).toString(), u"超时"_s);
    QCOMPARE(line.value(u"error"_s).toString(), u"timed out after 1 s (2 attempts)"_s);
    QCOMPARE(line.value(u"failure"_s).toString(), u"timeout"_s);
    QCOMPARE(line.value(u"attempts"_s).toInt(), 2);
    const qint64 ms = line.value(u"ms"_s).toInteger();
    QVERIFY2(ms >= 2500 && ms < 6000, qPrintable(QString::number(ms)));
}

void TestMireloBatch::badSettingsFile_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err"); // @FILE@: the settings file

    QTest::newRow("timeout") << QByteArray("timeout = abc\n") << QStringList()
                             << u"mirelo-batch: @FILE@:1: timeout = \"abc\"：不是 1 到 600 之间的秒数\n"_s;
    // The file is wrong whatever the options say.
    QTest::newRow("timeout, overridden") << QByteArray("timeout = abc\n") << QStringList{u"--timeout"_s, u"5"_s}
                                         << u"mirelo-batch: @FILE@:1: timeout = \"abc\"：不是 1 到 600 之间的秒数\n"_s;
    QTest::newRow("two bad values")
            << QByteArray("per_host = 0\njobs = many\n") << QStringList()
            << u"mirelo-batch: @FILE@:1: per_host = \"0\"：不是 1 到 256 之间的整数\n"
               "mirelo-batch: @FILE@:2: jobs = \"many\"：不是 1 到 256 之间的整数\n"_s;
    QTest::newRow("a value in QSettings' serialised form")
            << QByteArray("jobs=@Variant(\\0\\0\\0\\v\\0\\xff\\xff\\xff\\xf0)\n") << QStringList()
            << u"mirelo-batch: @FILE@:1: jobs = \"@Variant(\\0\\0\\0\\v\\0\\xff\\xff\\xff\\xf0)\"：是序列化的值"
               "（@...），不是文本或数字\n"_s;
    // Neither value wins silently.
    QTest::newRow("a key given twice") << QByteArray("jobs = 2\njobs = 3\n") << QStringList()
                                       << u"mirelo-batch: @FILE@:2: jobs 重复出现（第 1 行已给出）\n"_s;
    QTest::newRow("an alert neither http nor mailto")
            << QByteArray("alerts = https://hooks.example/h, file:///etc/passwd\n") << QStringList()
            << u"mirelo-batch: @FILE@: alerts = \"file:///etc/passwd\"：既不是 http(s) 网址，也不是 mailto: 邮件地址\n"_s;
    // Nobody writes to it: reading it would wait for ever.
    QTest::newRow("a FIFO") << QByteArray("FIFO") << QStringList() << u"mirelo-batch: @FILE@ 不是普通文件\n"_s;
}

void TestMireloBatch::badSettingsFile()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);

    m_server->setPage(u"/shop"_s, ShopPage);
    if (settings == "FIFO") {
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).path()));
        QCOMPARE(::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600), 0);
    } else {
        QVERIFY(writeSettings(settings));
    }
    BatchRun run(arguments << u"-"_s, at(u"/shop"_s).toUtf8(), m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 2);
    QCOMPARE(run.m_err, err.replace(u"@FILE@"_s, settingsPath()));
    QCOMPARE(run.m_out, QString());
    QCOMPARE(m_server->totalRequests(), 0);
    QVERIFY(!QFile::exists(todaysFile(m_dir->path(), false)));
}

// A page cut at the size bound. The browser alone fetches it: three views of
// an endless page test nothing more and take three times as long.
void TestMireloBatch::truncatedPage()
{
    Route endless;
    endless.endless = true;
    endless.body = "<title>endless</title>";
    m_server->setRoute(u"/endless"_s, endless);
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);
    BatchRun run({u"--command"_s, u"title"_s, u"--views"_s, u"browser"_s, u"--jsonl"_s, jsonl, u"-"_s},
                 at(u"/endless"_s).toUtf8(), m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);

    const QJsonObject line = QJsonDocument::fromJson(readAll(jsonl)).object();
    QCOMPARE(line.value(u"title"_s).toString(), u"endless"_s);
    QCOMPARE(line.value(u"bytes"_s).toInteger(), qint64(32) << 20);
    QCOMPARE(line.value(u"truncated"_s), QJsonValue(true));
    QVERIFY(line.value(u"content_type"_s).isNull());
}

// A sitemap index with a gzip child: the pages are queried in sitemap order,
// an address with a comma whole.
void TestMireloBatch::sitemapGivesTheList()
{
    m_server->setPage(u"/1"_s, "<title>One</title>");
    m_server->setPage(u"/a%2Cb"_s, "<title>Comma</title>");
    m_server->setPage(u"/3"_s, "<title>Three</title>");
    m_server->setPage(u"/index.xml"_s,
                      "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                      "<sitemap><loc>" + at(u"/first.xml.gz"_s).toUtf8() + "</loc></sitemap>"
                      "<sitemap><loc>" + at(u"/second.xml"_s).toUtf8() + "</loc></sitemap></sitemapindex>");
    m_server->setPage(u"/first.xml.gz"_s,
                      gzipCompress("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                                   "<url><loc>" + at(u"/3"_s).toUtf8() + "</loc></url>"
                                   "<url><loc>" + at(u"/a,b"_s).toUtf8() + "</loc></url></urlset>"),
                      "application/gzip");
    m_server->setPage(u"/second.xml"_s, "<urlset><url><loc> " + at(u"/1"_s).toUtf8() + " </loc></url></urlset>");
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);

    BatchRun run({u"--sitemap"_s, at(u"/index.xml"_s), u"--command"_s, u"title"_s, u"--jsonl"_s, jsonl}, {},
                 m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);
    QVERIFY2(run.m_err.startsWith(u"mirelo-batch: 3 addresses from 3 sitemaps\n"_s), qPrintable(run.m_err));
    QCOMPARE(run.m_out, todaysFile(m_dir->path(), false) + u'\n');
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + at(u"/3"_s) + u"\r\n标题:three\r\n\r\n\r\n"_s
                     + u"网址:"_s + at(u"/a%2Cb"_s) + u"\r\n标题:comma\r\n\r\n\r\n"_s
                     + u"网址:"_s + at(u"/1"_s) + u"\r\n标题:one\r\n\r\n\r\n"_s)
                     .toUtf8());
    QCOMPARE(readAll(jsonl).count('\n'), 3);
}

void TestMireloBatch::sitemapListOnly()
{
    m_server->setPage(u"/s.xml"_s, "<urlset><url><loc>http://e.example/x,y</loc></url>"
                                   "<url><loc>http://e.example/z</loc></url></urlset>");
    const QString root = m_dir->filePath(u"root"_s);
    QVERIFY(writeFiles(root, {{u"etc/nginx/nginx.conf"_s, u"events {}\nhttp {\n  server { server_name n.example; }\n}\n"_s}}));
    BatchRun run({u"--local-sites"_s, u"--sitemap"_s, at(u"/s.xml"_s), u"--list-only"_s}, {}, m_dir->path(), root);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);
    QCOMPARE(run.m_out, u"n.example\nhttp://e.example/x%2Cy\nhttp://e.example/z\n"_s);
    QCOMPARE(run.m_err, u"mirelo-batch: 2 addresses from 1 sitemap\n"_s);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
}

void TestMireloBatch::unreadableSitemapsWriteNothing_data()
{
    QTest::addColumn<QString>("sitemap"); // a path on the server, or a file in the test's directory
    QTest::addColumn<QString>("err"); // @/: the server's root; @DIR@: the test's directory

    QTest::newRow("malformed XML") << u"/bad.xml"_s
                                   << u"mirelo-batch: sitemap \"@/bad.xml\": line 3, column 14: Opening and ending tag mismatch.\n"_s;
    QTest::newRow("missing child")
            << u"/index.xml"_s << u"mirelo-batch: sitemap \"@/gone.xml\" (listed in \"@/index.xml\"): HTTP status 404\n"_s;
    QTest::newRow("missing file") << u"none.xml"_s
                                  << u"mirelo-batch: cannot read the sitemap \"none.xml\": No such file or directory\n"_s;
}

void TestMireloBatch::unreadableSitemapsWriteNothing()
{
    QFETCH(QString, sitemap);
    QFETCH(QString, err);

    m_server->setPage(u"/1"_s, "<title>One</title>");
    m_server->setPage(u"/bad.xml"_s, "<urlset>\n<url><loc>" + at(u"/1"_s).toUtf8() + "</loc></url>\n<url></urlset>\n");
    m_server->setPage(u"/index.xml"_s, "<sitemapindex><sitemap><loc>" + at(u"/gone.xml"_s).toUtf8()
                                               + "</loc></sitemap></sitemapindex>");
    const QString outDir = m_dir->filePath(u"out"_s);
    QVERIFY(QDir().mkdir(outDir));
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);

    BatchRun run({u"--sitemap"_s, sitemap.startsWith(u'/') ? at(sitemap) : sitemap, u"--output-dir"_s, outDir,
                  u"--jsonl"_s, jsonl},
                 {}, m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 1);
    QCOMPARE(run.m_err, err.replace(u"@/"_s, at(u"/"_s)));
    QCOMPARE(run.m_out, QString());
    QCOMPARE(QDir(outDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QFile::exists(jsonl));
    QCOMPARE(m_server->requestCount(u"/1"_s), 0);
}

// The history's problems and changes, from the JSON lines, the summary line
// and both reports, over two batches between which the pages change.
void TestMireloBatch::problemsAndChangesAcrossTwoBatches()
{
    TestHttpServer elsewhere; // another host: localhost rather than 127.0.0.1
    QVERIFY(elsewhere.start());
    elsewhere.setPage(u"/shop"_s, ShopPage);
    for (const QString &path : {u"/same"_s, u"/hijacked"_s, u"/broken"_s, u"/moved"_s})
        m_server->setPage(path, ShopPage);
    QVERIFY(writeSettings("watch_words = \"casino, 博彩\"\n"));
    const QString listFile = m_dir->filePath(u"list.txt"_s);
    QVERIFY(writeFiles(m_dir->path(), {{u"list.txt"_s, at(u"/same"_s) + u"\n"_s + at(u"/hijacked"_s).mid(7) + u"\n"_s
                                                             + at(u"/broken"_s) + u"\n"_s + at(u"/moved"_s) + u"\n"_s}}));
    const QString history = m_dir->filePath(u"data/Mirelo/history.sqlite"_s);
    for (const QString &dir : {u"first"_s, u"second"_s, u"csv"_s, u"none"_s})
        QVERIFY(QDir(m_dir->path()).mkdir(dir));
    const auto problemsOf = [](const QString &jsonl) {
        QList<QJsonObject> objects;
        for (const QByteArray &line : readAll(jsonl).split('\n')) {
            if (!line.isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        }
        return objects;
    };

    BatchRun first({u"--output-dir"_s, m_dir->filePath(u"first"_s), u"--jsonl"_s, m_dir->filePath(u"first.jsonl"_s),
                    listFile},
                   {}, m_dir->path());
    QVERIFY(first.waitForEnd());
    QCOMPARE(first.m_process.exitCode(), 0);
    QVERIFY2(first.m_err.endsWith(u"mirelo-batch: 4 addresses, 0 with problems: new 4\n"_s), qPrintable(first.m_err));
    for (const QJsonObject &object : problemsOf(m_dir->filePath(u"first.jsonl"_s))) {
        QCOMPARE(object.value(u"problems"_s).toArray(), QJsonArray{u"new"_s});
        QCOMPARE(object.value(u"changed"_s).toArray(), QJsonArray());
        QVERIFY(object.value(u"previous"_s).isNull());
    }
    // A copy for the CSV report's batch, which compares with the first one too.
    QVERIFY(QFile::copy(history, m_dir->filePath(u"copy.sqlite"_s)));

    m_server->setPage(u"/hijacked"_s, "<html><head><title>澳门博彩 Casino</title><meta name=\"keywords\" content=\"Shoes\">"
                                      "<meta name=\"description\" content=\"Cheap\"></head></html>");
    Route broken;
    broken.status = 500;
    broken.body = "<html><title>Error</title></html>";
    m_server->setRoute(u"/broken"_s, broken);
    m_server->setRedirect(u"/moved"_s, "http://localhost:" + QByteArray::number(elsewhere.serverPort()) + "/shop");

    BatchRun second({u"--output-dir"_s, m_dir->filePath(u"second"_s), u"--jsonl"_s,
                     m_dir->filePath(u"second.jsonl"_s), u"--report"_s, m_dir->filePath(u"report.xlsx"_s), listFile},
                    {}, m_dir->path());
    QVERIFY(second.waitForEnd());
    QCOMPARE(second.m_process.exitCode(), 0);
    QVERIFY2(second.m_err.endsWith(u"mirelo-batch: 4 addresses, 3 with problems: watch_word 1, http_error 1, "
                                   "offsite_redirect 1, changed 3, no_keywords 1, no_description 1\n"_s),
             qPrintable(second.m_err));

    const QList<QJsonObject> judged = problemsOf(m_dir->filePath(u"second.jsonl"_s));
    QCOMPARE(judged.size(), 4);
    const QList<QPair<QJsonArray, QJsonArray>> expected{
        {{}, {}},
        {{u"watch_word"_s, u"changed"_s}, {u"title"_s}},
        {{u"http_error"_s, u"changed"_s, u"no_keywords"_s, u"no_description"_s},
         {u"title"_s, u"keywords"_s, u"description"_s, u"status"_s}},
        {{u"offsite_redirect"_s, u"changed"_s}, {u"final_host"_s}},
    };
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(judged[i].value(u"problems"_s).toArray(), expected[i].first);
        QCOMPARE(judged[i].value(u"changed"_s).toArray(), expected[i].second);
        const QJsonObject previous = judged[i].value(u"previous"_s).toObject();
        QCOMPARE(previous.value(u"title"_s).toString(), u"my shop"_s);
        QCOMPARE(previous.value(u"keywords"_s).toString(), u"  shoes"_s);
        QCOMPARE(previous.value(u"description"_s).toString(), u"  cheap"_s);
        QCOMPARE(previous.value(u"status"_s).toInt(), 200);
        QVERIFY(QDateTime::fromString(previous.value(u"when"_s).toString(), Qt::ISODateWithMs).isValid());
    }
    QCOMPARE(judged[3].value(u"previous"_s).toObject().value(u"final_url"_s).toString(), at(u"/moved"_s));

    // The same batch, compared with the copy of the history, for the CSV report;
    // then once more without history: its result file is the same, byte for byte.
    BatchRun csv({u"--output-dir"_s, m_dir->filePath(u"csv"_s), u"--history"_s, m_dir->filePath(u"copy.sqlite"_s),
                  u"--report"_s, m_dir->filePath(u"report.csv"_s), listFile},
                 {}, m_dir->path());
    QVERIFY(csv.waitForEnd());
    QCOMPARE(csv.m_process.exitCode(), 0);
    BatchRun none({u"--output-dir"_s, m_dir->filePath(u"none"_s), u"--history"_s, u"none"_s, listFile}, {},
                  m_dir->path());
    QVERIFY(none.waitForEnd());
    QCOMPARE(none.m_process.exitCode(), 0);
    QVERIFY2(none.m_err.endsWith(u"mirelo-batch: 4 addresses, 3 with problems: watch_word 1, http_error 1, "
                                 "offsite_redirect 1, no_keywords 1, no_description 1\n"_s),
             qPrintable(none.m_err));
    QCOMPARE(readAll(todaysFile(m_dir->filePath(u"none"_s), false)),
             readAll(todaysFile(m_dir->filePath(u"second"_s), false)));
    QVERIFY(!QFile::exists(m_dir->filePath(u"none/data"_s)));

    const QString moved = u"http://localhost:%1/shop"_s.arg(elsewhere.serverPort());
    const QList<QStringList> cells{
        {u"网址"_s, u"问题"_s, u"状态"_s, u"失败原因"_s, u"最终网址"_s, u"标题"_s, u"关键词"_s, u"描述"_s, u"变化"_s,
         u"上次标题"_s},
        {at(u"/same"_s), QString(), u"200"_s, QString(), at(u"/same"_s), u"my shop"_s, u"  shoes"_s, u"  cheap"_s,
         QString(), u"my shop"_s},
        {at(u"/hijacked"_s).mid(7), u"关注词、有变化"_s, u"200"_s, QString(), at(u"/hijacked"_s), u"澳门博彩 casino"_s,
         u"  shoes"_s, u"  cheap"_s, u"标题"_s, u"my shop"_s},
        {at(u"/broken"_s), u"HTTP错误、有变化、无关键词、无描述"_s, u"500"_s, QString(), at(u"/broken"_s), u"error"_s,
         u"无"_s, u"无"_s, u"标题、关键词、描述、状态"_s, u"my shop"_s},
        {at(u"/moved"_s), u"跳到外站、有变化"_s, u"200"_s, QString(), moved, u"my shop"_s, u"  shoes"_s, u"  cheap"_s,
         u"主机"_s, u"my shop"_s},
    };
    // The time column varies: compare the rest, padded where empty cells end a row.
    const auto withoutTime = [](QList<QStringList> rows) {
        for (QStringList &row : rows) {
            row = row.mid(0, 10);
            while (row.size() < 10)
                row.append(QString());
        }
        return rows;
    };
    // The problem sites first, the most severe first; then every address.
    QCOMPARE(withoutTime(xlsxCells(m_dir->filePath(u"report.xlsx"_s), 1)), (QList<QStringList>{cells[0], cells[2], cells[3], cells[4]}));
    QCOMPARE(withoutTime(xlsxCells(m_dir->filePath(u"report.xlsx"_s), 2)), cells);

    QByteArray csvText = readAll(m_dir->filePath(u"report.csv"_s));
    QVERIFY(csvText.startsWith("\xEF\xBB\xBF"));
    QList<QStringList> csvCells;
    for (const QString &line : QString::fromUtf8(csvText.mid(3)).split(u"\r\n"_s, Qt::SkipEmptyParts))
        csvCells << line.split(u',');
    QCOMPARE(withoutTime(csvCells), cells);
}

// Pages that a hijacker has changed for some of their visitors only, read
// as text: the codes and their evidence in the JSON lines, with the default
// watch words extended by an option, then with none.
void TestMireloBatch::hijackSignsAndWatchWords()
{
    const auto page = [](const QString &title, const QString &head, const QString &body) {
        return (u"<html><head><title>"_s + title + u"</title><meta name=\"keywords\" content=\"k\">"
                "<meta name=\"description\" content=\"d\">"_s + head + u"</head><body>"_s + body + u"</body></html>"_s)
                .toUtf8();
    };
    m_server->setPage(u"/refresh"_s,
                      page(u"Shop"_s, u"<meta http-equiv=\"refresh\" content=\"0;url=http://spam.example.net/win\">"_s, {}));
    m_server->setPage(u"/script"_s,
                      page(u"Shop"_s, {}, u"<script>if (/baidu/.test(document.referrer)) { window.location.href=\"http://spam.example.net/\"; }</script>"_s));
    m_server->setPage(u"/links"_s,
                      page(u"Shop"_s, {}, u"<div style=\"display:none\"><a href=\"http://spam.example.net/a\">a</a></div>"
                                          "<a href=\"http://other.example.org/\">澳门百家乐</a>"
                                          "<a href=\"http://other.example.org/b\">Mirelo-Word</a><a href=\"/own\">百家乐</a>"_s));
    m_server->setPage(u"/lottery"_s, page(u"六合彩开奖"_s, {}, {}));
    m_server->setPage(u"/clean"_s, page(u"Shop"_s, {}, u"<a href=\"/about\">About</a>"_s));
    const QStringList paths{u"/refresh"_s, u"/script"_s, u"/links"_s, u"/lottery"_s, u"/clean"_s};
    QString list;
    for (const QString &path : paths)
        list += at(path) + u"\n"_s;
    QVERIFY(writeFiles(m_dir->path(), {{u"list.txt"_s, list}}));
    const auto linesOf = [](const QString &jsonl) {
        QList<QJsonObject> objects;
        for (const QByteArray &line : readAll(jsonl).split('\n')) {
            if (!line.isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        }
        return objects;
    };
    const QJsonObject hiddenLink{{u"url"_s, u"http://spam.example.net/a"_s}, {u"text"_s, u"a"_s},
                                 {u"word"_s, QJsonValue::Null}, {u"hidden"_s, u"display:none"_s}};

    BatchRun extended({u"--history"_s, u"none"_s, u"--jsonl"_s, m_dir->filePath(u"a.jsonl"_s), u"--watch-words-add"_s,
                       u"mirelo-word"_s, m_dir->filePath(u"list.txt"_s)},
                      {}, m_dir->path());
    QVERIFY(extended.waitForEnd());
    QCOMPARE(extended.m_process.exitCode(), 0);
    QList<QJsonObject> lines = linesOf(m_dir->filePath(u"a.jsonl"_s));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0].value(u"problems"_s).toArray(), QJsonArray{u"script_redirect"_s});
    QCOMPARE(lines[0].value(u"signs"_s).toObject(),
             (QJsonObject{{u"redirects"_s,
                           QJsonArray{QJsonObject{{u"kind"_s, u"meta_refresh"_s},
                                                  {u"url"_s, u"http://spam.example.net/win"_s},
                                                  {u"excerpt"_s, u"<meta http-equiv=\"refresh\" content=\"0;url=http://spam.example.net/win\">"_s}}}}}));
    QCOMPARE(lines[1].value(u"problems"_s).toArray(), QJsonArray{u"script_redirect"_s});
    QCOMPARE(lines[1].value(u"signs"_s).toObject(),
             (QJsonObject{{u"redirects"_s,
                           QJsonArray{QJsonObject{{u"kind"_s, u"script"_s},
                                                  {u"url"_s, u"http://spam.example.net/"_s},
                                                  {u"excerpt"_s, u"window.location.href=\"http://spam.example.net/\""_s}}}}}));
    QCOMPARE(lines[2].value(u"problems"_s).toArray(), QJsonArray{u"spam_links"_s});
    QCOMPARE(lines[2].value(u"signs"_s).toObject(),
             (QJsonObject{{u"spam_links"_s,
                           QJsonArray{hiddenLink,
                                      QJsonObject{{u"url"_s, u"http://other.example.org/"_s}, {u"text"_s, u"澳门百家乐"_s},
                                                  {u"word"_s, u"百家乐"_s}, {u"hidden"_s, QJsonValue::Null}},
                                      QJsonObject{{u"url"_s, u"http://other.example.org/b"_s}, {u"text"_s, u"Mirelo-Word"_s},
                                                  {u"word"_s, u"mirelo-word"_s}, {u"hidden"_s, QJsonValue::Null}}}}}));
    QCOMPARE(lines[3].value(u"problems"_s).toArray(), QJsonArray{u"watch_word"_s});
    QVERIFY(lines[3].value(u"signs"_s).isNull());
    QCOMPARE(lines[4].value(u"problems"_s).toArray(), QJsonArray());
    QVERIFY(lines[4].value(u"signs"_s).isNull());

    QVERIFY(writeSettings("watch_words = none\n"));
    BatchRun none({u"--history"_s, u"none"_s, u"--jsonl"_s, m_dir->filePath(u"b.jsonl"_s), m_dir->filePath(u"list.txt"_s)},
                  {}, m_dir->path());
    QVERIFY(none.waitForEnd());
    QCOMPARE(none.m_process.exitCode(), 0);
    lines = linesOf(m_dir->filePath(u"b.jsonl"_s));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[2].value(u"problems"_s).toArray(), QJsonArray{u"spam_links"_s});
    QCOMPARE(lines[2].value(u"signs"_s).toObject(), (QJsonObject{{u"spam_links"_s, QJsonArray{hiddenLink}}}));
    QCOMPARE(lines[3].value(u"problems"_s).toArray(), QJsonArray());
}

// The README's four parts at once, all into one history: every batch and
// every address is there.
// A list watched night after night into one history: a page turns 500 and
// back, a title gets a watch word, and a night when nothing changes. Only
// news is sent, to the webhook and the mail address of the settings file.
// The spider, and a visitor from a search, besides the browser by default;
// the browser alone with --views browser, and a view of the settings file.
void TestMireloBatch::viewsAndCloaking()
{
    m_server->setPage(u"/cloak"_s, "<html><head><title>Shop</title></head></html>");
    m_server->setPage(u"/spam"_s, u"<html><head><title>澳门百家乐</title></head></html>"_s.toUtf8());
    m_server->answerBy(u"/cloak"_s, "User-Agent", "Baiduspider", u"/spam"_s);
    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);
    const auto run = [&](QStringList arguments) {
        BatchRun batch(arguments << u"--history"_s << u"none"_s << u"--jsonl"_s << jsonl << u"-"_s,
                       at(u"/cloak"_s).toUtf8(), m_dir->path());
        return batch.waitForEnd() && batch.m_process.exitCode() == 0
                ? QJsonDocument::fromJson(readAll(jsonl)).object()
                : QJsonObject();
    };

    const QJsonObject byDefault = run({});
    QCOMPARE(byDefault.value(u"title"_s).toString(), u"shop"_s);
    QCOMPARE(byDefault.value(u"problems"_s).toArray(),
             (QJsonArray{u"cloaked"_s, u"watch_word"_s, u"no_keywords"_s, u"no_description"_s}));
    const QJsonObject views = byDefault.value(u"views"_s).toObject();
    QCOMPARE(views.keys(), (QStringList{u"search"_s, u"spider"_s}));
    QCOMPARE(views.value(u"spider"_s).toObject(),
             (QJsonObject{{u"status"_s, 200}, {u"final_url"_s, at(u"/cloak"_s)}, {u"title"_s, u"澳门百家乐"_s},
                          {u"keywords"_s, u"无"_s}, {u"description"_s, u"无"_s}, {u"error"_s, QJsonValue::Null},
                          {u"differs"_s, true}}));
    QCOMPARE(views.value(u"search"_s).toObject().value(u"differs"_s), QJsonValue(false));
    QCOMPARE(m_server->requestCount(u"/cloak"_s), 3 + 1); // the browser asked again

    const QJsonObject browserAlone = run({u"--views"_s, u"browser"_s});
    QCOMPARE(browserAlone.value(u"problems"_s).toArray(), (QJsonArray{u"no_keywords"_s, u"no_description"_s}));
    QVERIFY(browserAlone.value(u"views"_s).isNull());
    QCOMPARE(m_server->requestCount(u"/cloak"_s), 4 + 1);

    QVERIFY(writeSettings("views = browser, mobile\nmobile_user_agent = Phone/1\n"));
    const QJsonObject fromSettings = run({});
    QCOMPARE(fromSettings.value(u"views"_s).toObject().keys(), QStringList{u"mobile"_s});
    QCOMPARE(m_server->receivedRequests(u"/cloak"_s).last().header("User-Agent"), "Phone/1");
}

void TestMireloBatch::alertsAcrossBatches()
{
    for (const QString &path : {u"/steady"_s, u"/flaky"_s, u"/hijacked"_s})
        m_server->setPage(path, ShopPage);
    m_server->setPage(u"/hook"_s, "", "text/plain");
    const QString hook = at(u"/hook"_s);
    QVERIFY(writeSettings("watch_words = \"casino, 博彩\"\nalerts = \"" + hook.toUtf8() + ", mailto:ops@example.com\"\n"));
    const QString path = fakeSendmail();
    QVERIFY(!path.isEmpty());
    const QString listFile = m_dir->filePath(u"list.txt"_s);
    QVERIFY(writeFiles(m_dir->path(), {{u"list.txt"_s, at(u"/steady"_s) + u"\n"_s + at(u"/flaky"_s) + u"\n"_s
                                                             + at(u"/hijacked"_s) + u"\n"_s}}));
    const QString summary = m_dir->filePath(u"summary.json"_s);
    const auto night = [&](const QString &failOn) {
        auto run = std::make_unique<BatchRun>(QStringList{u"--summary"_s, summary, u"--fail-on"_s, failOn, listFile},
                                              QByteArray(), m_dir->path(), QString(), Environment{{u"PATH"_s, path}});
        return run;
    };
    const auto summaryJson = [&] { return QJsonDocument::fromJson(readAll(summary)).object(); };
    const auto posted = [&](int n) {
        return QJsonDocument::fromJson(m_server->receivedRequests(u"/hook"_s).value(n).body).object();
    };
    // The headers and the decoded body of the n-th mail.
    const auto mail = [&](int n) -> std::pair<QByteArray, QString> {
        const QByteArray message = readAll(m_dir->filePath(u"mail/%1.eml"_s.arg(n)));
        const qsizetype body = message.indexOf("\n\n");
        return {message.first(body + 1), QString::fromUtf8(QByteArray::fromBase64(message.sliced(body + 2)))};
    };
    const auto code = [](const QString &code, const QString &name) {
        return QJsonObject{{u"code"_s, code}, {u"name"_s, name}};
    };

    // The first night: every address new, which is no news.
    auto first = night(u"new"_s);
    QVERIFY(first->waitForEnd());
    QCOMPARE(first->m_process.exitCode(), 0);
    QVERIFY2(first->m_err.endsWith(u"mirelo-batch: 3 addresses, 0 with problems: new 3\n"_s), qPrintable(first->m_err));
    QCOMPARE(m_server->requestCount(u"/hook"_s), 0);
    QCOMPARE(mails(), QStringList());
    QCOMPARE(summaryJson()[u"subject"_s].toString(), u"Mirelo：没有新问题（list）"_s);
    QCOMPARE(summaryJson()[u"addresses"_s].toInt(), 3);

    // The second: one page answers 500, another carries a watch word.
    Route broken;
    broken.status = 500;
    broken.body = "<html><title>Error</title></html>";
    m_server->setRoute(u"/flaky"_s, broken);
    m_server->setPage(u"/hijacked"_s, "<html><head><title>澳门博彩 Casino</title><meta name=\"keywords\" content=\"Shoes\">"
                                      "<meta name=\"description\" content=\"Cheap\"></head></html>");
    auto second = night(u"new"_s);
    QVERIFY(second->waitForEnd());
    QCOMPARE(second->m_process.exitCode(), 3);
    QVERIFY2(second->m_err.contains(u"mirelo-batch: 2 with new problems, 0 recovered\n"_s), qPrintable(second->m_err));
    QCOMPARE(m_server->requestCount(u"/hook"_s), 1);
    const mirelo::test::ReceivedRequest request = m_server->receivedRequests(u"/hook"_s).constFirst();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    const QJsonObject alert = posted(0);
    QCOMPARE(alert[u"subject"_s].toString(), u"Mirelo：2个网站有新问题（list）"_s);
    QCOMPARE(alert[u"list"_s].toString(), listFile);
    QCOMPARE(alert[u"outcome"_s].toString(), u"finished"_s);
    QCOMPARE(alert[u"addresses"_s].toInt(), 3);
    QCOMPARE(alert[u"with_problems"_s].toInt(), 2);
    QCOMPARE(alert[u"recovered"_s].toArray(), QJsonArray());
    // The hijack first, though it comes later in the list.
    const QJsonArray expected{
            QJsonObject{{u"address"_s, at(u"/hijacked"_s)},
                        {u"final_url"_s, at(u"/hijacked"_s)},
                        {u"title"_s, u"澳门博彩 casino"_s},
                        {u"previous_title"_s, u"my shop"_s},
                        {u"new"_s, QJsonArray{code(u"watch_word"_s, u"关注词"_s)}},
                        {u"problems"_s, QJsonArray{code(u"watch_word"_s, u"关注词"_s), code(u"changed"_s, u"有变化"_s)}}},
            QJsonObject{{u"address"_s, at(u"/flaky"_s)},
                        {u"final_url"_s, at(u"/flaky"_s)},
                        {u"title"_s, u"error"_s},
                        {u"previous_title"_s, u"my shop"_s},
                        {u"new"_s, QJsonArray{code(u"http_error"_s, u"HTTP错误"_s)}},
                        {u"problems"_s, QJsonArray{code(u"http_error"_s, u"HTTP错误"_s), code(u"changed"_s, u"有变化"_s),
                                                   code(u"no_keywords"_s, u"无关键词"_s),
                                                   code(u"no_description"_s, u"无描述"_s)}}},
    };
    QCOMPARE(alert[u"new_problems"_s].toArray(), expected);
    QCOMPARE(summaryJson(), alert);

    QCOMPARE(mails(), QStringList{u"0.eml"_s});
    QCOMPARE(readAll(m_dir->filePath(u"mail/0.args"_s)), QByteArray("-t\n-oi\n"));
    const auto [headers, body] = mail(0);
    QCOMPARE(headers, QByteArray("To: ops@example.com\n"
                                 "Subject: =?UTF-8?B?TWlyZWxv77yaMuS4que9keermeacieaWsOmXrumimO+8iGxpc3TvvIk=?=\n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: text/plain; charset=UTF-8\n"
                                 "Content-Transfer-Encoding: base64\n"
                                 "Auto-Submitted: auto-generated\n"));
    QCOMPARE(body, alert[u"text"_s].toString());
    QVERIFY2(body.startsWith(u"Mirelo：2个网站有新问题（list）\n\n列表："_s + listFile + u"\n查询："_s), qPrintable(body));
    QVERIFY2(body.contains(u"\n新问题：\n\n1. "_s + at(u"/hijacked"_s) + u"\n   新问题：关注词 (watch_word)\n"
                           "   全部问题：关注词 (watch_word)、有变化 (changed)\n"
                           "   标题：之前「my shop」，现在「澳门博彩 casino」\n"
                           "   最终网址："_s + at(u"/hijacked"_s) + u"\n\n2. "_s + at(u"/flaky"_s)),
             qPrintable(body));

    // The third: nothing changes. Nothing is new, but problems are there.
    auto same = night(u"new"_s);
    QVERIFY(same->waitForEnd());
    QCOMPARE(same->m_process.exitCode(), 0);
    QVERIFY2(!same->m_err.contains(u"with new problems"_s), qPrintable(same->m_err));
    QCOMPARE(m_server->requestCount(u"/hook"_s), 1);
    QCOMPARE(mails().size(), 1);
    QCOMPARE(summaryJson()[u"new_problem_sites"_s].toInt(), 0);
    QCOMPARE(summaryJson()[u"with_problems"_s].toInt(), 2);
    auto any = night(u"any"_s);
    QVERIFY(any->waitForEnd());
    QCOMPARE(any->m_process.exitCode(), 3);
    QCOMPARE(m_server->requestCount(u"/hook"_s), 1);

    // The fourth: the page is back, which is news but no new problem.
    m_server->setPage(u"/flaky"_s, ShopPage);
    auto back = night(u"new"_s);
    QVERIFY(back->waitForEnd());
    QCOMPARE(back->m_process.exitCode(), 0);
    QVERIFY2(back->m_err.contains(u"mirelo-batch: 0 with new problems, 1 recovered\n"_s), qPrintable(back->m_err));
    QCOMPARE(m_server->requestCount(u"/hook"_s), 2);
    const QJsonObject recovered = posted(1);
    QCOMPARE(recovered[u"subject"_s].toString(), u"Mirelo：1个网站已恢复（list）"_s);
    QCOMPARE(recovered[u"new_problems"_s].toArray(), QJsonArray());
    QCOMPARE(recovered[u"recovered"_s].toArray(),
             (QJsonArray{QJsonObject{{u"address"_s, at(u"/flaky"_s)},
                                     {u"final_url"_s, at(u"/flaky"_s)},
                                     {u"title"_s, u"my shop"_s},
                                     {u"previous_title"_s, u"error"_s},
                                     {u"previous_problems"_s, QJsonArray{code(u"http_error"_s, u"HTTP错误"_s)}}}}));
    QCOMPARE(mails(), (QStringList{u"0.eml"_s, u"1.eml"_s}));
    QVERIFY(mail(1).first.contains("\nSubject: =?UTF-8?B?TWlyZWxv77yaMeS4que9keermeW3suaBouWkje+8iGxpc3TvvIk=?=\n"));
    QCOMPARE(mail(1).second, recovered[u"text"_s].toString());
}

void TestMireloBatch::failedAlertsChangeNothingElse_data()
{
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("why");
    QTest::newRow("webhook hangs") << true << 200 << u"Operation timed out after"_s;
    QTest::newRow("webhook answers 500") << false << 500 << u"HTTP 500 (down) (tried twice)"_s;
}

// A webhook that hangs or fails is tried twice and named; the result file,
// the history and the summary are as without it, and the exit status says so.
void TestMireloBatch::failedAlertsChangeNothingElse()
{
    QFETCH(bool, hangs);
    QFETCH(int, status);
    QFETCH(QString, why);
    Route hook;
    hook.status = status;
    hook.body = "down";
    hook.held = hangs;
    m_server->setRoute(u"/hook"_s, hook);
    m_server->setPage(u"/shop"_s, ShopPage);
    // A first sight that is down is news.
    const QString dead = u"http://127.0.0.1:%1/"_s.arg(closedPort());
    const QString listFile = m_dir->filePath(u"list.txt"_s);
    QVERIFY(writeFiles(m_dir->path(), {{u"list.txt"_s, at(u"/shop"_s) + u"\n"_s + dead + u"\n"_s}}));
    const QString summary = m_dir->filePath(u"summary.json"_s);

    BatchRun run({u"--timeout"_s, u"1"_s, u"--alert"_s, at(u"/hook"_s), u"--summary"_s, summary, u"--fail-on"_s,
                  u"new"_s, listFile},
                 {}, m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 4);
    const QString named = u"mirelo-batch: the alert to http://127.0.0.1:%1/… was not sent: "_s.arg(m_server->serverPort());
    QVERIFY2(run.m_err.contains(named + why), qPrintable(run.m_err));
    QCOMPARE(m_server->requestCount(u"/hook"_s), 2);
    QCOMPARE(run.m_out, todaysFile(m_dir->path(), false) + u'\n');
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + at(u"/shop"_s) + u"\r\n标题:my shop\r\n关键词:  shoes\r\n描述:  cheap\r\n\r\n\r\n网址:"_s + dead
                     + u"\r\n标题:超时\r\n关键词:超时\r\n描述:超时\r\n\r\n\r\n"_s)
                     .toUtf8());
    QCOMPARE(QJsonDocument::fromJson(readAll(summary)).object()[u"new_problem_sites"_s].toInt(), 1);
    // The history holds the batch: the next one finds both addresses there.
    const QString jsonl = m_dir->filePath(u"next.jsonl"_s);
    BatchRun next({u"--timeout"_s, u"1"_s, u"--jsonl"_s, jsonl, listFile}, {}, m_dir->path());
    QVERIFY(next.waitForEnd());
    QCOMPARE(next.m_process.exitCode(), 0);
    const QList<QByteArray> lines = readAll(jsonl).trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    for (const QByteArray &line : lines)
        QVERIFY2(QJsonDocument::fromJson(line).object()[u"previous"_s].isObject(), line.constData());
}

void TestMireloBatch::fourPartsAtOnceIntoOneHistory()
{
    constexpr int Parts = 4;
    constexpr int PerPart = 1200; // more than one transaction's worth each
    m_server->setPage(u"/shop"_s, ShopPage);
    std::vector<std::unique_ptr<BatchRun>> runs;
    const QString history = m_dir->filePath(u"shared.sqlite"_s);
    for (int part = 0; part < Parts; ++part) {
        QString list;
        for (int i = 0; i < PerPart; ++i)
            list += at(u"/shop"_s) + u"?part=%1&i=%2\n"_s.arg(part).arg(i);
        const QString dir = m_dir->filePath(u"part%1"_s.arg(part));
        QVERIFY(QDir().mkpath(dir));
        runs.push_back(std::make_unique<BatchRun>(QStringList{u"--output-dir"_s, dir, u"--history"_s, history},
                                                  list.toUtf8(), m_dir->path()));
    }
    for (const auto &run : runs) {
        QVERIFY(run->waitForEnd());
        QCOMPARE(run->m_process.exitCode(), 0);
        QVERIFY2(!run->m_err.contains(u"history"_s), qPrintable(run->m_err));
    }

    mirelo::HistoryStore store;
    QVERIFY2(store.open(history), qPrintable(store.errorString()));
    const QList<mirelo::HistoryRun> batches = store.runs();
    QCOMPARE(batches.size(), Parts);
    QSet<QString> seen;
    for (const mirelo::HistoryRun &batch : batches) {
        QCOMPARE(batch.outcome, u"finished"_s);
        QCOMPARE(batch.program, u"mirelo-batch"_s);
        const QList<mirelo::HistoryEntry> entries = store.entries(batch.id);
        QCOMPARE(entries.size(), PerPart);
        for (const mirelo::HistoryEntry &entry : entries) {
            QCOMPARE(entry.title, u"my shop"_s);
            QCOMPARE(entry.problems, QStringList{u"new"_s});
            seen.insert(entry.address);
        }
    }
    QCOMPARE(seen.size(), Parts * PerPart);
}

void TestMireloBatch::unusableHistory_data()
{
    QTest::addColumn<QByteArray>("content"); // of the history file; "<dir>" for a directory there
    QTest::addColumn<QString>("message");    // @PATH@: its path

    QTest::newRow("not a database")
            << QByteArray("these are not the pages you are looking for\n")
            << u"mirelo-batch: 历史记录“@PATH@”无法使用：它不是数据库文件；查询照常进行，但不记入历史记录\n"_s;
    QTest::newRow("directory") << QByteArray("<dir>")
                               << u"mirelo-batch: 历史记录“@PATH@”不是普通文件（是目录、设备或管道），不能用作历史记录；"
                                  "查询照常进行，但不记入历史记录\n"_s;
    QTest::newRow("another program's database")
            << QByteArray("<foreign>")
            << u"mirelo-batch: “@PATH@”不是Mirelo的历史记录（其中的表：notes），不会改动它；请用 --history 或设置 history "
               "另选一个文件；查询照常进行，但不记入历史记录\n"_s;
}

// A history that cannot be used is named once; the batch and its files are
// as without history, and the file is left as it was.
void TestMireloBatch::unusableHistory()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    m_server->setPage(u"/shop"_s, ShopPage);
    const QString history = m_dir->filePath(u"history.sqlite"_s);
    if (content == "<dir>") {
        QVERIFY(QDir().mkdir(history));
    } else if (content == "<foreign>") {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"foreign"_s);
            db.setDatabaseName(history);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(u"CREATE TABLE notes (text TEXT)"_s));
        }
        QSqlDatabase::removeDatabase(u"foreign"_s);
        content = readAll(history);
    } else {
        QVERIFY(writeFiles(m_dir->path(), {{u"history.sqlite"_s, QString::fromUtf8(content)}}));
    }
    QVERIFY(writeSettings("history = " + history.toUtf8() + "\n"));

    const QString jsonl = m_dir->filePath(u"r.jsonl"_s);
    BatchRun run({u"--jsonl"_s, jsonl}, at(u"/shop"_s).toUtf8() + '\n', m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);
    QVERIFY2(run.m_err.count(QString(message).replace(u"@PATH@"_s, history)) == 1, qPrintable(run.m_err));
    QCOMPARE(run.m_out, todaysFile(m_dir->path(), false) + u'\n');
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + at(u"/shop"_s) + u"\r\n标题:my shop\r\n关键词:  shoes\r\n描述:  cheap\r\n\r\n\r\n"_s).toUtf8());
    const QJsonObject object = QJsonDocument::fromJson(readAll(jsonl)).object();
    QCOMPARE(object.value(u"problems"_s).toArray(), QJsonArray());
    QVERIFY(object.value(u"previous"_s).isNull());
    if (content != "<dir>")
        QCOMPARE(readAll(history), content);
}

void TestMireloBatch::fullDisk_data()
{
    QTest::addColumn<QString>("limit"); // tmpfs: the output directory on a 64 KiB tmpfs; fsize: no file past 64,000 bytes
    QTest::addColumn<bool>("jsonl");
    QTest::addColumn<bool>("remainingThere"); // --remaining in the output directory too
    QTest::addColumn<int>("kept");             // whole entries that stay
    QTest::addColumn<QString>("message");      // @RESULT@: the result file; @JSONL@: the JSON lines

    // An entry is 9,051 bytes: seven fit in 64 KiB, the eighth does not.
    QTest::newRow("full disk") << u"tmpfs"_s << false << false << 7
                               << u"无法写入结果文件“@RESULT@”：No space left on device\n"_s;
    QTest::newRow("full disk, --remaining there too: the rest on standard error")
            << u"tmpfs"_s << false << true << 7 << u"无法写入结果文件“@RESULT@”：No space left on device\n"_s;
    QTest::newRow("file size limit") << u"fsize"_s << false << false << 7
                                     << u"无法写入结果文件“@RESULT@”：File too large\n"_s;
    // A JSON line is some 9,330 bytes: the seventh does not fit, and the
    // seventh entry leaves the result file again.
    QTest::newRow("file size limit, JSON lines fail first")
            << u"fsize"_s << true << false << 6 << u"mirelo-batch: cannot write \"@JSONL@\": File too large\n"_s;
}

// A full disk in the middle of a batch: the result file and the JSON lines
// end with the same whole entry, the message gives the system's reason, and
// every address from the first one not written on reaches --remaining (or
// standard error, when that cannot be written either).
void TestMireloBatch::fullDisk()
{
    QFETCH(QString, limit);
    QFETCH(bool, jsonl);
    QFETCH(bool, remainingThere);
    QFETCH(int, kept);
    QFETCH(QString, message);

    const QString outDir = m_dir->filePath(u"out"_s);
    const QString copied = outDir + u".copy"_s; // what the tmpfs held, copied out before it goes
    QVERIFY(QDir().mkdir(outDir) && QDir().mkdir(copied));
    QStringList wrapper;
    if (limit == u"tmpfs") {
        QProcess probe;
        probe.start(u"unshare"_s, {u"-m"_s, u"sh"_s, u"-c"_s, u"mount -t tmpfs -o size=64k tmpfs \"$0\""_s, outDir});
        if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("cannot mount a tmpfs in a mount namespace here (root only); the file size limit rows stand in");
        wrapper = QStringList{u"unshare"_s, u"-m"_s, u"sh"_s, u"-c"_s,
                              u"mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 99; \"$@\"; status=$?; "
                              "cp \"$0\"/* \"$0.copy\"/; exit $status"_s,
                              outDir};
    } else {
        // 125 blocks of 512 bytes; SIGXFSZ ignored, so that the write fails
        // with its reason as on a full disk.
        wrapper = QStringList{u"sh"_s, u"-c"_s, u"trap '' XFSZ; ulimit -f 125 && exec \"$@\""_s, u"sh"_s};
    }

    const QString title(9000, u'x');
    QStringList addresses;
    for (int i = 1; i <= 20; ++i) {
        const QString path = u"/p%1"_s.arg(i);
        m_server->setPage(path, "<html><head><meta charset=utf-8><title>" + title.toLatin1() + "</title></head></html>");
        addresses.append(at(path));
    }
    QVERIFY(writeFiles(m_dir->path(), {{u"list.txt"_s, addresses.join(u'\n') + u'\n'}}));
    const QString jsonlPath = m_dir->filePath(u"r.jsonl"_s);
    const QString rest = remainingThere ? outDir + u"/rest.txt"_s : m_dir->filePath(u"rest.txt"_s);
    QStringList arguments{u"--views"_s, u"browser"_s, u"--command"_s, u"title"_s, u"--output-dir"_s, outDir,
                          u"--remaining"_s, rest};
    if (jsonl)
        arguments << u"--jsonl"_s << jsonlPath;
    BatchRun run(arguments << m_dir->filePath(u"list.txt"_s), {}, m_dir->path(), {}, {}, wrapper);
    QVERIFY(run.waitForEnd());

    QCOMPARE(run.m_process.exitCode(), 1);
    QVERIFY2(run.m_err.contains(message.replace(u"@RESULT@"_s, todaysFile(outDir, false)).replace(u"@JSONL@"_s, jsonlPath)),
             qPrintable(run.m_err));
    const QString results = limit == u"tmpfs" ? copied : outDir;
    QString entries;
    for (const QString &address : addresses.first(kept))
        entries += u"网址:"_s + address + u"\r\n标题:"_s + title + u"\r\n\r\n\r\n"_s;
    QCOMPARE(readAll(todaysFile(results, false)), entries.toUtf8());
    if (jsonl) {
        const QList<QByteArray> lines = readAll(jsonlPath).split('\n');
        QCOMPARE(lines.size(), kept + 1);
        QCOMPARE(lines.last(), QByteArray());
        for (int i = 0; i < kept; ++i)
            QCOMPARE(QJsonDocument::fromJson(lines.at(i)).object().value(u"address"_s).toString(), addresses.at(i));
    }
    const QString unqueried = addresses.mid(kept).join(u'\n') + u'\n';
    if (remainingThere) {
        QCOMPARE(readAll(results + u"/rest.txt"_s), QByteArray());
        QVERIFY2(run.m_err.contains(u"mirelo-batch: cannot write \""_s + rest
                                    + u"\": No space left on device; the addresses not queried follow\n"_s + unqueried),
                 qPrintable(run.m_err));
    } else {
        QCOMPARE(readAll(rest), unqueried.toUtf8());
    }
}

void TestMireloBatch::reportKeptWhenTheRunIsRefused_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty list, xlsx") << u"keep.xlsx"_s << QStringList() << QByteArray("   ") << u"请输入要查询的URL"_s;
    QTest::newRow("empty list, csv") << u"keep.csv"_s << QStringList() << QByteArray("   ") << u"请输入要查询的URL"_s;
    QTest::newRow("a Chinese first address for keywords")
            << u"keep.xlsx"_s << QStringList{u"--command"_s, u"keywords"_s} << QByteArray("中国.cn\n")
            << u"抱歉，请不要输入中文域名！"_s;
    // Opening it would wait for a reader for ever.
    QTest::newRow("a FIFO") << u"FIFO.xlsx"_s << QStringList() << QByteArray("127.0.0.1:1/x\n")
                            << u"mirelo-batch: cannot write \"@DIR@/FIFO.xlsx\": 不是普通文件（而是管道、设备或目录），不能写入报告\n"_s;
}

// A run that is refused leaves the report of an earlier run as it was, and
// nothing beside it; a FIFO is refused as a report before anything else.
void TestMireloBatch::reportKeptWhenTheRunIsRefused()
{
    QFETCH(QString, report);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);

    const QString path = m_dir->filePath(report);
    const bool fifo = report.startsWith(u"FIFO"_s);
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(writeFiles(m_dir->path(), {{report, u"the old report"_s}}));
    const auto beside = [&] { // the report and any file named after it
        return QDir(m_dir->path()).entryList({report + u'*'}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    };

    BatchRun run(arguments << u"--report"_s << path << u"-"_s, input, m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 1);
    QVERIFY2(run.m_err.contains(message.replace(u"@DIR@"_s, m_dir->path())), qPrintable(run.m_err));
    if (!fifo)
        QCOMPARE(readAll(path), "the old report");
    QCOMPARE(beside(), QStringList{report});
}

void TestMireloBatch::reportOnAFullDisk_data()
{
    QTest::addColumn<QString>("report");
    QTest::newRow("xlsx") << u"keep.xlsx"_s;
    QTest::newRow("csv") << u"keep.csv"_s;
}

// The report's directory on a 64 KiB tmpfs that the report outgrows: the
// message gives the system's reason, the report of an earlier run stays
// whole and alone there, and the batch and its result file are complete.
void TestMireloBatch::reportOnAFullDisk()
{
    QFETCH(QString, report);
    const QString reportDir = m_dir->filePath(u"reports"_s);
    const QString copied = reportDir + u".copy"_s; // what the tmpfs held, copied out before it goes
    QVERIFY(QDir().mkdir(reportDir) && QDir().mkdir(copied));
    QProcess probe;
    probe.start(u"unshare"_s, {u"-m"_s, u"sh"_s, u"-c"_s, u"mount -t tmpfs -o size=64k tmpfs \"$0\""_s, reportDir});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("cannot mount a tmpfs in a mount namespace here (root only)");
    const QStringList wrapper{u"unshare"_s, u"-m"_s, u"sh"_s, u"-c"_s,
                              u"mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 99; printf 'the old report' > \"$0/$1\"; "
                              "shift; \"$@\"; status=$?; cp \"$0\"/* \"$0.copy\"/; exit $status"_s,
                              reportDir, report};

    const QString title(9000, u'x');
    QStringList addresses;
    for (int i = 1; i <= 20; ++i) {
        const QString page = u"/p%1"_s.arg(i);
        m_server->setPage(page, "<html><head><meta charset=utf-8><title>" + title.toLatin1() + "</title></head></html>");
        addresses.append(at(page));
    }
    const QString path = reportDir + u'/' + report;
    BatchRun run({u"--command"_s, u"title"_s, u"--report"_s, path, u"-"_s}, addresses.join(u'\n').toUtf8(),
                 m_dir->path(), {}, {}, wrapper);
    QVERIFY(run.waitForEnd());

    QCOMPARE(run.m_process.exitCode(), 1);
    QVERIFY2(run.m_err.contains(u"mirelo-batch: cannot write \""_s + path + u"\": No space left on device\n"_s),
             qPrintable(run.m_err));
    QCOMPARE(QDir(copied).entryList(QDir::Files), QStringList{report});
    QCOMPARE(readAll(copied + u'/' + report), "the old report");
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)).count(QByteArray("\r\n标题:" + title.toUtf8())), 20);
}

void TestMireloBatch::clashingOrUnwritableFiles_data()
{
    QTest::addColumn<QStringList>("arguments"); // run in the test's directory, which holds list.txt
    QTest::addColumn<QString>("err");           // @DIR@: that directory; @RESULT@: the result file's name

    const auto row = [](const char *name, const QStringList &arguments, const QString &err) {
        QTest::newRow(name) << arguments << u"mirelo-batch: "_s + err + u'\n';
    };
    row("--remaining in a missing directory", {u"--remaining"_s, u"@DIR@/no/rest.txt"_s, u"list.txt"_s},
        u"cannot write \"@DIR@/no/rest.txt\": No such file or directory"_s);
    row("--remaining is the list", {u"--remaining"_s, u"@DIR@/./list.txt"_s, u"list.txt"_s},
        u"the list \"list.txt\" and --remaining \"@DIR@/./list.txt\" are the same file; give each its own"_s);
    row("--remaining is the result file, through a symbolic link", {u"--remaining"_s, u"link.txt"_s, u"list.txt"_s},
        u"the result file \"@RESULT@\" and --remaining \"link.txt\" are the same file; give each its own"_s);
    row("--jsonl is the day's result file", {u"--jsonl"_s, u"@RESULT@"_s, u"list.txt"_s},
        u"the result file \"@RESULT@\" and --jsonl \"@RESULT@\" are the same file; give each its own"_s);
    row("--jsonl is the list by a hard link", {u"--jsonl"_s, u"hard.txt"_s, u"list.txt"_s},
        u"the list \"list.txt\" and --jsonl \"hard.txt\" are the same file; give each its own"_s);
    row("--jsonl and --remaining, one file yet to be made",
        {u"--jsonl"_s, u"new.txt"_s, u"--remaining"_s, u"./new.txt"_s, u"list.txt"_s},
        u"--jsonl \"new.txt\" and --remaining \"./new.txt\" are the same file; give each its own"_s);
    row("--remaining is the sitemap file", {u"--sitemap"_s, u"s.xml"_s, u"--remaining"_s, u"s.xml"_s},
        u"the sitemap \"s.xml\" and --remaining \"s.xml\" are the same file; give each its own"_s);
    row("--report and --jsonl, one file yet to be made",
        {u"--jsonl"_s, u"r.csv"_s, u"--report"_s, u"r.csv"_s, u"list.txt"_s},
        u"--jsonl \"r.csv\" and --report \"r.csv\" are the same file; give each its own"_s);
    row("--history is the list", {u"--history"_s, u"list.txt"_s, u"list.txt"_s},
        u"the list \"list.txt\" and the history \"list.txt\" are the same file; give each its own"_s);
}

// Refused before anything is fetched or written: no file is truncated or
// created, and the day's result file keeps what it had.
void TestMireloBatch::clashingOrUnwritableFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);

    m_server->setPage(u"/shop"_s, ShopPage);
    const QString name = QFileInfo(todaysFile(m_dir->path(), false)).fileName();
    const QByteArray list = at(u"/shop"_s).toUtf8() + '\n';
    const QByteArray sitemap = "<urlset><url><loc>" + at(u"/shop"_s).toUtf8() + "</loc></url></urlset>";
    QVERIFY(writeFiles(m_dir->path(), {{u"list.txt"_s, QString::fromUtf8(list)},
                                       {name, u"old\r\n"_s},
                                       {u"s.xml"_s, QString::fromUtf8(sitemap)}}));
    QVERIFY(QFile::link(name, m_dir->filePath(u"link.txt"_s)));
    QVERIFY(::link(QFile::encodeName(m_dir->filePath(u"list.txt"_s)).constData(),
                   QFile::encodeName(m_dir->filePath(u"hard.txt"_s)).constData())
            == 0);
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    BatchRun run(arguments.replaceInStrings(u"@DIR@"_s, m_dir->path()).replaceInStrings(u"@RESULT@"_s, name), {},
                 m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 2);
    QCOMPARE(run.m_err, err.replace(u"@DIR@"_s, m_dir->path()).replace(u"@RESULT@"_s, name));
    QCOMPARE(run.m_out, QString());
    QCOMPARE(m_server->totalRequests(), 0);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QCOMPARE(readAll(m_dir->filePath(name)), QByteArray("old\r\n"));
    QCOMPARE(readAll(m_dir->filePath(u"list.txt"_s)), list);
    QCOMPARE(readAll(m_dir->filePath(u"s.xml"_s)), sitemap);
}

void TestMireloBatch::unicodeListFiles_data()
{
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<QString>("layout"); // how each ASCII byte is stored: "8", "16le", "16be"

    QTest::newRow("UTF-16 LE, Notepad's \"Unicode\"") << QByteArray("\xFF\xFE") << u"16le"_s;
    QTest::newRow("UTF-16 BE, Notepad's \"Unicode big endian\"") << QByteArray("\xFE\xFF") << u"16be"_s;
    QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBF") << u"8"_s;
    QTest::newRow("UTF-8") << QByteArray() << u"8"_s;
}

// Two addresses on CR LF lines, read by the file's byte-order mark.
void TestMireloBatch::unicodeListFiles()
{
    QFETCH(QByteArray, mark);
    QFETCH(QString, layout);

    m_server->setPage(u"/a"_s, ShopPage);
    m_server->setPage(u"/b"_s, ShopPage);
    const QByteArray text = at(u"/a"_s).toLatin1() + "\r\n" + at(u"/b"_s).toLatin1() + "\r\n";
    QByteArray bytes = mark;
    for (const char c : text) {
        if (layout == u"16be")
            bytes.append('\0');
        bytes.append(c);
        if (layout == u"16le")
            bytes.append('\0');
    }
    QFile list(m_dir->filePath(u"list.txt"_s));
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write(bytes) == bytes.size());
    list.close();

    BatchRun run({u"--command"_s, u"title"_s, list.fileName()}, {}, m_dir->path());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);
    QCOMPARE(readAll(todaysFile(m_dir->path(), false)),
             QString(u"网址:"_s + at(u"/a"_s) + u"\r\n标题:my shop\r\n\r\n\r\n"_s + u"网址:"_s + at(u"/b"_s)
                     + u"\r\n标题:my shop\r\n\r\n\r\n"_s)
                     .toUtf8());
}

void TestMireloBatch::resultFileInTheLocalesCharset_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("xls");
    QTest::addColumn<QByteArray>("head"); // before the address
    QTest::addColumn<QByteArray>("tail"); // after it

    // The title "标题€😀": GBK has the euro sign (0x80), not the emoji.
    QTest::newRow("C.UTF-8") << u"C.UTF-8"_s << false << QByteArray::fromHex("e7bd91e59d803a")
                             << QByteArray::fromHex("0d0a e6a087e9a2983a e6a087e9a298e282acf09f9880 0d0a0d0a0d0a");
    QTest::newRow("C.UTF-8, .xls: a byte-order mark") << u"C.UTF-8"_s << true << QByteArray::fromHex("efbbbf")
                                                    << QByteArray::fromHex("09 e6a087e9a298e282acf09f9880 0d0a");
    QTest::newRow("zh_CN.GBK") << u"zh_CN.GBK"_s << false << QByteArray::fromHex("cdf8d6b73a")
                               << QByteArray::fromHex("0d0a b1eacce23a b1eacce2803f 0d0a0d0a0d0a");
    QTest::newRow("zh_CN.GBK, .xls: no byte-order mark") << u"zh_CN.GBK"_s << true << QByteArray()
                                                       << QByteArray::fromHex("09 b1eacce2803f 0d0a");
}

void TestMireloBatch::resultFileInTheLocalesCharset()
{
    QFETCH(QString, locale);
    QFETCH(bool, xls);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);

    QTemporaryDir locales;
    if (locale == u"zh_CN.GBK" && !buildGbkLocale(locales.path()))
        QSKIP("localedef cannot build zh_CN.GBK here (Debian's locales package has its sources)");
    m_server->setPage(u"/t"_s, "<html><head><meta charset=utf-8><title>\xE6\xA0\x87\xE9\xA2\x98\xE2\x82\xAC\xF0\x9F\x98\x80"
                                "</title></head></html>");
    QStringList arguments{u"--command"_s, u"title"_s, u"-"_s};
    if (xls)
        arguments.prepend(u"--xls"_s);
    Environment environment{{u"LC_ALL"_s, locale}};
    if (locale == u"zh_CN.GBK")
        environment.insert(u"LOCPATH"_s, locales.path());
    BatchRun run(arguments, at(u"/t"_s).toUtf8(), m_dir->path(), {}, environment);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.m_process.exitCode(), 0);
    QCOMPARE(readAll(todaysFile(m_dir->path(), xls)), head + at(u"/t"_s).toLatin1() + tail);
}

QTEST_GUILESS_MAIN(TestMireloBatch)
#include "test_mirelobatch.moc"
