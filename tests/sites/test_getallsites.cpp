/*
 * Tests the site listing. GetAllSites and GetSiteBindings read web sites from a MemoryDirectory
 * whose calls can be set to fail one by one. prependSiteNames merges the names into earlier text.
 * readLocalSites turns configured sites, given directly or read from a root directory, into names
 * or an error. The helpers build MemoryChild entries; the rows fix the order of names, which
 * bindings yield a host, and that a failure gives an empty list rather than a partial one.
 */
#include "batchtext.h"
#include "configtree.h"
#include "configureddirectory.h"
#include "localsites.h"
#include "memorydirectory.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;

// Registers the Service enum as a metatype so it can be a test data column.
Q_DECLARE_METATYPE(MemoryDirectory::Service)

namespace {

// Every field but name and bindings keeps MemoryChild's defaults, which the rows take as a working
// web site.
MemoryChild webSite(const QString &name, const QStringList &bindings)
{
    MemoryChild child;
    child.name = name;
    child.bindings = bindings;
    return child;
}

// change edits the copy, so a row can switch on one failure flag on top of a plain site.
template<typename Change>
MemoryChild webSite(const QString &name, const QStringList &bindings, Change change)
{
    MemoryChild child = webSite(name, bindings);
    change(child);
    return child;
}

// The FTP child still has a binding with a host, so leaving it out shows that the class, not the
// bindings, excludes it.
MemoryChild ftpSite(const QString &name)
{
    MemoryChild child = webSite(name, {u":21:ftp.example.com"_s});
    child.className = u"IIsFtpServer"_s;
    return child;
}

} // namespace

class TestGetAllSites final : public QObject
{
    Q_OBJECT

private slots:
    void hostNames_data();
    void hostNames();
    void anyFailureEmptiesTheList_data();
    void anyFailureEmptiesTheList();
    void otherChildrenAreOnlyAskedTheirClass();
    void siteBindings_data();
    void siteBindings();
    void command1_data();
    void command1();
    void localSites_data();
    void localSites();
    void tensOfThousandsOfSites();
    void systemConfiguration_data();
    void systemConfiguration();
};

void TestGetAllSites::hostNames_data()
{
    QTest::addColumn<QList<MemoryChild>>("children");
    QTest::addColumn<QStringList>("expected");

    // Bindings read "address:port:host", and only those with an empty address give their host.
    QTest::newRow("host headers of all-address bindings")
            << QList{webSite(u"1"_s, {u":80:www.example.com"_s, u":80:example.com"_s})}
            << QStringList{u"www.example.com"_s, u"example.com"_s};
    QTest::newRow("sites in directory order, bindings in list order")
            << QList{webSite(u"1"_s, {u":80:b.example"_s, u":80:a.example"_s}), webSite(u"2"_s, {u":80:c.example"_s})}
            << QStringList{u"b.example"_s, u"a.example"_s, u"c.example"_s};
    QTest::newRow("no sites") << QList<MemoryChild>() << QStringList();
    QTest::newRow("site without bindings") << QList{webSite(u"1"_s, {})} << QStringList();
    QTest::newRow("only empty host headers") << QList{webSite(u"1"_s, {u":80:"_s, u":443:"_s})} << QStringList();
    // A binding with an address is left out even when it has a host header.
    QTest::newRow("particular address with host header")
            << QList{webSite(u"1"_s, {u"10.0.0.1:80:intranet.example"_s, u":80:www.example"_s})} << QStringList{u"www.example"_s};
    QTest::newRow("empty binding") << QList{webSite(u"1"_s, {QString(), u":80:a.example"_s})} << QStringList{u"a.example"_s};
    QTest::newRow("same host on two ports and two sites")
            << QList{webSite(u"1"_s, {u":80:a.example"_s, u":8080:a.example"_s}), webSite(u"2"_s, {u":80:a.example"_s})}
            << QStringList{u"a.example"_s, u"a.example"_s, u"a.example"_s};
    // Host headers are returned untrimmed. Only a header made entirely of spaces counts as blank;
    // a tab does not.
    QTest::newRow("spaces around a host header stay")
            << QList{webSite(u"1"_s, {u":80: a.example "_s})} << QStringList{u" a.example "_s};
    QTest::newRow("host header of spaces only") << QList{webSite(u"1"_s, {u":80:   "_s})} << QStringList();
    QTest::newRow("only spaces count as blank") << QList{webSite(u"1"_s, {u":80:\t"_s})} << QStringList{u"\t"_s};
    QTest::newRow("case and duplicates kept")
            << QList{webSite(u"1"_s, {u":80:WWW.Example.com"_s, u":80:WWW.Example.com"_s})}
            << QStringList{u"WWW.Example.com"_s, u"WWW.Example.com"_s};
    // Without a second colon, the whole rest after the address is taken, so ":8080" gives "8080".
    // ":" gives an empty string, which is dropped.
    QTest::newRow("port only") << QList{webSite(u"1"_s, {u":8080"_s})} << QStringList{u"8080"_s};
    QTest::newRow("lone colon") << QList{webSite(u"1"_s, {u":"_s})} << QStringList();
    QTest::newRow("host header after the first colon of the rest")
            << QList{webSite(u"1"_s, {u":80:a:b"_s})} << QStringList{u"a:b"_s};
    QTest::newRow("child of another class passed over")
            << QList{ftpSite(u"ftp"_s), webSite(u"1"_s, {u":80:www.example"_s})} << QStringList{u"www.example"_s};
    // The class is compared case-sensitively, so a lower-case class name counts as another class.
    QTest::newRow("class compared with case")
            << QList{webSite(u"1"_s, {u":80:a.example"_s}, [](MemoryChild &c) { c.className = u"iiswebserver"_s; })}
            << QStringList();
}

void TestGetAllSites::hostNames()
{
    QFETCH(QList<MemoryChild>, children);
    QFETCH(QStringList, expected);

    MemoryDirectory directory(children);
    QCOMPARE(GetAllSites(directory), expected);
}

void TestGetAllSites::anyFailureEmptiesTheList_data()
{
    QTest::addColumn<QList<MemoryChild>>("children");
    QTest::addColumn<MemoryDirectory::Service>("service");

    // failing puts the broken site between two good ones. The empty result shows that the names
    // read before the failure are dropped too.
    const MemoryChild good = webSite(u"good"_s, {u":80:www.example"_s});
    const auto failing = [&](auto change) {
        return QList{good, webSite(u"bad"_s, {u":80:bad.example"_s}, change), good};
    };
    // Missing and Unlistable fail before any child is read.
    QTest::newRow("no web service") << QList{good} << MemoryDirectory::Service::Missing;
    QTest::newRow("children cannot be listed") << QList{good} << MemoryDirectory::Service::Unlistable;
    QTest::newRow("class unreadable")
            << failing([](MemoryChild &c) { c.classFails = true; }) << MemoryDirectory::Service::Present;
    QTest::newRow("name unreadable")
            << failing([](MemoryChild &c) { c.nameFails = true; }) << MemoryDirectory::Service::Present;
    QTest::newRow("root cannot be bound")
            << failing([](MemoryChild &c) { c.rootFails = true; }) << MemoryDirectory::Service::Present;
    QTest::newRow("GetObject fails for one site")
            << failing([](MemoryChild &c) { c.getObjectFails = true; }) << MemoryDirectory::Service::Present;
    QTest::newRow("bindings unreadable")
            << failing([](MemoryChild &c) { c.bindings.reset(); }) << MemoryDirectory::Service::Present;
}

void TestGetAllSites::anyFailureEmptiesTheList()
{
    QFETCH(QList<MemoryChild>, children);
    QFETCH(MemoryDirectory::Service, service);

    MemoryDirectory directory(children, service);
    QCOMPARE(GetAllSites(directory), QStringList());
}

void TestGetAllSites::otherChildrenAreOnlyAskedTheirClass()
{
    // Every call on the other child but "Class" fails, and any failure would
    // empty the list: the names of the web site come through only if the
    // other child is passed over after its class.
    MemoryChild ftp = ftpSite(u"ftp"_s);
    ftp.nameFails = true;
    ftp.rootFails = true;
    ftp.getObjectFails = true;
    ftp.bindings.reset();
    // The FTP child comes first, so GetAllSites has to pass over it before reaching the web site.
    MemoryDirectory directory({ftp, webSite(u"1"_s, {u":80:www.example"_s})});
    QCOMPARE(GetAllSites(directory), QStringList{u"www.example"_s});
}

void TestGetAllSites::siteBindings_data()
{
    QTest::addColumn<QList<MemoryChild>>("children");
    QTest::addColumn<MemoryDirectory::Service>("service");
    QTest::addColumn<std::optional<QStringList>>("expected");

    // GetSiteBindings returns the list whole, including the address-only binding whose host is
    // empty, which GetAllSites would drop.
    const QStringList bindings{u":80:a.example"_s, u"10.0.0.1:80:"_s};
    QTest::newRow("complete list") << QList{webSite(u"x"_s, bindings)} << MemoryDirectory::Service::Present
                                   << std::optional(bindings);
    // Sites are looked up by name, and no site named "x" gives nullopt.
    QTest::newRow("unknown site") << QList{webSite(u"y"_s, bindings)} << MemoryDirectory::Service::Present
                                  << std::optional<QStringList>();
    QTest::newRow("GetObject fails")
            << QList{webSite(u"x"_s, bindings, [](MemoryChild &c) { c.getObjectFails = true; })}
            << MemoryDirectory::Service::Present << std::optional<QStringList>();
    QTest::newRow("bindings unreadable")
            << QList{webSite(u"x"_s, bindings, [](MemoryChild &c) { c.bindings.reset(); })}
            << MemoryDirectory::Service::Present << std::optional<QStringList>();
    QTest::newRow("no web service") << QList{webSite(u"x"_s, bindings)} << MemoryDirectory::Service::Missing
                                    << std::optional<QStringList>();
    // Only the web service and GetObject count: the children need not be listable.
    QTest::newRow("children unlistable") << QList{webSite(u"x"_s, bindings)}
                                         << MemoryDirectory::Service::Unlistable << std::optional(bindings);
}

void TestGetAllSites::siteBindings()
{
    QFETCH(QList<MemoryChild>, children);
    QFETCH(MemoryDirectory::Service, service);
    QFETCH(std::optional<QStringList>, expected);

    MemoryDirectory directory(children, service);
    // The result is optional, so an unknown site or a failure differs from a site with no
    // bindings.
    QCOMPARE(GetSiteBindings(directory, u"x"_s), expected);
}

void TestGetAllSites::command1_data()
{
    QTest::addColumn<QList<MemoryChild>>("children");
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("expected");

    // Each name is followed by CRLF and put before the old text: "a.example\r\nb.example\r\n" plus
    // "old.example". With empty old text, the final CRLF stays.
    const QList twoNames{webSite(u"1"_s, {u":80:a.example"_s, u":80:b.example"_s})};
    QTest::newRow("names before an earlier address")
            << twoNames << u"old.example"_s << u"a.example\r\nb.example\r\nold.example"_s;
    QTest::newRow("names into an empty list") << twoNames << QString() << u"a.example\r\nb.example\r\n"_s;
    // An empty name list leaves the text unchanged. GetAllSites empties its list on any failure,
    // so one failing site also keeps the old text.
    QTest::newRow("no names keep the text") << QList{webSite(u"1"_s, {u":80:"_s})} << u"old\r\n"_s << u"old\r\n"_s;
    QTest::newRow("a failing site keeps the text")
            << QList{twoNames.front(), webSite(u"2"_s, {}, [](MemoryChild &c) { c.getObjectFails = true; })}
            << u"old"_s << u"old"_s;
}

void TestGetAllSites::command1()
{
    QFETCH(QList<MemoryChild>, children);
    QFETCH(QString, oldText);
    QFETCH(QString, expected);

    MemoryDirectory directory(children);
    QCOMPARE(prependSiteNames(GetAllSites(directory), oldText), expected);
}

void TestGetAllSites::localSites_data()
{
    QTest::addColumn<ConfiguredSites>("configured");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error");

    // Fields in order are name, bindings and the site's own error. ConfiguredSites holds the
    // sites, then an error for the whole configuration.
    const ConfiguredSite shop{u"nginx:1"_s, {u":80:shop.example"_s}, {}};
    const ConfiguredSite blog{u"apache:1"_s, {u":80:blog.example"_s, u"10.0.0.1:80:x.example"_s}, {}};
    const ConfiguredSite broken{
            u"apache:2"_s, {}, ConfigError{u"/etc/apache2/sites-enabled/b.conf"_s, 7, u"section \"<VirtualHost>\" is not closed"_s}};
    const ConfiguredSite alsoBroken{u"nginx:2"_s, {}, ConfigError{u"/etc/nginx/x.conf"_s, 2, u"unexpected \"}\""_s}};

    // Only all-address bindings give names, as in GetAllSites, so blog's "x.example" is left out.
    QTest::newRow("names of every site") << ConfiguredSites{{shop, blog}, {}}
                                         << QStringList{u"shop.example"_s, u"blog.example"_s} << QString();
    QTest::newRow("no web server") << ConfiguredSites() << QStringList() << QString();
    QTest::newRow("no names") << ConfiguredSites{{ConfiguredSite{u"nginx:1"_s, {u":80:"_s}, {}}}, {}} << QStringList()
                              << QString();
    QTest::newRow("configuration unreadable as a whole")
            << ConfiguredSites{{}, ConfigError{u"/etc/nginx/nginx.conf"_s, 12, u"unclosed quote"_s}} << QStringList()
            << u"/etc/nginx/nginx.conf:12: unclosed quote"_s;
    // A line of 0 drops the line from the message, giving "path: what".
    QTest::newRow("file unreadable as a whole")
            << ConfiguredSites{{}, ConfigError{u"/etc/nginx/nginx.conf"_s, 0, u"cannot read: Permission denied"_s}}
            << QStringList() << u"/etc/nginx/nginx.conf: cannot read: Permission denied"_s;
    // One broken site empties the names of all the others. When several are broken, the first in
    // order gives the error.
    QTest::newRow("one broken site empties the list")
            << ConfiguredSites{{shop, broken, blog}, {}} << QStringList()
            << u"/etc/apache2/sites-enabled/b.conf:7: section \"<VirtualHost>\" is not closed"_s;
    QTest::newRow("the first broken site is the reason")
            << ConfiguredSites{{shop, alsoBroken, broken}, {}} << QStringList() << u"/etc/nginx/x.conf:2: unexpected \"}\""_s;
}

void TestGetAllSites::localSites()
{
    QFETCH(ConfiguredSites, configured);
    QFETCH(QStringList, names);
    QFETCH(QString, error);

    const LocalSites local = readLocalSites(configured);
    QCOMPARE(local.names, names);
    QCOMPARE(local.error, error);
}

// Every site is looked up by its name: 40,000 of them, each once, in order.
void TestGetAllSites::tensOfThousandsOfSites()
{
    // 40,000 sites with two bindings each give 80,000 names, each host twice, in site order.
    // Comparing the whole list shows that none is dropped or reordered.
    ConfiguredSites sites;
    QStringList expected;
    for (int i = 1; i <= 40000; ++i) {
        const QString host = u"site-%1.example"_s.arg(i);
        sites.sites.append({u"nginx:%1"_s.arg(i), {u":80:"_s + host, u":443:"_s + host}, std::nullopt});
        expected << host << host;
    }
    const LocalSites local = readLocalSites(sites);
    QCOMPARE(local.error, QString());
    QCOMPARE(local.names.size(), 80000);
    QCOMPARE(local.names.first(), u"site-1.example"_s);
    QCOMPARE(local.names.last(), u"site-40000.example"_s);
    QCOMPARE(local.names, expected);
}

void TestGetAllSites::systemConfiguration_data()
{
    QTest::addColumn<configtree::Files>("files");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error");

    const QString nginx = u"etc/nginx/nginx.conf"_s;
    const QString nginxSite = u"events {}\nhttp {\n  server { server_name n.example; }\n}\n"_s;
    const QString apacheSite = u"<VirtualHost *:80>\nServerName a.example\n</VirtualHost>\n"_s;
    // A root without any web server configuration gives no names and no error.
    QTest::newRow("no web server") << configtree::Files{{u"etc/hostname"_s, u"box\n"_s}} << QStringList() << QString();
    // The files are written in key order, Apache first, yet nginx's names still lead.
    QTest::newRow("nginx, then Debian's Apache")
            << configtree::Files{{u"etc/apache2/apache2.conf"_s, apacheSite}, {nginx, nginxSite}}
            << QStringList{u"n.example"_s, u"a.example"_s} << QString();
    QTest::newRow("Red Hat's Apache") << configtree::Files{{u"etc/httpd/conf/httpd.conf"_s, apacheSite}}
                                      << QStringList{u"a.example"_s} << QString();
    // A fault in either server's configuration empties the names of both.
    QTest::newRow("broken Apache empties nginx's names")
            << configtree::Files{{nginx, nginxSite}, {u"etc/apache2/apache2.conf"_s, u"\n\n</VirtualHost>\n"_s}}
            << QStringList() << u"@ROOT@/etc/apache2/apache2.conf:3: \"</VirtualHost>\" closes no open section"_s;
}

// The root given stands in for "/" when the configuration is looked for.
void TestGetAllSites::systemConfiguration()
{
    QFETCH(configtree::Files, files);
    QFETCH(QStringList, names);
    QFETCH(QString, error);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(configtree::write(root, files));
    const LocalSites local = readLocalSites(root.path());
    QCOMPARE(local.names, names);
    // The temporary path differs on each run, so it is put into the expected error before the
    // comparison.
    QCOMPARE(local.error, QString(error).replace(u"@ROOT@"_s, root.path()));
}

QTEST_GUILESS_MAIN(TestGetAllSites)
#include "test_getallsites.moc"
