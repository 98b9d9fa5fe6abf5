// The desktop notification as it goes over D-Bus, to a notification service
// of the test's own on a private session bus.

#include "desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Keeps what org.freedesktop.Notifications.Notify was called with.
class FakeNotifications final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<QVariantList> calls;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        calls << QVariantList{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout};
        return uint(calls.size());
    }
};

} // namespace

class TestDesktop final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void notificationReachesTheService();
    void withoutAServiceNothingHappens();

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    FakeNotifications m_service;
};

void TestDesktop::initTestCase()
{
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        QSKIP("dbus-daemon is missing");
    // A bus of its own, which starts no service on demand.
    QFile config(m_dir.filePath(u"bus.conf"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=" + m_dir.path().toUtf8() + "</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    m_bus.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--print-address"_s});
    QVERIFY(m_bus.waitForReadyRead(10000));
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Before anything asks for the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), u"notifications"_s);
    QVERIFY(service.isConnected());
    QVERIFY(service.registerObject(u"/org/freedesktop/Notifications"_s, &m_service, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(u"org.freedesktop.Notifications"_s));
}

void TestDesktop::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"notifications"_s);
    m_bus.kill();
    m_bus.waitForFinished();
}

void TestDesktop::notificationReachesTheService()
{
    mirelo::SystemDesktop desktop;
    desktop.notify(u"Mirelo"_s, u"2个网站有新问题。"_s);
    QTRY_COMPARE(m_service.calls.size(), 1);
    const QVariantList &call = m_service.calls.constFirst();
    QCOMPARE(call[0].toString(), u"Mirelo"_s);
    QCOMPARE(call[1].toUInt(), 0u);
    QCOMPARE(call[2].toString(), u"mirelo"_s);
    QCOMPARE(call[3].toString(), u"Mirelo"_s);
    QCOMPARE(call[4].toString(), u"2个网站有新问题。"_s);
    QCOMPARE(call[5].toStringList(), QStringList());
    QCOMPARE(call[6].toMap(), (QVariantMap{{u"desktop-entry"_s, u"mirelo"_s}}));
    QCOMPARE(call[7].toInt(), -1);
}

// No notification service runs: the call goes out and is lost, with no
// warning and no wait; the next one, once a service runs, is shown.
void TestDesktop::withoutAServiceNothingHappens()
{
    QDBusConnection service(u"notifications"_s);
    QVERIFY(service.unregisterService(u"org.freedesktop.Notifications"_s));
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.Notifications"_s));
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    mirelo::SystemDesktop desktop;
    desktop.notify(u"Mirelo"_s, u"lost"_s);
    // A round trip on the same connection: the bus has dealt with the call.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.Notifications"_s));
    QVERIFY(service.registerService(u"org.freedesktop.Notifications"_s));
    desktop.notify(u"Mirelo"_s, u"shown"_s);
    QTRY_COMPARE(m_service.calls.size(), 2);
    QCOMPARE(m_service.calls[1][4].toString(), u"shown"_s);
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "test_desktop.moc"
