#pragma once

#include <QString>

// Messages through the desktop's notification service (org.freedesktop.Notifications on the session
// bus), which shows them in the desktop's own style and keeps them in its history.

struct TDesktopNotification {
    QString AppName;
    QString Summary;
    QString Body;        // plain text; made safe for services that read markup
    QString Icon;        // an icon name of the theme or a file path
    QString DesktopEntry; // the program's desktop entry without ".desktop", so the desktop can group it
};

// Hands the notification to the service and returns without waiting for its answer. False, sending
// nothing, when no notification service runs on the session bus (or there is no session bus).
bool PlatformShowDesktopNotification(const TDesktopNotification& Notification);
