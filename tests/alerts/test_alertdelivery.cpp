// How alerts leave: the mail as sendmail gets it, a fake sendmail on the
// way out, a webhook on a local server, and which targets get what.

#include "alertsender.h"
#include "mail.h"
#include "testserver.h"
#include "webhook.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace mirelo;
using mirelo::test::Route;
using mirelo::test::TestHttpServer;

namespace {

// Records what would go out, and fails the targets it is told to.
class FakeChannels final : public AlertChannels
{
public:
    // Logs the call and keeps the JSON; a URL listed in failing gets an error string, and any
    // other succeeds with nullopt.
    std::optional<QString> post(const QUrl &url, const QByteArray &json) override
    {
        sent << u"post "_s + url.toString();
        posted << json;
        return failing.contains(url.toString()) ? std::optional(u"HTTP 500"_s) : std::nullopt;
    }
    // Every message is kept; failMail makes each call report a sendmail failure.
    std::optional<QString> mail(const QByteArray &message) override
    {
        sent << u"mail"_s;
        mailed << message;
        return failMail ? std::optional(u"sendmail exited with status 75"_s) : std::nullopt;
    }

    QStringList sent;
    QList<QByteArray> posted;
    QList<QByteArray> mailed;
    QStringList failing;
    bool failMail = false;
};

// std::get throws if the text does not parse as a target, so a bad fixture ends the test with an
// exception.
AlertTarget target(const QString &text)
{
    return std::get<AlertTarget>(parseAlertTarget(text));
}

// The previous record has the title Shop and no problems, so http_error is new and the run has
// news.
RunNews oneSiteDown()
{
    BatchEntryReport report;
    report.address = u"http://b.example/"_s;
    report.status = 500;
    report.info.title = u"Error"_s;
    report.finalUrl = report.address;
    EntryVerdict verdict;
    verdict.problems = {u"http_error"_s};
    verdict.previous.emplace();
    verdict.previous->title = u"Shop"_s;
    RunNews news;
    news.add(report, verdict);
    return news;
}

// A finished five-minute run over /w/shop.list.
RunFacts facts()
{
    return {u"/w/shop.list"_s, QDateTime(QDate(2024, 5, 1), QTime(3, 0), Qt::UTC),
            QDateTime(QDate(2024, 5, 1), QTime(3, 5), Qt::UTC), u"finished"_s};
}

} // namespace

class TestAlertDelivery final : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void encodedWords_data();
    void encodedWords();
    void mailMessage();
    void fakeSendmail_data();
    void fakeSendmail();
    void noSendmail();
    void webhookPosts();
    void webhookThroughTheBatchsProxyAndTls_data();
    void webhookThroughTheBatchsProxyAndTls();
    void webhookFails_data();
    void webhookFails();
    void sentToEveryTargetWhenNews();
    void nothingSentWithoutNews();

private:
    // Writes an executable shell script; its path.
    QString script(const QString &name, const QByteArray &body) const
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
            return {};
        file.close();
        // The owner's execute bit is what lets the file be started as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QByteArray readFile(const QString &name) const
    {
        QFile file(m_dir->filePath(name));
        // A missing file reads as "(missing)", so a failed comparison shows that the script never
        // wrote it.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    // postJson() blocks; the server answers on this thread meanwhile.
    std::optional<QString> post(const QString &path, const QByteArray &json, const WebhookOptions &options)
    {
        return post(m_server.url(path), json, options);
    }
    std::optional<QString> post(const QUrl &url, const QByteArray &json, const WebhookOptions &options)
    {
        // The lambda copies url, json and options, so the worker keeps its own while this thread
        // serves requests.
        QFuture<std::optional<QString>> future = QtConcurrent::run([=] { return postJson(url, json, options); });
        // The macro spins this thread's event loop for up to 20 seconds, which lets m_server
        // answer; the void lambda gives the macro's early return on failure a function to leave.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000); }();
        // After a timeout the future is still running, so a marker string is returned instead of
        // blocking on result().
        return future.isFinished() ? future.result() : std::optional(u"(still running)"_s);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    TestHttpServer m_server;
};

void TestAlertDelivery::init()
{
    // A fresh directory per test keeps each test's scripts and their output files apart.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The server outlives single tests: it is started once and restarted only if it stopped
    // listening, and its counters are reset so each test counts its own requests.
    QVERIFY(m_server.isListening() || m_server.start());
    m_server.resetCounters();
}

void TestAlertDelivery::encodedWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("words");
    QTest::newRow("one word") << u"Mirelo：3个网站有新问题"_s
                              << QByteArray("=?UTF-8?B?TWlyZWxv77yaM+S4que9keermeacieaWsOmXrumimA==?=");
    // A longer subject becomes two encoded words joined by a space, cut on a character boundary.
    QTest::newRow("two words, cut between characters")
            << u"Mirelo：3个网站有新问题，1个网站已恢复（shop）"_s
            << QByteArray("=?UTF-8?B?TWlyZWxv77yaM+S4que9keermeacieaWsOmXrumimO+8jDHkuKrnvZHnq5k=?= "
                          "=?UTF-8?B?5bey5oGi5aSN77yIc2hvcO+8iQ==?=");
    // Twelve emoji, each a surrogate pair in UTF-16 and four bytes in UTF-8: the cut must not fall
    // inside one.
    QTest::newRow("a surrogate pair stays whole") << u"😀"_s.repeated(12)
                                                  << QByteArray("=?UTF-8?B?8J+YgPCfmIDwn5iA8J+YgPCfmIDwn5iA8J+YgPCfmIDwn5iA"
                                                                "8J+YgPCfmIA=?= =?UTF-8?B?8J+YgA==?=");
    // CR LF appears only inside the base64, so the text cannot start a header of its own, such as
    // Bcc.
    QTest::newRow("a line break is only base64") << u"a\r\nBcc: x"_s << QByteArray("=?UTF-8?B?YQ0KQmNjOiB4?=");
}

void TestAlertDelivery::encodedWords()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, words);
    QCOMPARE(mirelo::encodedWords(text), words);
}

void TestAlertDelivery::mailMessage()
{
    QCOMPARE(mirelo::mailMessage(u"admin@example.com"_s, u"Mirelo：3个网站有新问题"_s, u"第一行\n第二行 ok\n"_s),
             QByteArray("To: admin@example.com\n"
                        "Subject: =?UTF-8?B?TWlyZWxv77yaM+S4que9keermeacieaWsOmXrumimA==?=\n"
                        "MIME-Version: 1.0\n"
                        "Content-Type: text/plain; charset=UTF-8\n"
                        "Content-Transfer-Encoding: base64\n"
                        "Auto-Submitted: auto-generated\n"
                        "\n"
                        "56ys5LiA6KGMCuesrOS6jOihjCBvawo=\n"));
    // A body line is at most 76 characters, whatever the text.
    const QByteArray message = mirelo::mailMessage(u"a@b.example"_s, u"s"_s, u"长"_s.repeated(100));
    const QList<QByteArray> lines = message.split('\n');
    // 100 three-byte characters make 300 bytes and 400 base64 characters; at 76 per line that is
    // five full lines (380) and a sixth of 20.
    QCOMPARE(lines.size(), 6 + 1 + 6 + 1); // headers, blank, 300 bytes in 400 characters, after the last break
    QCOMPARE(lines[6].size(), 0);
    QCOMPARE(lines[7].size(), 76);
    QCOMPARE(lines[11].size(), 76);
    QCOMPARE(lines[12].size(), 400 - 5 * 76);
}

void TestAlertDelivery::fakeSendmail_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // a part of it; empty for none
    // Prints each argument on its own line into args and copies standard input into message.
    QTest::newRow("delivered") << QByteArray("printf '%s\\n' \"$@\" >args\ncat >message\n") << QString();
    // Both the exit status and the standard-error text are expected in the failure.
    QTest::newRow("refused") << QByteArray("cat >/dev/null\necho 'no route to mail.example' >&2\nexit 75\n")
                             << u"exited with status 75: no route to mail.example"_s;
    // exec leaves sleep as the started process itself; the 300 ms limit passed below reads as 0.3
    // seconds.
    QTest::newRow("hangs") << QByteArray("exec sleep 30\n") << u"did not finish within 0.3 seconds"_s;
}

void TestAlertDelivery::fakeSendmail()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    // Changing into the temporary directory first puts the script's relative output where readFile
    // looks.
    const QString sendmail = script(u"sendmail"_s, "cd '" + m_dir->path().toUtf8() + "'\n" + body);
    const QByteArray message = mirelo::mailMessage(u"admin@example.com"_s, u"s"_s, u"b"_s);
    const std::optional<QString> result = sendMail(message, sendmail, 300ms);
    if (failure.isEmpty()) {
        QCOMPARE(result, std::nullopt);
        // The test expects exactly the arguments -t and -oi.
        QCOMPARE(readFile(u"args"_s), QByteArray("-t\n-oi\n"));
        QCOMPARE(readFile(u"message"_s), message);
    } else {
        QVERIFY(result);
        // A failure starts with the sendmail path and a space, then carries the row's text.
        QVERIFY2(result->startsWith(sendmail + u' ') && result->contains(failure), qPrintable(*result));
    }
}

void TestAlertDelivery::noSendmail()
{
    // An empty path has its own message, while a path that does not exist fails at start.
    const std::optional<QString> result = sendMail("To: a@b.example\n\nx\n", QString());
    QVERIFY(result && result->startsWith(u"there is no sendmail on this machine"_s));
    const std::optional<QString> missing = sendMail("To: a@b.example\n\nx\n", m_dir->filePath(u"none"_s));
    QVERIFY(missing && missing->startsWith(u"cannot start "_s + m_dir->filePath(u"none"_s)));
}

void TestAlertDelivery::webhookPosts()
{
    m_server.setPage(u"/hook"_s, "ok", "text/plain");
    WebhookOptions options;
    options.userAgent = "Mirelo-test";
    options.proxy = QString(); // none, whatever the environment says
    const QByteArray json = R"({"subject":"Mirelo：1个网站有新问题"})";
    QCOMPARE(post(u"/hook"_s, json, options), std::nullopt);
    const QList<test::ReceivedRequest> requests = m_server.receivedRequests(u"/hook"_s);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].body, json);
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(requests[0].header("User-Agent"), QByteArray("Mirelo-test"));
    // An absent header reads as an empty QByteArray, so no Expect header may be sent.
    QCOMPARE(requests[0].header("Expect"), QByteArray());
}

void TestAlertDelivery::webhookThroughTheBatchsProxyAndTls_data()
{
    QTest::addColumn<bool>("insecure");
    QTest::addColumn<QString>("failure"); // a part of it; empty for none
    // When checked, the self-signed certificate is refused and the error mentions it.
    QTest::newRow("certificate checked") << false << u"certificate"_s;
    QTest::newRow("insecure") << true << QString();
}

// The webhook goes as the batch's pages go: through its proxy, with its
// TLS setting.
void TestAlertDelivery::webhookThroughTheBatchsProxyAndTls()
{
    QFETCH(bool, insecure);
    QFETCH(QString, failure);
    // The test server stands in for a proxy to any host.
    m_server.setPage(u"/hook"_s, "ok", "text/plain");
    WebhookOptions options;
    // With the test server's root as proxy, it receives every request, whatever host the URL
    // names.
    options.proxy = m_server.url(QString()).toString();
    QCOMPARE(post(QUrl(u"http://hooks.example/hook"_s), "{}", options), std::nullopt);
    // A request through an HTTP proxy carries the absolute URL as its target, which proves the
    // proxy was used.
    QCOMPARE(m_server.receivedRequests(u"/hook"_s).value(0).target, QByteArray("http://hooks.example/hook"));

    QString error;
    const auto identity = test::makeSelfSignedIdentity(m_dir->path(), &error);
    QVERIFY2(identity, qPrintable(error));
    TestHttpServer secure;
    QVERIFY(secure.startTls(*identity));
    secure.setPage(u"/hook"_s, "ok", "text/plain");
    // With no proxy the post goes straight to the TLS server; the short retry delay keeps a
    // refused attempt from slowing the test.
    options.proxy = QString();
    options.insecure = insecure;
    options.retryDelay = 10ms;
    const std::optional<QString> result = post(secure.url(u"/hook"_s), "{}", options);
    if (failure.isEmpty()) {
        QCOMPARE(result, std::nullopt);
        QCOMPARE(secure.receivedRequests(u"/hook"_s).value(0).body, QByteArray("{}"));
    } else {
        QVERIFY(result);
        QVERIFY2(result->contains(failure), qPrintable(*result));
    }
}

void TestAlertDelivery::webhookFails_data()
{
    QTest::addColumn<int>("status"); // 0: the answer never comes
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("failure"); // its start
    // The held answer times out after the 300 ms set below and is tried once more, which makes two
    // requests.
    QTest::newRow("hangs") << 0 << QByteArray() << 2 << u"Operation timed out after"_s;
    // The body follows the status with its escape byte turned into a space: "oops\x1b[2J" shows as
    // "oops [2J".
    QTest::newRow("server error, tried again") << 500 << QByteArray("oops\x1b[2J") << 2
                                               << u"HTTP 500 (oops [2J) (tried twice)"_s;
    // 429 is retried like a server error; an empty body adds no parentheses.
    QTest::newRow("too many requests, tried again") << 429 << QByteArray() << 2 << u"HTTP 429 (tried twice)"_s;
    QTest::newRow("not found, not again") << 404 << QByteArray("no such hook") << 1 << u"HTTP 404 (no such hook)"_s;
    // The Location header is set, yet the row expects no following: one request to /hook and a
    // plain HTTP 301.
    QTest::newRow("redirect not followed") << 301 << QByteArray() << 1 << u"HTTP 301"_s;
}

void TestAlertDelivery::webhookFails()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, requests);
    QFETCH(QString, failure);
    Route route;
    // Status 0 still needs a real status on the route; held keeps the answer from ever being sent.
    route.status = status ? status : 200;
    route.body = body;
    route.held = status == 0;
    if (status == 301)
        route.headers = {{"Location", "/elsewhere"}};
    m_server.setRoute(u"/hook"_s, route);
    WebhookOptions options;
    options.proxy = QString();
    // The short timeout ends the held row quickly, and the retry delay keeps the second try close
    // behind.
    options.timeout = 300ms;
    options.retryDelay = 10ms;
    const std::optional<QString> result = post(u"/hook"_s, "{}", options);
    QVERIFY(result);
    QVERIFY2(result->startsWith(failure), qPrintable(*result));
    QCOMPARE(m_server.requestCount(u"/hook"_s), requests);
}

void TestAlertDelivery::sentToEveryTargetWhenNews()
{
    FakeChannels channels;
    channels.failing = {u"https://down.example/h/secret"_s};
    channels.failMail = true;
    const QList<AlertTarget> targets{target(u"https://hooks.example/a"_s), target(u"mailto:admin@example.com"_s),
                                     target(u"https://down.example/h/secret"_s)};
    const QStringList failures = sendAlerts(targets, oneSiteDown(), facts(), channels);
    // One target succeeds and two fail, yet every target is still tried, in list order.
    QCOMPARE(channels.sent, (QStringList{u"post https://hooks.example/a"_s, u"mail"_s,
                                        u"post https://down.example/h/secret"_s}));
    // Failures follow target order; the webhook's URL is cut to scheme and host with an ellipsis,
    // and its path is left out.
    QCOMPARE(failures, (QStringList{u"the alert to mailto:admin@example.com was not sent: sendmail exited with status 75"_s,
                                    u"the alert to https://down.example/… was not sent: HTTP 500"_s}));
    // Each webhook the summary, each mail the text under the subject.
    const QJsonObject json = QJsonDocument::fromJson(channels.posted[0]).object();
    // The subject ends with the list's base name: shop, from /w/shop.list.
    QCOMPARE(json[u"subject"_s].toString(), u"Mirelo：1个网站有新问题（shop）"_s);
    // Both webhooks get the same bytes.
    QCOMPARE(channels.posted[1], channels.posted[0]);
    const QByteArray &mail = channels.mailed[0];
    QVERIFY(mail.startsWith("To: admin@example.com\nSubject: =?UTF-8?B?"));
    // The body starts after the first blank line; decoded from base64 it must equal the webhook's
    // text field.
    const qsizetype bodyStart = mail.indexOf("\n\n") + 2;
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(mail.sliced(bodyStart))), json[u"text"_s].toString());
}

void TestAlertDelivery::nothingSentWithoutNews()
{
    BatchEntryReport report;
    report.address = u"http://a.example/"_s;
    EntryVerdict verdict;
    // A first-seen address with the problems new and no_keywords is not news.
    verdict.problems = {u"new"_s, u"no_keywords"_s};
    RunNews news;
    news.add(report, verdict);
    FakeChannels channels;
    // Without news no channel is called and there are no failures to report.
    QCOMPARE(sendAlerts({target(u"https://hooks.example/a"_s), target(u"mailto:a@example.com"_s)}, news, facts(), channels),
             QStringList());
    QCOMPARE(channels.sent, QStringList());
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, whose event loop the test server and the waits in
// post() need.
QTEST_GUILESS_MAIN(TestAlertDelivery)
#include "test_alertdelivery.moc"
