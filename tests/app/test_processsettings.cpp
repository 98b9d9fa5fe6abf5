#include "desktop.h"
#include "processsettings.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// QT_NO_GLIB as the user started the program: its value, or nothing.
std::optional<QByteArray> startNoGlib;

std::optional<QByteArray> noGlibIn(const QByteArray &environment)
{
    for (const QByteArray &line : environment.split('\n')) {
        if (line.startsWith("QT_NO_GLIB="))
            return line.mid(11);
    }
    return std::nullopt;
}

} // namespace

// The window's process as main() sets it up, seen from the programs the
// window starts: the result file's opener is a script first on PATH that
// records its environment. Run once without QT_NO_GLIB and once with it
// set empty, as a user who wants GLib's event loop starts it.
class TestProcessSettings final : public QObject
{
    Q_OBJECT
private slots:
    void eventDispatcher();
    void openerGetsTheStartEnvironment();
};

void TestProcessSettings::eventDispatcher()
{
    const QByteArray dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
    const bool glibWanted = startNoGlib && startNoGlib->isEmpty();
    QVERIFY2(dispatcher.contains("Glib") == glibWanted, dispatcher.constData());
}

void TestProcessSettings::openerGetsTheStartEnvironment()
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString recorded = bin.filePath(u"environment"_s);
    QFile opener(bin.filePath(u"xdg-open"_s));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nenv >\"" + recorded.toUtf8() + ".part\"\necho \"$1\" >>\"" + recorded.toUtf8()
                 + ".part\"\nmv \"" + recorded.toUtf8() + ".part\" \"" + recorded.toUtf8() + "\"\n");
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", bin.path().toUtf8() + ':' + qgetenv("PATH"));

    mirelo::SystemDesktop desktop;
    QVERIFY(desktop.openUrl(QUrl::fromLocalFile(u"/tmp/查询结果(2026-01-02).txt"_s)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recorded), 10000);

    QFile file(recorded);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray environment = file.readAll();
    QCOMPARE(noGlibIn(environment), startNoGlib);
    QVERIFY(environment.contains("file:///tmp/"));
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("QT_NO_GLIB"))
        startNoGlib = qgetenv("QT_NO_GLIB");
    mirelo::ProcessSettings process;
    QApplication app(argc, argv);
    process.applicationCreated();
    TestProcessSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_processsettings.moc"
