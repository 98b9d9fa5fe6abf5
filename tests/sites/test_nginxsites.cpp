/*
 * Checks the nginx site reader on fixture trees and on configurations written inline into a
 * temporary directory, comparing configtree::describe's text with expected lists. Each site line
 * is "nginx:N:" followed by its bindings, address:port:name joined by " | ". A fault outside a
 * server replaces all output with one "broken:" line giving the file, the line and the reason. A
 * fault inside a server marks only that site. Further slots cap include fan-out and check, when an
 * nginx binary exists, that nginx -t itself accepts the fixture trees.
 */
#include "configtree.h"
#include "sitereaders.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;
using configtree::Files;

class TestNginxSites final : public QObject
{
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void inlineConfigurations_data();
    void inlineConfigurations();
    void includesFanningOutStopAtTheCap();
    void nginxAcceptsFixtures_data();
    void nginxAcceptsFixtures();
};

void TestNginxSites::fixtures_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("expected");

    // Its two listens, IPv4 and IPv6, are one all-address binding.
    QTest::newRow("Debian's stock default site") << u"debian-default"_s << QStringList{u"nginx:1: :80:"_s};
    // Servers are numbered in the order their files are reached through the globbed includes, and
    // one server's listens and names multiply into several bindings.
    QTest::newRow("several servers through globbed includes")
            << u"several-servers"_s
            << QStringList{
                       u"nginx:1: :80:shop.example.com | :80:www.shop.example.com"_s,
                       u"nginx:2: 127.0.0.1:8080:blog.example.com | :8080:blog.example.com"_s,
                       u"nginx:3: :8081:api.example.com | :8082:api.example.com | [::1]:8083:api.example.com"
                       " | [2001:db8::1]:80:api.example.com"_s,
                       u"nginx:4: :80:alpha.example.org | :8000:alpha.example.org"_s,
                       u"nginx:5: :80:beta.example.org | :80:"_s,
                       u"nginx:6: :8001:"_s,
               };
    QTest::newRow("comments, quotes, escapes and nested blocks")
            << u"syntax"_s
            << QStringList{u"nginx:1: :8090:quoted.example.com | :8090:single.example.com"
                           " | :8090:esc\"aped.example.com | :8090:hash#inside.example.com"_s};
    // A cycle found at the top level breaks the whole configuration, reported at the include line
    // that closes the loop.
    QTest::newRow("include cycle")
            << u"include-cycle"_s
            << QStringList{u"broken: sites/loop.conf:1: include cycle: \"sites/loop.conf\" is already being read"_s};
    // A tree without nginx.conf gives no sites and no fault.
    QTest::newRow("no nginx") << u"absent"_s << QStringList();
}

void TestNginxSites::fixtures()
{
    QFETCH(QString, tree);
    QFETCH(QStringList, expected);

    // Fixture trees sit under nginx/ in the fixture directory, so each row names only the tree.
    const QString root = configtree::fixture(u"nginx/"_s + tree);
    QCOMPARE(configtree::describe(readNginxSites(root), root), expected);
}

void TestNginxSites::inlineConfigurations_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");

    const auto http = [](const QString &body) -> QString { return u"events {}\nhttp {\n"_s + body + u"\n}\n"_s; };

    // A server with no listen and no server_name still gives one binding, port 80 with no address
    // and no name.
    QTest::newRow("server without listen or name")
            << Files{{u"nginx.conf"_s, http(u"server { root /srv; }"_s)}} << QStringList{u"nginx:1: :80:"_s};
    // Servers inside an upstream or a mail block are not sites; only server blocks directly in
    // http count.
    QTest::newRow("only servers of http count")
            << Files{{u"nginx.conf"_s, u"events {}\nhttp { upstream u { server 10.0.0.1:80; } }\n"
                                       "mail { server { listen 25; server_name mail.example; } }\n"_s}}
            << QStringList();
    // An address without a port falls back to 80. "[::]" and "*" both become an empty address.
    // Parameters such as ipv6only=on and default_server are dropped.
    QTest::newRow("listen forms")
            << Files{{u"nginx.conf"_s, http(u"server { listen 10.0.0.1; listen localhost:81; listen [::]:82 ipv6only=on;"
                                            " listen [fe80::1]; listen *:83 default_server; server_name a; }"_s)}}
            << QStringList{u"nginx:1: 10.0.0.1:80:a | localhost:81:a | :82:a | [fe80::1]:80:a | :83:a"_s};
    // A unix socket listen gives no binding, so the site line ends after its number.
    QTest::newRow("only unix sockets")
            << Files{{u"nginx.conf"_s, http(u"server { listen unix:/run/a.sock; server_name a; }"_s)}}
            << QStringList{u"nginx:1: "_s};
    // Bindings run over listens first, then over names in order: 2 listens × 3 names across two
    // server_name directives give 6 bindings.
    QTest::newRow("listen crossed with names, address first")
            << Files{{u"nginx.conf"_s, http(u"server { listen 80; listen 81; server_name a b; server_name c; }"_s)}}
            << QStringList{u"nginx:1: :80:a | :80:b | :80:c | :81:a | :81:b | :81:c"_s};
    // A backslash before a quote or a second backslash yields just that character, and \t inside
    // quotes becomes a real tab. Backslashes before ";" and "q" are kept: g\;h stays g\;h and \q
    // stays \q.
    QTest::newRow("escapes")
            << Files{{u"nginx.conf"_s, http(uR"(server { server_name "a\"b" 'c\'d' e\\f g\;h "t\tab" "\q"; })"_s)}}
            << QStringList{u"nginx:1: :80:a\"b | :80:c'd | :80:e\\f | :80:g\\;h | :80:t\tab | :80:\\q"_s};
    // The braces of ${b} belong to a variable, so server_name after them is still read as part of
    // the server.
    QTest::newRow("variable braces are no block")
            << Files{{u"nginx.conf"_s, http(u"server { set $a ${b}c; server_name after.example; }"_s)}}
            << QStringList{u"nginx:1: :80:after.example"_s};
    // CR LF counts as whitespace, so a directive's words and its ";" can each stand on their own
    // line.
    QTest::newRow("directive split over lines with CR LF")
            << Files{{u"nginx.conf"_s, http(u"server {\r\n listen\r\n 8080\r\n ;\r\n server_name\r\n a.example;\r\n}"_s)}}
            << QStringList{u"nginx:1: :8080:a.example"_s};
    QTest::newRow("http in an included file")
            << Files{{u"nginx.conf"_s, u"events {}\ninclude web.conf;\n"_s},
                     {u"web.conf"_s, u"http { server { server_name w.example; } }"_s}}
            << QStringList{u"nginx:1: :80:w.example"_s};
    // @ROOT@ is replaced with the temporary directory's path before writing, which gives an
    // absolute include path.
    QTest::newRow("absolute include")
            << Files{{u"nginx.conf"_s, http(u"include @ROOT@/elsewhere/site.conf;"_s)},
                     {u"elsewhere/site.conf"_s, u"server { server_name abs.example; }"_s}}
            << QStringList{u"nginx:1: :80:abs.example"_s};
    // A glob that matches no file is not a fault; the server after it is read normally.
    QTest::newRow("glob matching nothing")
            << Files{{u"nginx.conf"_s, http(u"include none/*.conf; server { server_name a; }"_s)}}
            << QStringList{u"nginx:1: :80:a"_s};
    // Only a file that is still being read counts as a cycle, so including port.conf once per
    // server is allowed.
    QTest::newRow("same file included twice is no cycle")
            << Files{{u"nginx.conf"_s, http(u"server { include port.conf; server_name a; }"
                                            " server { include port.conf; server_name b; }"_s)},
                     {u"port.conf"_s, u"listen 8080;"_s}}
            << QStringList{u"nginx:1: :8080:a"_s, u"nginx:2: :8080:b"_s};

    // Broken files: inside a server only that site is lost, elsewhere all;
    // either way the file, the line and the fault are kept. The body given
    // to http() is line 3.
    QTest::newRow("unclosed block")
            << Files{{u"nginx.conf"_s, u"events {}\nhttp {\n  server { listen 80; }\n"_s}}
            << QStringList{u"broken: nginx.conf:2: block \"http\" is not closed"_s};
    QTest::newRow("stray closing brace") << Files{{u"nginx.conf"_s, http(u"}"_s)}}
                                         << QStringList{u"broken: nginx.conf:4: unexpected \"}\""_s};
    QTest::newRow("missing semicolon at the end")
            << Files{{u"nginx.conf"_s, u"http { server { } }\nworker_processes 1"_s}}
            << QStringList{u"broken: nginx.conf:2: directive \"worker_processes\" is not terminated by \";\""_s};
    QTest::newRow("missing semicolon before a closing brace")
            << Files{{u"nginx.conf"_s, http(u"server {\n  listen 80\n}"_s)}}
            << QStringList{u"broken: nginx.conf:4: directive \"listen\" is not terminated by \";\""_s};
    QTest::newRow("semicolon without a directive") << Files{{u"nginx.conf"_s, http(u"server { ; }"_s)}}
                                                   << QStringList{u"broken: nginx.conf:3: unexpected \";\""_s};
    QTest::newRow("block without a name") << Files{{u"nginx.conf"_s, http(u"{ }"_s)}}
                                          << QStringList{u"broken: nginx.conf:3: unexpected \"{\""_s};
    QTest::newRow("unclosed quote") << Files{{u"nginx.conf"_s, http(u"server { server_name \"a; }"_s)}}
                                    << QStringList{u"broken: nginx.conf:3: unclosed quote"_s};
    QTest::newRow("quote glued to a word") << Files{{u"nginx.conf"_s, http(u"server { server_name \"a\"b; }"_s)}}
                                           << QStringList{u"broken: nginx.conf:3: unexpected \"b\" after a closing quote"_s};
    QTest::newRow("lines counted through quotes, comments and CR LF")
            << Files{{u"nginx.conf"_s, u"# one\r\nevents {}\r\nhttp {\r\n  server { server_name \"a\r\nb\"; } # }\r\n\r\n}\r\n}"_s}}
            << QStringList{u"broken: nginx.conf:8: unexpected \"}\""_s};
    QTest::newRow("fault in an included file")
            << Files{{u"nginx.conf"_s, http(u"include conf.d/*.conf;"_s)},
                     {u"conf.d/a.conf"_s, u"server {\n  server_name a;\n}\n"_s},
                     {u"conf.d/b.conf"_s, u"server {\n  server_name b;\n  location / {\n}\n"_s}}
            << QStringList{u"broken: conf.d/b.conf:1: block \"server\" is not closed"_s};
    QTest::newRow("include of two files") << Files{{u"nginx.conf"_s, http(u"include a.conf b.conf;"_s)}}
                                          << QStringList{u"broken: nginx.conf:3: \"include\" takes one file"_s};
    // Relative include paths resolve against the configuration root, and the system error text is
    // kept in the message.
    QTest::newRow("missing included file")
            << Files{{u"nginx.conf"_s, http(u"include missing.conf;"_s)}}
            << QStringList{u"broken: nginx.conf:3: cannot read \"missing.conf\": No such file or directory"_s};
    QTest::newRow("directory included as a file")
            << Files{{u"nginx.conf"_s, http(u"include sites;"_s)}, {u"sites/a.conf"_s, u"server { }"_s}}
            << QStringList{u"broken: nginx.conf:3: cannot read \"sites\": is a directory"_s};
    QTest::newRow("nginx.conf not a file") << Files{{u"nginx.conf/a.conf"_s, QString()}}
                                           << QStringList{u"broken: nginx.conf:0: cannot read: is a directory"_s};
    // A fault inside a server stays with that site as "nginx:1: broken: …", and the next server is
    // still read.
    QTest::newRow("broken file included in a server")
            << Files{{u"nginx.conf"_s, http(u"server { server_name a; include broken.conf; } server { server_name b; }"_s)},
                     {u"broken.conf"_s, u"location / {"_s}}
            << QStringList{u"nginx:1: broken: broken.conf:1: block \"location\" is not closed"_s, u"nginx:2: :80:b"_s};
    QTest::newRow("missing snippet in a location")
            << Files{{u"nginx.conf"_s, http(u"server { server_name a; location / { include none.conf; } }"_s)}}
            << QStringList{u"nginx:1: broken: nginx.conf:3: cannot read \"none.conf\": No such file or directory"_s};
    QTest::newRow("first fault of a server kept")
            << Files{{u"nginx.conf"_s, http(u"server {\n  include one.conf;\n  include two.conf;\n}"_s)}}
            << QStringList{u"nginx:1: broken: nginx.conf:4: cannot read \"one.conf\": No such file or directory"_s};
    QTest::newRow("cycle inside a server")
            << Files{{u"nginx.conf"_s, http(u"server { server_name a; include a.conf; }"_s)},
                     {u"a.conf"_s, u"include b.conf;"_s},
                     {u"b.conf"_s, u"\ninclude a.conf;"_s}}
            << QStringList{u"nginx:1: broken: b.conf:2: include cycle: \"a.conf\" is already being read"_s};
    // A file including itself at the top level is a cycle on the first include, and it breaks
    // everything.
    QTest::newRow("file including itself")
            << Files{{u"nginx.conf"_s, http(u"include nginx.conf;"_s)}}
            << QStringList{u"broken: nginx.conf:3: include cycle: \"nginx.conf\" is already being read"_s};
}

void TestNginxSites::inlineConfigurations()
{
    QFETCH(Files, files);
    QFETCH(QStringList, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The temporary path is only known at run time, so each file's text is patched before writing.
    for (QString &text : files)
        text.replace(u"@ROOT@"_s, root.path());
    QVERIFY(configtree::write(root, files));
    QCOMPARE(configtree::describe(readNginxSites(root.path()), root.path()), expected);
}

// Past 10,000 files the whole configuration is refused, even when the
// includes stand inside a server, where a broken file breaks only that site.
void TestNginxSites::includesFanningOutStopAtTheCap()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // fanningIncludes fills %1 in the server template and in the include pattern. The expected
    // message names the including file and the first file left unread once the count passes 10000.
    QVERIFY(configtree::write(root, configtree::fanningIncludes(u"nginx.conf"_s, u"events {}\nhttp {\nserver { %1 }\n}\n"_s,
                                                                u"include %1;"_s)));
    QCOMPARE(configtree::describe(readNginxSites(root.path()), root.path()),
             QStringList{u"broken: level1/9.conf:1: more than 10000 configuration files: \"level2/0989.conf\" is not read"_s});
}

void TestNginxSites::nginxAcceptsFixtures_data()
{
    QTest::addColumn<QString>("tree");

    // Not include-cycle: nginx recurses on it until it crashes.
    QTest::newRow("debian-default") << u"debian-default"_s;
    QTest::newRow("several-servers") << u"several-servers"_s;
    QTest::newRow("syntax") << u"syntax"_s;
}

// Checks that the fixtures are configurations nginx itself accepts.
void TestNginxSites::nginxAcceptsFixtures()
{
    QFETCH(QString, tree);

    // Searches PATH first, then the sbin directories, where nginx is often installed but which
    // PATH may not list.
    QString nginx = QStandardPaths::findExecutable(u"nginx"_s);
    if (nginx.isEmpty())
        nginx = QStandardPaths::findExecutable(u"nginx"_s, {u"/usr/sbin"_s, u"/usr/local/sbin"_s});
    if (nginx.isEmpty())
        QSKIP("nginx is not installed: the fixtures cannot be checked against it");

    QTemporaryDir copy;
    QVERIFY(copy.isValid());
    const QString source = configtree::fixture(u"nginx/"_s + tree);
    // The fixture is copied into a temporary directory so that nginx -t creates files there and
    // the source tree stays unchanged.
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString target = copy.filePath(QDir(source).relativeFilePath(path));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QVERIFY(QFile::copy(path, target));
    }

    // Run as root, nginx -t creates its temporary directories: keep them in the copy.
    QFile conf(copy.filePath(u"nginx.conf"_s));
    QVERIFY(conf.open(QIODevice::ReadWrite));
    QString text = QString::fromUtf8(conf.readAll());
    // MultilineOption lets ^ match the top-level "http {" at the start of any line. The temp path
    // directives go right after its brace, so they sit inside http.
    const QRegularExpressionMatch http = QRegularExpression(u"^http\\s*\\{"_s, QRegularExpression::MultilineOption).match(text);
    QVERIFY(http.hasMatch());
    text.insert(http.capturedEnd(), u" client_body_temp_path tmp/body; proxy_temp_path tmp/proxy;"
                                    " fastcgi_temp_path tmp/fastcgi; uwsgi_temp_path tmp/uwsgi; scgi_temp_path tmp/scgi;"_s);
    // The file was opened ReadWrite and fully read, so it is truncated before the edited text is
    // written back in place.
    QVERIFY(conf.resize(0));
    QVERIFY(conf.write(text.toUtf8()) > 0);
    conf.close();
    // The inserted temp paths are relative, so tmp must exist under the prefix given with -p.
    QVERIFY(QDir(copy.path()).mkdir(u"tmp"_s));

    QProcess process;
    // Output from both channels is merged, so a failure message carries nginx's own complaint.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -t only checks the configuration. -p makes relative paths resolve inside the copy, and the
    // trailing slash is part of that prefix. -g points the pid file at the copy and error_log at
    // stderr, so nothing is written to system locations.
    process.start(nginx, {u"-t"_s, u"-p"_s, copy.path() + u'/', u"-c"_s, conf.fileName(), u"-g"_s,
                          u"pid "_s + copy.filePath(u"nginx.pid"_s) + u"; error_log stderr;"_s});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray output = process.readAll();
    // Only a normal exit with code 0 counts as accepted; otherwise the merged output becomes the
    // failure text.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
}

QTEST_GUILESS_MAIN(TestNginxSites)
#include "test_nginxsites.moc"
