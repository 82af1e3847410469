#pragma once

#include <QString>

// Reports of what the user does, posted to the service from the network pool. Every report returns
// at once, may be called from any thread and never raises. The launcher's start ("launch") is sent once
// (a rejected one is first sent once more without the token); installs, install requests, scores and
// in-game events wait in the outbox until the service takes them (Service/EventReporter/Outbox.h).

// Launcher events; an empty key reports the launcher itself ("kiv").
void ReportLaunch(const QString& AppKey);
void ReportInstallRequest(const QString& AppKey);
void ReportInstall(const QString& AppKey);
void Post(const QString& AppKey, const QString& EventName);

// Game events found by the watchers. The answer to an in-game event may list earned achievements.
// SourceFile, when given, is the score or event file the report was read from: it is deleted once the
// report is safe (kept in the outbox, or taken by the service), and stays otherwise.
void ReportScore(const QString& AppKey, const QString& BoardName, int Score, const QString& SourceFile = {});
void ReportInGameEvent(const QString& AppKey, const QString& EventName, const QString& SourceFile = {});

