/*
 * Checks the IIS site reader against a fixture tree and against small applicationHost.config files
 * written into a temporary directory. Each case runs readIisSites on a root and compares
 * configtree::describe's text, one line per site, against an expected list; a broken file becomes
 * a single line naming the file, the line and the reason. One case also passes the sites through
 * ConfiguredDirectory and GetAllSites.
 */
#include "configtree.h"
#include "configureddirectory.h"
#include "localsites.h"
#include "sitereaders.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;
using configtree::Files;

class TestIisSites final : public QObject
{
    Q_OBJECT

private slots:
    void applicationHostConfig();
    void inlineConfigurations_data();
    void inlineConfigurations();
};

void TestIisSites::applicationHostConfig()
{
    const QString root = configtree::fixture(u"iis"_s);
    const ConfiguredSites sites = readIisSites(root);
    QCOMPARE(configtree::describe(sites, root), QStringList({
            u"iis:Default Web Site: :80:"_s,
            u"iis:Shop & Co: :80:shop.example.com | :443:shop.example.com | :8080:www.shop.example.com"
            " | 10.0.0.5:80:intranet.example.com | [::1]:8081:local.example.com"_s,
            u"iis:Files: "_s,
    }));
    ConfiguredDirectory directory(sites);
    QCOMPARE(GetAllSites(directory),
             (QStringList{u"shop.example.com"_s, u"shop.example.com"_s, u"www.shop.example.com"_s}));
}

void TestIisSites::inlineConfigurations_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");

    const auto sites = [](const QString &body) -> QString {
        return u"<configuration><system.applicationHost><sites>"_s + body
                + u"</sites></system.applicationHost></configuration>"_s;
    };
    const QString config = u"applicationHost.config"_s;
    // Only a file named applicationHost.config is read, so the same empty sites block under
    // another name gives an empty list.
    QTest::newRow("no IIS") << Files{{u"other.config"_s, sites(QString())}} << QStringList();
    QTest::newRow("no sites") << Files{{config, sites(QString())}} << QStringList();
    QTest::newRow("sites outside system.applicationHost are none")
            << Files{{config, u"<configuration><location><sites><site name=\"x\"/></sites></location></configuration>"_s}}
            << QStringList();
    // A site with no bindings still gets its entry, with nothing after the name.
    QTest::newRow("site without bindings") << Files{{config, sites(u"<site name=\"a\" id=\"1\"/>"_s)}}
                                           << QStringList{u"iis:a: "_s};
    // The reason is the XML reader's own.
    QTest::newRow("broken XML")
            << Files{{config, u"<configuration>\n<system.applicationHost><sites><site name=\"a\">"_s}}
            << QStringList{u"broken: applicationHost.config:2: Premature end of document."_s};
    QTest::newRow("mismatched tags")
            << Files{{config, sites(u"\n\n<site name=\"a\"><bindings></site></bindings>"_s)}}
            << QStringList{u"broken: applicationHost.config:3: Opening and ending tag mismatch."_s};
    QTest::newRow("unreadable file")
            << Files{{config + u"/inside"_s, QString()}}
            << QStringList{u"broken: applicationHost.config:0: cannot read: is a directory"_s};
}

void TestIisSites::inlineConfigurations()
{
    QFETCH(Files, files);
    QFETCH(QStringList, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(configtree::write(root, files));
    QCOMPARE(configtree::describe(readIisSites(root.path()), root.path()), expected);
}

QTEST_GUILESS_MAIN(TestIisSites)
#include "test_iissites.moc"
