/*
 * Shows a desktop notification through the session bus's freedesktop notification service and
 * returns at once. It checks that the service is registered, asks for the service's capabilities
 * asynchronously, and sends Notify from the reply handler.
 */
#include "Platform/DesktopNotifications.h"

#include "Base/Guard.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

bool PlatformShowDesktopNotification(const TDesktopNotification& Notification) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a connected session bus or a registered service, no one can show the notification,
    // so the caller gets false.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(Service).value())
        return false;
    // Services that read markup in the body would take "<" and "&" in a game's texts for tags, so ask
    // first; nothing here waits for the service.
    const QDBusMessage ask = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("GetCapabilities"));
    // The capability query times out after 5000 ms. On a timeout or an error reply, the service
    // counts as having no markup support.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     Guarded(watcher, [Notification](QDBusPendingCallWatcher* w) {
        // The watcher frees itself once this handler is done.
        w->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *w;
        const bool markup = !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
        QVariantMap hints;
        if (!Notification.DesktopEntry.isEmpty())
            hints.insert(QStringLiteral("desktop-entry"), Notification.DesktopEntry);
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
        // Notify takes its arguments in this order: app name, replaces-id 0 (a new notification),
        // icon, summary, body, no actions, hints, and timeout -1 (the server's default).
        call << Notification.AppName << uint(0) << Notification.Icon << Notification.Summary
             << (markup ? Notification.Body.toHtmlEscaped() : Notification.Body) << QStringList() << hints
             << int(-1);
        QDBusConnection::sessionBus().send(call);
    }));
    // True only means the request was started. The notification itself may still fail later, out
    // of the caller's sight.
    return true;
}
