// Every test process runs with its own HOME and XDG folders so that nothing touches the real home.
#include <gtest/gtest.h>

#include "App/Paths.h"
#include "App/Settings.h"
#include "App/User.h"

#ifdef TARVENOX_TEST_CORE_ONLY
#include <QApplication>
#else
#include "Forms/Debug.h"
#endif
#include "Service/EventReporter/Outbox.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

QString gTestHome;

namespace {

// Reports a test left waiting would otherwise reach the service of a later test.
class TFreshOutbox : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (getenv("TARVENOX_OUTBOX_CHILD"))
            return; // a child of a test works on its parent's file
        const QString file = OutboxFileName();
        DoneOutbox();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(file + QLatin1String(suffix));
    }
};

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tarvenox-test-XXXXXX"));
    gTestHome = home.path();
    const QByteArray h = gTestHome.toUtf8();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    QDir().mkpath(gTestHome + QStringLiteral("/run"));
    QFile::setPermissions(gTestHome + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", (h + "/run").constData(), 1);
    // Tests never reach the service by accident: an address nobody listens on unless a test sets its own.
    if (!getenv("TARVENOX_SERVICE_URL"))
        setenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9", 1);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The browser engine of the information window refuses to start as root with its sandbox on.
    if (!getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);

    // The browser module of the information window is built beside the executables, not beside the tests.
    if (!getenv("TARVENOX_MODULE_DIR"))
        setenv("TARVENOX_MODULE_DIR", TARVENOX_TEST_BIN_DIR, 1);

    // The launcher's own start-up steps that every unit relies on, run against the temporary home.
    InitPaths();
    Core::LoadSettings();
    Lib::LoadSettings();
    InitUser();

#ifdef TARVENOX_TEST_CORE_ONLY
    // The sanitizer build has no windows of ours: unhandled errors are only logged.
    QApplication app(argc, argv);
#else
    // As in the program: an error escaping an event handler, and every error the core's guarded
    // callbacks catch, reaches the error report.
    SetUnhandledErrorHook(&HandleException);
    TApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TFreshOutbox);
    return RUN_ALL_TESTS();
}
