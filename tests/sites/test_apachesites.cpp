/*
 * Tests readApacheSites, which reads an Apache configuration tree below a given root. It returns
 * the virtual hosts as numbered sites with "address:port:host" bindings, or a fault with its file,
 * line and text. Trees come either from fixture directories or from files written into a temporary
 * directory with configtree::write, and configtree::describe turns the result into comparable
 * lines with the root stripped from paths. The rows cover parsing, include resolution with cycles
 * and a file cap, and whether a fault costs one site or the whole configuration.
 */
#include "configtree.h"
#include "sitereaders.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;
using configtree::Files;

class TestApacheSites final : public QObject
{
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void inlineConfigurations_data();
    void inlineConfigurations();
    void directoryLinkedIntoItself();
    void includesFanningOutStopAtTheCap();
};

// Each row names a directory under the apache fixtures, and expected holds one describe line per
// site, named "apache:N" in reading order. The absent tree has no main file, so it gives neither
// sites nor an error.
void TestApacheSites::fixtures_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("expected");

    // sites-enabled in name order; the stock default site names no host.
    QTest::newRow("Debian layout")
            << u"debian"_s
            << QStringList{
                       u"apache:1: :80:"_s,
                       u"apache:2: 192.168.1.10:8080:intranet.example.com"_s,
                       u"apache:3: :443:secure.example.com | :443:secure.example.net"
                       " | :8443:secure.example.com | :8443:secure.example.net"_s,
                       u"apache:4: :80:shop.example.com | :80:www.shop.example.com | :80:shop.example.net"_s,
               };
    // A virtual host on several ports gets every port crossed with every name, ports outer: :80
    // with all three names, then :8080 with all three. A listen address without a port keeps "*"
    // as its port.
    QTest::newRow("Red Hat layout")
            << u"redhat"_s
            << QStringList{
                       u"apache:1: :80:www.example.org | :80:example.org | :80:static.example.org"
                       " | :8080:www.example.org | :8080:example.org | :8080:static.example.org"_s,
                       u"apache:2: 10.0.0.5:*:legacy.example.org"_s,
               };
    QTest::newRow("no Apache") << u"absent"_s << QStringList();
}

void TestApacheSites::fixtures()
{
    QFETCH(QString, tree);
    QFETCH(QStringList, expected);

    // Paths in the result are absolute; describe removes root plus its slash so expected lines can
    // stay relative.
    const QString root = configtree::fixture(u"apache/"_s + tree);
    QCOMPARE(configtree::describe(readApacheSites(root), root), expected);
}

void TestApacheSites::inlineConfigurations_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");

    // The reader looks for this main file at the top of the root; conf/httpd.conf is also found,
    // as the "Red Hat main file" row shows.
    const QString conf = u"apache2.conf"_s;
    QTest::newRow("directives and sections ignore case")
            << Files{{conf, u"<virtualhost *:80>\nservername a.example\nSERVERALIAS b.example\n</VIRTUALHOST>\n"_s}}
            << QStringList{u"apache:1: :80:a.example | :80:b.example"_s};
    // Only a hash that starts a line begins a comment. After a directive it is an ordinary
    // argument, so "#b" becomes a name.
    QTest::newRow("a hash after a directive is no comment")
            << Files{{conf, u"<VirtualHost *:80>\n  # ServerName c.example\n  ServerAlias a.example #b\n</VirtualHost>\n"_s}}
            << QStringList{u"apache:1: :80:a.example | :80:#b"_s};
    // Double and single quotes group words, and a backslash before a quote escapes it. A backslash
    // before any other character stays, which gives "g\h".
    QTest::newRow("quotes and escaped quotes")
            << Files{{conf, uR"(<VirtualHost "*:80">
ServerAlias "a b" 'c\'d' "e\"f" g\h
</VirtualHost>
)"_s}}
            << QStringList{u"apache:1: :80:a b | :80:c'd | :80:e\"f | :80:g\\h"_s};
    QTest::newRow("continued lines with CR LF")
            << Files{{conf, u"<VirtualHost \\\r\n *:80>\r\nServerAlias a \\\r\n b\r\n</VirtualHost>\r\n"_s}}
            << QStringList{u"apache:1: :80:a | :80:b"_s};
    // "*" gives an empty address, "[::1]" without a port gives port "*", and _default_ gives an
    // empty address with port "*". ServerName loses its scheme and port, while an IPv6 name keeps
    // its brackets.
    QTest::newRow("ServerName scheme, port and IPv6 address")
            << Files{{conf, u"<VirtualHost [2001:db8::1]:80 [::1] _default_>\nServerName http://a.example:8080\n</VirtualHost>\n"
                            "<VirtualHost *:80>\nServerName [::1]\n</VirtualHost>\n"_s}}
            << QStringList{u"apache:1: [2001:db8::1]:80:a.example | [::1]:*:a.example | :*:a.example"_s,
                           u"apache:2: :80:[::1]"_s};
    // Each ServerName replaces the one before. The name always comes first, then the aliases in
    // their own order, whatever order the lines have.
    QTest::newRow("the last ServerName counts, first of the names")
            << Files{{conf, u"<VirtualHost *:80>\nServerAlias b\nServerName x\nServerName a\n</VirtualHost>\n"_s}}
            << QStringList{u"apache:1: :80:a | :80:b"_s};
    QTest::newRow("names in conditional sections count")
            << Files{{conf, u"<IfModule !mod_x.c>\n<VirtualHost *:80>\n<IfDefine X>\nServerName a\n</IfDefine>\n"
                            "</VirtualHost>\n</IfModule>\n"_s}}
            << QStringList{u"apache:1: :80:a"_s};
    // Nothing inside a Macro section becomes a site, since the section's names are never expanded.
    QTest::newRow("macros are templates")
            << Files{{conf, u"<Macro Site $name>\n<VirtualHost *:80>\nServerName $name\n</VirtualHost>\n</Macro>\n"_s}}
            << QStringList();
    // Including a directory reads every file below it recursively, whatever the extension, sorted
    // by path. That is why "sites/a/z.conf" comes before "sites/b.conf".
    QTest::newRow("directory include reads everything below it by name")
            << Files{{conf, u"Include sites\n"_s},
                     {u"sites/b.conf"_s, u"<VirtualHost *:80>\nServerName b\n</VirtualHost>\n"_s},
                     {u"sites/a/z.conf"_s, u"<VirtualHost *:80>\nServerName az\n</VirtualHost>\n"_s},
                     {u"sites/c"_s, u"<VirtualHost *:80>\nServerName c\n</VirtualHost>\n"_s}}
            << QStringList{u"apache:1: :80:az"_s, u"apache:2: :80:b"_s, u"apache:3: :80:c"_s};
    // IncludeOptional accepts a pattern and a plain path that match nothing, where Include fails
    // in the rows further down.
    QTest::newRow("optional includes of nothing")
            << Files{{conf, u"IncludeOptional none/*.conf\nIncludeOptional none.conf\n"
                            "<VirtualHost *:80>\nServerName a\n</VirtualHost>\n"_s}}
            << QStringList{u"apache:1: :80:a"_s};
    QTest::newRow("Red Hat main file")
            << Files{{u"conf/httpd.conf"_s, u"Include conf.d/*.conf\n"_s},
                     {u"conf.d/a.conf"_s, u"<VirtualHost *:80>\nServerName a\n</VirtualHost>\n"_s}}
            << QStringList{u"apache:1: :80:a"_s};

    // Broken files: inside a virtual host only that site is lost, elsewhere
    // all; either way the file, the line and the fault are kept.
    QTest::newRow("section left open")
            << Files{{conf, u"ServerName x\n<VirtualHost *:80>\nServerName a\n"_s}}
            << QStringList{u"broken: apache2.conf:2: section \"<VirtualHost>\" is not closed"_s};
    // The fault is reported on the line of the close that does not match the innermost open
    // section.
    QTest::newRow("section closed under another name")
            << Files{{conf, u"<VirtualHost *:80>\n<Directory />\n</VirtualHost>\n</Directory>\n"_s}}
            << QStringList{u"broken: apache2.conf:3: expected \"</Directory>\" but found \"</VirtualHost>\""_s};
    QTest::newRow("closing without opening")
            << Files{{conf, u"# x\n</VirtualHost>\n"_s}}
            << QStringList{u"broken: apache2.conf:2: \"</VirtualHost>\" closes no open section"_s};
    QTest::newRow("section without closing bracket")
            << Files{{conf, u"<VirtualHost *:80\n</VirtualHost>\n"_s}}
            << QStringList{u"broken: apache2.conf:1: \"<VirtualHost *:80\" lacks its closing \">\""_s};
    QTest::newRow("closing without closing bracket")
            << Files{{conf, u"<VirtualHost *:80>\n</VirtualHost\n"_s}}
            << QStringList{u"broken: apache2.conf:2: \"</VirtualHost\" lacks its closing \">\""_s};
    QTest::newRow("section without a name") << Files{{conf, u"<>\n"_s}}
                                            << QStringList{u"broken: apache2.conf:1: section without a name"_s};
    QTest::newRow("lines counted through continued lines")
            << Files{{conf, u"ServerAlias a \\\r\n b \\\r\n c\r\n<VirtualHost \\\r\n *:80>\r\nServerName d\r\n"_s}}
            << QStringList{u"broken: apache2.conf:4: section \"<VirtualHost>\" is not closed"_s};
    // Each file is parsed whole before its includes are read.
    QTest::newRow("section open across files")
            << Files{{conf, u"Include open.conf\nServerName a\n</VirtualHost>\n"_s}, {u"open.conf"_s, u"<VirtualHost *:80>\n"_s}}
            << QStringList{u"broken: apache2.conf:3: \"</VirtualHost>\" closes no open section"_s};
    // The fault names the included file and its own line, not the Include that read it.
    QTest::newRow("section left open in an included file")
            << Files{{conf, u"Include open.conf\n"_s}, {u"open.conf"_s, u"\n<VirtualHost *:80>\n"_s}}
            << QStringList{u"broken: open.conf:2: section \"<VirtualHost>\" is not closed"_s};
    // The system's error text follows the path as the directive wrote it.
    QTest::newRow("missing include")
            << Files{{conf, u"\nInclude none.conf\n"_s}}
            << QStringList{u"broken: apache2.conf:2: cannot read \"none.conf\": No such file or directory"_s};
    QTest::newRow("include pattern matching nothing")
            << Files{{conf, u"Include none/*.conf\n"_s}}
            << QStringList{u"broken: apache2.conf:1: no file matches \"none/*.conf\""_s};
    // Directives match in any case, and the fault quotes the directive as written.
    QTest::newRow("include of two files") << Files{{conf, u"include a.conf b.conf\n"_s}}
                                          << QStringList{u"broken: apache2.conf:1: \"include\" takes one file"_s};
    // b.conf includes a.conf while a.conf is still being read, so the Include that closes the loop
    // carries the fault.
    QTest::newRow("include cycle")
            << Files{{conf, u"Include a.conf\n"_s}, {u"a.conf"_s, u"Include b.conf\n"_s}, {u"b.conf"_s, u"Include a.conf\n"_s}}
            << QStringList{u"broken: b.conf:1: include cycle: \"a.conf\" is already being read"_s};
    QTest::newRow("fault in a file of an included directory")
            << Files{{conf, u"Include sites\n"_s},
                     {u"sites/a.conf"_s, u"<VirtualHost *:80>\nServerName a\n</VirtualHost>\n"_s},
                     {u"sites/b.conf"_s, u"<VirtualHost *:80>\nServerName b\n</VirtualHost>\n</VirtualHost>\n"_s}}
            << QStringList{u"broken: sites/b.conf:4: \"</VirtualHost>\" closes no open section"_s};
    // A fault inside a virtual host costs only that host: site 1 carries bad.conf's fault, site 2
    // is still read, and the numbering holds.
    QTest::newRow("broken file included in a virtual host")
            << Files{{conf, u"<VirtualHost *:80>\nServerName a\nInclude bad.conf\n</VirtualHost>\n"
                            "<VirtualHost *:80>\nServerName b\n</VirtualHost>\n"_s},
                     {u"bad.conf"_s, u"<Location />\n"_s}}
            << QStringList{u"apache:1: broken: bad.conf:1: section \"<Location>\" is not closed"_s, u"apache:2: :80:b"_s};
    QTest::newRow("missing include in a virtual host")
            << Files{{conf, u"<VirtualHost *:80>\nServerName a\nInclude none.conf\n</VirtualHost>\n"_s}}
            << QStringList{u"apache:1: broken: apache2.conf:3: cannot read \"none.conf\": No such file or directory"_s};
}

void TestApacheSites::inlineConfigurations()
{
    QFETCH(Files, files);
    QFETCH(QStringList, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(configtree::write(root, files));
    // Each row writes into a fresh temporary directory, which is removed when root goes out of
    // scope.
    QCOMPARE(configtree::describe(readApacheSites(root.path()), root.path()), expected);
}

void TestApacheSites::directoryLinkedIntoItself()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(configtree::write(root, {{u"apache2.conf"_s, u"Include sites\n"_s},
                                     {u"sites/a.conf"_s, u"<VirtualHost *:80>\nServerName a\n</VirtualHost>\n"_s}}));
    // The link makes sites contain itself, so reading sites reaches sites/self while sites is
    // still being read. The main file's Include reports it as a cycle.
    QVERIFY(QFile::link(u"."_s, root.filePath(u"sites/self"_s)));

    QCOMPARE(configtree::describe(readApacheSites(root.path()), root.path()),
             QStringList{u"broken: apache2.conf:1: include cycle: \"sites/self\" is already being read"_s});
}

// Past 10,000 files the whole configuration is refused, even when the
// includes stand inside a virtual host.
void TestApacheSites::includesFanningOutStopAtTheCap()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(configtree::write(root, configtree::fanningIncludes(u"apache2.conf"_s,
                                                                u"<VirtualHost *:80>\n%1\n</VirtualHost>\n"_s,
                                                                u"Include %1\n"_s)));
    // Depth-first reading counts the main file, then 1,001 files for each of level1/0 to 8, then
    // level1/9 and level2/0000 to 0988. That gives 1 + 9009 + 1 + 989 = 10,000, so level2/0989
    // would be file 10,001.
    QCOMPARE(configtree::describe(readApacheSites(root.path()), root.path()),
             QStringList{u"broken: level1/9.conf:1: more than 10000 configuration files: \"level2/0989.conf\" is not read"_s});
}

QTEST_GUILESS_MAIN(TestApacheSites)
#include "test_apachesites.moc"
