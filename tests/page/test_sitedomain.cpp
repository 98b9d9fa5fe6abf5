/*
 * Data-driven QtTest cases for two functions: registrableDomain, which reduces a host to the
 * domain a site is registered under, and isSameSite, which compares two URLs by that domain. Each
 * test method reads its rows from the matching _data method through QFETCH, so adding a case only
 * needs a new row.
 */
#include "sitedomain.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;

class TestSiteDomain final : public QObject
{
    Q_OBJECT

private slots:
    void registrableDomain_data();
    void registrableDomain();
    void isSameSite_data();
    void isSameSite();
};

void TestSiteDomain::registrableDomain_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("domain");

    QTest::newRow("two-level public suffix") << u"www.example.co.uk"_s << u"example.co.uk"_s;
    QTest::newRow("Chinese second level, any case") << u"WWW.Shop.Example.COM.CN"_s << u"example.com.cn"_s;
    QTest::newRow("plain .com, deep") << u"a.b.example.com"_s << u"example.com"_s;
    QTest::newRow("public suffix alone") << u"com.cn"_s << u"com.cn"_s;
    // Private suffixes count: each github.io name is a site of its own.
    QTest::newRow("private suffix") << u"alice.github.io"_s << u"alice.github.io"_s;
    QTest::newRow("below a private suffix") << u"www.alice.github.io"_s << u"alice.github.io"_s;
    QTest::newRow("private suffix alone") << u"github.io"_s << u"github.io"_s;
    // A top-level label that is not in the suffix list counts as a one-label suffix, so
    // "m.shop.example" keeps two labels.
    QTest::newRow("unlisted top-level domain") << u"m.shop.example"_s << u"shop.example"_s;
    QTest::newRow("final dot") << u"www.example.com."_s << u"example.com"_s;
    // Addresses, and names whose last label is not a word, come back whole rather than cut to two
    // labels. An IPv6 address loses its brackets.
    QTest::newRow("IPv4 address") << u"127.0.0.1"_s << u"127.0.0.1"_s;
    QTest::newRow("name ending in a number") << u"host.0x7f"_s << u"host.0x7f"_s;
    QTest::newRow("IPv6 address") << u"[::1]"_s << u"::1"_s;
    QTest::newRow("single label") << u"LocalHost"_s << u"localhost"_s;
    // Names outside ASCII come back in ACE form. Full-width dots separate labels just as ASCII
    // dots do, so all three spellings give the same domain.
    QTest::newRow("Chinese name") << u"www.例子.中国"_s << u"xn--fsqu00a.xn--fiqs8s"_s;
    QTest::newRow("Chinese public suffix") << u"www.例子.公司.cn"_s << u"xn--fsqu00a.xn--55qx5d.cn"_s;
    QTest::newRow("Chinese public suffix in punycode")
            << u"www.xn--fsqu00a.xn--55qx5d.cn"_s << u"xn--fsqu00a.xn--55qx5d.cn"_s;
    QTest::newRow("full-width dots") << u"www。例子。中国"_s << u"xn--fsqu00a.xn--fiqs8s"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestSiteDomain::registrableDomain()
{
    QFETCH(QString, host);
    QFETCH(QString, domain);
    QCOMPARE(mirelo::registrableDomain(host), domain);
}

void TestSiteDomain::isSameSite_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    // Scheme, port, path and subdomain do not matter; only the registrable domain of each host is
    // compared.
    QTest::newRow("bare host to www over https") << u"http://example.com"_s << u"https://www.example.com/"_s << true;
    QTest::newRow("two subdomains") << u"http://m.example.com.cn/a"_s << u"http://static.example.com.cn/b"_s << true;
    QTest::newRow("other domain") << u"http://example.com/"_s << u"http://example.net/"_s << false;
    QTest::newRow("same name under another suffix") << u"http://example.com/"_s << u"http://example.com.cn/"_s
                                                    << false;
    QTest::newRow("neighbours under co.uk") << u"http://a.co.uk/"_s << u"http://b.co.uk/"_s << false;
    QTest::newRow("neighbours under github.io") << u"https://alice.github.io/"_s << u"https://bob.github.io/"_s
                                                << false;
    QTest::newRow("one address, two ports") << u"http://127.0.0.1/"_s << u"http://127.0.0.1:8080/"_s << true;
    QTest::newRow("two addresses") << u"http://127.0.0.1/"_s << u"http://127.0.0.2/"_s << false;
    QTest::newRow("localhost and a port") << u"http://localhost/"_s << u"http://LOCALHOST:81/x"_s << true;
    QTest::newRow("Chinese and punycode") << u"http://例子.中国/"_s << u"http://www.xn--fsqu00a.xn--fiqs8s/"_s
                                          << true;
    // A relative URL has no host, and two missing hosts are not the same site.
    QTest::newRow("no host") << u"/login"_s << u"/login"_s << false;
}

void TestSiteDomain::isSameSite()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // Both argument orders are checked, so every row also shows that the comparison is symmetric.
    QCOMPARE(mirelo::isSameSite(a, b), same);
    QCOMPARE(mirelo::isSameSite(b, a), same);
}

QTEST_GUILESS_MAIN(TestSiteDomain)
#include "test_sitedomain.moc"
