// Every test process runs with its own HOME and XDG folders so that nothing touches the real home.
// Built into each floor's test program with TARVENOX_TEST_FLOOR set to that floor's height, so that a
// test of a lower floor pulls in nothing above it.
#include <gtest/gtest.h>

#define FLOOR_APP 3
#define FLOOR_SERVICE 5
#define FLOOR_FORMS 6

#if TARVENOX_TEST_FLOOR >= FLOOR_APP
#include "App/Paths.h"
#include "App/Settings.h"
#include "App/User.h"
#endif
#if TARVENOX_TEST_FLOOR >= FLOOR_SERVICE
#include "Service/EventReporter/Outbox.h"
#endif
#if TARVENOX_TEST_FLOOR >= FLOOR_FORMS
#include "Forms/Debug.h"
#else
#include <QApplication>
#endif

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

QString gTestHome;

namespace {

#if TARVENOX_TEST_FLOOR >= FLOOR_SERVICE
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
#endif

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

#if TARVENOX_TEST_FLOOR >= FLOOR_APP
    // The launcher's own start-up steps that every unit relies on, run against the temporary home.
    InitPaths();
    Core::LoadSettings();
    Lib::LoadSettings();
    InitUser();
#endif

#if TARVENOX_TEST_FLOOR >= FLOOR_FORMS
    // As in the program: an error escaping an event handler, and every error the core's guarded
    // callbacks catch, reaches the error report.
    SetUnhandledErrorHook(&ShowErrorMessage);
    TApplication app(argc, argv);
#else
    // Below the windows unhandled errors are only logged; Qt's own widgets are there for tests that
    // drive event handlers.
    QApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
#if TARVENOX_TEST_FLOOR >= FLOOR_SERVICE
    ::testing::UnitTest::GetInstance()->listeners().Append(new TFreshOutbox);
#endif
    return RUN_ALL_TESTS();
}
