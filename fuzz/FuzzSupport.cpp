/*
 * Gives each fuzz process a private temporary home with the launcher's start-up steps already
 * done, then helpers that write inputs into its work folder and end a run when a property breaks.
 * FuzzInit has to come first: FuzzDir and FuzzFile read gHome, which only FuzzInit sets, and the
 * settings and user loaders run after the environment points at that home.
 */
#include "FuzzSupport.h"

#include "App/Paths.h"
#include "App/Settings.h"
#include "App/User.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> gHome;
}

void FuzzInit() {
    // A second call returns at once, so the home and environment are set up only once per process.
    if (gHome)
        return;
    gHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarvenox-fuzz-XXXXXX"));
    const QByteArray h = gHome->path().toUtf8();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (h + "/run").constData(), 1);
    // Nothing a parser triggers may reach a service: an address nobody listens on.
    setenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9", 1);
    QDir().mkpath(gHome->path() + QStringLiteral("/run"));
    // FuzzFile creates no folders, so the work folder has to exist before any input is written.
    QDir().mkpath(FuzzDir());
    InitPaths();
    Core::LoadSettings();
    Lib::LoadSettings();
    InitUser();
    // The temporary home goes with the process, however it ends.
    std::atexit([] { gHome.reset(); });
}

QString FuzzDir() { return gHome->path() + QStringLiteral("/work/"); }

QString FuzzFile(const QString& Name, const QByteArray& Bytes) {
    const QString path = FuzzDir() + Name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Bytes) != Bytes.size())
        FuzzFail(QStringLiteral("cannot write ") + path);
    return path;
}

void FuzzFail(const QString& Why) {
    std::fprintf(stderr, "fuzz property failed: %s\n", Why.toUtf8().constData());
    std::abort();
}
