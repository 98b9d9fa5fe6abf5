#include "alerttarget.h"

#include <QTest>

using namespace Qt::StringLiterals;
using mirelo::AlertTarget;

// Alert addresses come from the user: only http(s) and mailto, and nothing
// that could carry a second header or a second recipient into a mail.
class TestAlertTarget final : public QObject
{
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void settingsList();
};

void TestAlertTarget::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<QString>("address"); // the URL as sent, or the mailbox
    QTest::addColumn<QString>("name");

    QTest::newRow("webhook") << u"https://hooks.example.com/services/T1/B2/secret"_s << false
                             << u"https://hooks.example.com/services/T1/B2/secret"_s << u"https://hooks.example.com/…"_s;
    QTest::newRow("scheme and host in capitals, port, query")
            << u"HTTP://Hooks.Example.COM:8080/hook?token=x"_s << false << u"http://hooks.example.com:8080/hook?token=x"_s
            << u"http://hooks.example.com:8080/…"_s;
    QTest::newRow("password never named") << u"https://bot:secret@hooks.example.com/h"_s << false
                                          << u"https://bot:secret@hooks.example.com/h"_s << u"https://hooks.example.com/…"_s;
    QTest::newRow("Chinese host, sent and named in ASCII")
            << u"https://例子.测试/hook"_s << false << u"https://xn--fsqu00a.xn--0zwm56d/hook"_s
            << u"https://xn--fsqu00a.xn--0zwm56d/…"_s;
    QTest::newRow("mail") << u"mailto:admin@example.com"_s << true << u"admin@example.com"_s
                          << u"mailto:admin@example.com"_s;
    QTest::newRow("mail, domain lowered, local part kept") << u"MAILTO:Web.Ops+night@Example.COM"_s << true
                                                           << u"Web.Ops+night@example.com"_s
                                                           << u"mailto:Web.Ops+night@example.com"_s;
    QTest::newRow("mail, percent-encoded") << u"mailto:web%2Bops@example.com"_s << true << u"web+ops@example.com"_s
                                           << u"mailto:web+ops@example.com"_s;
    QTest::newRow("mail to a Chinese domain") << u"mailto:root@例子.测试"_s << true
                                              << u"root@xn--fsqu00a.xn--0zwm56d"_s
                                              << u"mailto:root@xn--fsqu00a.xn--0zwm56d"_s;
}

void TestAlertTarget::accepted()
{
    QFETCH(QString, text);
    QFETCH(bool, mail);
    QFETCH(QString, address);
    QFETCH(QString, name);
    const auto parsed = mirelo::parseAlertTarget(text);
    const QString *problem = std::get_if<QString>(&parsed);
    QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
    const AlertTarget &target = std::get<AlertTarget>(parsed);
    QCOMPARE(target.kind, mail ? AlertTarget::Kind::Mail : AlertTarget::Kind::Webhook);
    QCOMPARE(mail ? target.mailbox : QString::fromLatin1(target.url.toEncoded()), address);
    QCOMPARE(target.name(), name);
}

void TestAlertTarget::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");

    const QString neither = u"既不是 http(s) 网址，也不是 mailto: 邮件地址"_s;
    const QString control = u"含有换行或其他控制字符"_s;
    const QString notPlain = u"不是单个普通的邮件地址（例如 user@example.com）"_s;
    QTest::newRow("ftp") << u"ftp://example.com/hook"_s << neither;
    QTest::newRow("file") << u"file:///etc/passwd"_s << neither;
    QTest::newRow("no scheme") << u"example.com/hook"_s << neither;
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << neither;
    QTest::newRow("a command") << u"|sendmail root"_s << neither;
    QTest::newRow("no host") << u"https:///hook"_s << u"不是可用的网址"_s;
    QTest::newRow("space in the host") << u"https://exa mple.com/"_s << u"不是可用的网址"_s;
    QTest::newRow("line break in a webhook") << u"https://example.com/a\nb"_s << control;
    QTest::newRow("encoded line break in a webhook") << u"https://example.com/a%0D%0AX-Evil:%201"_s << control;
    QTest::newRow("line break, second header") << u"mailto:admin@example.com\nBcc: evil@example.net"_s << control;
    QTest::newRow("CR LF, second header") << u"mailto:admin@example.com\r\nBcc: evil@example.net"_s << control;
    QTest::newRow("encoded line break") << u"mailto:admin@example.com%0ABcc:evil@example.net"_s << control;
    QTest::newRow("encoded CR LF") << u"mailto:admin@example.com%0D%0ABcc:evil@example.net"_s << control;
    QTest::newRow("NUL") << u"mailto:admin@example.com%00"_s << control;
    QTest::newRow("headers in the mailto") << u"mailto:admin@example.com?bcc=evil@example.net"_s
                                           << u"只能写一个邮件地址，不能带“?”或“#”"_s;
    QTest::newRow("two recipients") << u"mailto:a@example.com,b@example.net"_s << notPlain;
    QTest::newRow("two recipients, encoded") << u"mailto:a@example.com%2Cb@example.net"_s << notPlain;
    QTest::newRow("display name") << u"mailto:Admin%20%3Cadmin@example.com%3E"_s << notPlain;
    QTest::newRow("quoted local part") << u"mailto:%22a%20b%22@example.com"_s << notPlain;
    QTest::newRow("underscore in the domain") << u"mailto:admin@exa_mple.com"_s << notPlain;
    QTest::newRow("no domain") << u"mailto:admin@"_s << notPlain;
    QTest::newRow("no address") << u"mailto:"_s << u"没有邮件地址，请写成 mailto:user@example.com"_s;
    QTest::newRow("local user only") << u"mailto:root"_s << u"没有邮件地址，请写成 mailto:user@example.com"_s;
}

void TestAlertTarget::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);
    const auto parsed = mirelo::parseAlertTarget(text);
    const QString *said = std::get_if<QString>(&parsed);
    QVERIFY2(said, qPrintable(text + u" was taken"_s));
    QCOMPARE(*said, problem);
}

void TestAlertTarget::settingsList()
{
    QCOMPARE(mirelo::splitAlertList(u" https://h.example/a?x=1, mailto:a@b.example\tmailto:c@d.example，https://e.example/ ,"_s),
             (QStringList{u"https://h.example/a?x=1"_s, u"mailto:a@b.example"_s, u"mailto:c@d.example"_s,
                          u"https://e.example/"_s}));
    QCOMPARE(mirelo::splitAlertList(u"  "_s), QStringList());
}

QTEST_APPLESS_MAIN(TestAlertTarget)
#include "test_alerttarget.moc"
