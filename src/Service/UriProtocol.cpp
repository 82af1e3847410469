/*
 * Connects the launcher to the platform's per-user URL scheme registration and decides which
 * service page opens afterwards. It also holds the one browser-integration prompt the windows
 * register, and runs the start-up check that shows it.
 */
#include "Service/UriProtocol.h"

#include "App/Paths.h"
#include "App/Settings.h"
#include "Platform/Shell.h"
#include "Platform/UrlScheme.h"
#include "Service/AppLauncher.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

const QString ProtocolDescription = QStringLiteral("URL:Tarvenox Protocol");

// Owns the prompt; registering another destroys the previous one.
std::unique_ptr<IBrowserIntegrationPrompt> GPrompt;

// Pairs the scheme word with the description and this executable's path, which the system runs for
// a link.
TUrlSchemeHandler OwnHandler() {
    // Without an application object Qt cannot tell the path; the registration then does nothing.
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    return {QLatin1String(LauncherUrlScheme), ProtocolDescription, program};
}

} // namespace

void RegisterUrlProtocol() {
    if (!PlatformRegisterUrlScheme(OwnHandler()))
        return;
    OpenWithShell(IntegrationOnPageUrl());
}

void UnregisterUrlProtocol() {
    PlatformUnregisterUrlScheme(QLatin1String(LauncherUrlScheme));
    // The off page tells the user the integration is gone; say so only when it is.
    if (!IsUrlProtocolRegistered())
        OpenWithShell(IntegrationOffPageUrl());
}

bool IsUrlProtocolRegistered() {
    return PlatformUrlSchemeRegistered(QLatin1String(LauncherUrlScheme));
}

void RunElevatedAndWait(const QString& FileName, const QString& Parameters) {
    PlatformRunElevatedAndWait(FileName, Parameters);
}

void RunUrlProtocolCommand(const QString& Cmd) {
    if (Cmd.compare(QLatin1String(RegisterUrlProtocolWord), Qt::CaseInsensitive) == 0)
        RegisterUrlProtocol();
    else if (Cmd.compare(QLatin1String(UnregisterUrlProtocolWord), Qt::CaseInsensitive) == 0)
        UnregisterUrlProtocol();
}

void RegisterBrowserIntegrationPrompt(std::unique_ptr<IBrowserIntegrationPrompt> Prompt) {
    GPrompt = std::move(Prompt);
}

IBrowserIntegrationPrompt* BrowserIntegrationPrompt() {
    return GPrompt.get();
}

void CheckBrowserIntegrationOnStart(QTimer* Timer) {
    QObject* owner = nullptr;
    // With no timer the prompt gets no owner and nothing is freed.
    if (Timer) {
        owner = Timer->parent();
        Timer->stop();
        // We are usually inside the timer's own signal.
        Timer->deleteLater();
    }
    // The timer is handled first, so it is freed even when the check is off or the scheme is
    // already registered.
    if (!Core::CheckBrowserIntegration || IsUrlProtocolRegistered())
        return;
    // Without a registered prompt the check ends silently.
    if (IBrowserIntegrationPrompt* prompt = BrowserIntegrationPrompt())
        prompt->ShowModal(owner);
}
