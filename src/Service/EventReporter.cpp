#include "Service/EventReporter.h"

#include "Service/Net/HttpExceptions.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "App/User.h"
#include "Service/EventReporter/Notifications.h"
#include "Service/EventReporter/Outbox.h"
#include "Service/Net/NetworkPool.h"
#include "Service/Net/RestClient.h"

#include <QFile>

namespace {

// The texts are glued together as the service has always received them: nothing is escaped.
QString EventText(const QString& AppKey, const QString& EventName) {
    return QStringLiteral("{\"a\":\"") + AppKey + QStringLiteral("\",\"e\":\"") + EventName +
           QStringLiteral("\"}");
}

// Reports are background work: whatever goes wrong stays inside the task.
void StartReport(std::function<void()> Work) {
    StartNetworkWork(std::move(Work));
}

// A report that must not be lost waits in the outbox until the service takes it. Without an outbox it is
// sent once, as it comes, and its file goes only when the service took it.
void Deliver(TReportKind Kind, const QString& Url, const QString& Text, const QString& SourceFile = {}) {
    if (KeepReport(Kind, Url, Text, SourceFile))
        return;
    StartReport([Kind, Url, Text, SourceFile] {
        TOutboxReport report;
        report.Kind = Kind;
        report.Url = Url;
        report.Text = Text;
        report.Token = CurrentUser().SharedToken();
        if (SendReport(report) == TSendResult::Accepted && !SourceFile.isEmpty())
            QFile::remove(SourceFile);
    });
}

} // namespace

void ReportLaunch(const QString& AppKey) {
    Post(AppKey, QStringLiteral("launch"));
}

void ReportInstallRequest(const QString& AppKey) {
    Deliver(TReportKind::LauncherEvent, LauncherEventsUrl(),
            EventText(AppKey.isEmpty() ? QStringLiteral("kiv") : AppKey, QStringLiteral("install-request")));
}

void ReportInstall(const QString& AppKey) {
    Deliver(TReportKind::LauncherEvent, LauncherEventsUrl(),
            EventText(AppKey.isEmpty() ? QStringLiteral("kiv") : AppKey, QStringLiteral("install")));
}

void Post(const QString& AppKey, const QString& EventName) {
    const QString Payload =
        EncodePayload(EventText(AppKey.isEmpty() ? QStringLiteral("kiv") : AppKey, EventName));
    StartReport([Payload] {
        TRestClient Net;
        try {
            Net.Post(LauncherEventsUrl(), Payload);
        } catch (const ERestClientException&) {
            // The service refuses events of a stale login: drop the token and report anonymously. The
            // reset is queued, not waited for: the main thread may be waiting for this pool at exit.
            QueueOnMainThread([] { CurrentUser().ResetToken(); });
            Net.UserToken = QString();
            Net.Post(LauncherEventsUrl(), Payload);
        }
    });
}

void ReportScore(const QString& AppKey, const QString& BoardName, int Score, const QString& SourceFile) {
    const QString Payload = QStringLiteral("{\"a\":\"") + AppKey + QStringLiteral("\",\"e\":\"") + BoardName +
                            QStringLiteral("\", \"p\":") + QString::number(Score) + QStringLiteral("}");
    Deliver(TReportKind::Score, GameEventsUrl(), Payload, SourceFile);
}

void ReportInGameEvent(const QString& AppKey, const QString& EventName, const QString& SourceFile) {
    Deliver(TReportKind::InGameEvent, GameEventsUrl(), EventText(AppKey, EventName), SourceFile);
}

