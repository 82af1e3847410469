/*
 * Starts a private D-Bus session bus with dbus-daemon and points this process's session bus
 * address at it. It then checks that PlatformShowDesktopNotification fails while no notifications
 * service owns the bus name, and succeeds once a fake service is registered on a second
 * connection. FakeNotifications exports its slots as methods of the standard notifications
 * interface and keeps each Notify call's arguments in Received. The test waits for that list and
 * checks the app name, icon, summary, escaped body and desktop-entry hint. The address must be set
 * before anything first uses the session bus.
 */
#include "Platform/DesktopNotifications.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

namespace {

struct TReceived {
    QString AppName, Icon, Summary, Body;
    QVariantMap Hints;
};

// The smallest notification service: answers the capability question and records what it is shown.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Only Notify fills this; the test polls it until the first entry appears.
    QList<TReceived> Received;

public slots:
    // Advertising "body-markup" means the service interprets markup, so the body must arrive with
    // <, > and & escaped.
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
    // Arguments follow the notifications spec order (app name, replaces id, icon, summary, body,
    // actions, hints, timeout); the unnamed ones are ignored. The returned id is the list size, so
    // the first notification gets 1.
    uint Notify(const QString& AppName, uint, const QString& Icon, const QString& Summary, const QString& Body,
                const QStringList&, const QVariantMap& Hints, int) {
        Received.append({AppName, Icon, Summary, Body, Hints});
        return uint(Received.size());
    }
};

} // namespace

// A session bus of the test's own, so no desktop's service is touched.
TEST(DesktopNotifications, ReachTheSessionBusServiceWithTheProgramsEntryAndIcon) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    const QString socket = MakeTempDir(QStringLiteral("bus")) + QStringLiteral("socket");
    QProcess daemon;
    // --nofork keeps the daemon a child that terminate() can stop, and --print-address=1 writes
    // the bus address as one line on stdout.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1"),
                                                  QStringLiteral("--address=unix:path=") + socket});
    ASSERT_TRUE(WaitFor([&] {
        daemon.waitForReadyRead(50);
        return daemon.canReadLine();
    }));
    // The address line must be read before DBUS_SESSION_BUS_ADDRESS can be set.
    const QByteArray address = daemon.readLine().trimmed();
    ASSERT_TRUE(address.startsWith("unix:path=")) << address.toStdString();
    // Qt reads the address when the session bus is first used, which is here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // The body holds <, >, & and a newline to test escaping; the same value serves for two fields,
    // which appear as the icon and the desktop-entry hint.
    const TDesktopNotification n{QStringLiteral("Tarveno!"), QStringLiteral("Достижение засчитано"),
                                 QStringLiteral("Первая <кровь> & слава\nDemo Arcade"), QStringLiteral("tarvenox"),
                                 QStringLiteral("tarvenox")};
    EXPECT_FALSE(PlatformShowDesktopNotification(n)) << "no service runs yet";

    FakeNotifications fake;
    // A separate named connection plays the service; the name "fake" is what disconnectFromBus
    // uses below.
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake"));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
    // Owning the well-known name is what lets the second PlatformShowDesktopNotification reach the
    // fake.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    EXPECT_TRUE(PlatformShowDesktopNotification(n));
    ASSERT_TRUE(WaitFor([&] { return !fake.Received.isEmpty(); }));
    const TReceived& r = fake.Received.first();
    EXPECT_EQ(r.AppName, "Tarveno!");
    EXPECT_EQ(r.Icon, "tarvenox");
    EXPECT_EQ(r.Summary, "Достижение засчитано");
    // Expected escaping: "<" becomes "&lt;", ">" becomes "&gt;", "&" becomes "&amp;", and the
    // newline passes unchanged.
    EXPECT_EQ(r.Body, "Первая &lt;кровь&gt; &amp; слава\nDemo Arcade") << "the service reads markup";
    EXPECT_EQ(r.Hints.value(QStringLiteral("desktop-entry")).toString(), "tarvenox");

    QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
    daemon.terminate();
    daemon.waitForFinished();
}

#include "DesktopNotificationsTest.moc"
