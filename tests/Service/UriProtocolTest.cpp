/*
 * Tests registering and unregistering the launcher as the handler of its URL scheme, through a
 * desktop entry file and the user's defaults file, both named by the platform helpers. The fixture
 * removes both files around each test, points XDG_DATA_DIRS at an empty temp folder, and hooks
 * shell calls so each Open is recorded instead of launching anything. The cases check which on or
 * off page opens after each change, a package's shared entry, a failed registration, command
 * words, and the start-up prompt.
 */
#include "App/Paths.h"
#include "App/Settings.h"
#include "Platform/Shell.h"
#include "Platform/UrlScheme.h"
#include "Service/UriProtocol.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

QString Entry() { return UrlSchemeEntryFileName(QLatin1String(LauncherUrlScheme)); }
QString MimeApps() { return UrlSchemeDefaultsFileName(); }

class UriProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(Entry());
        QFile::remove(MimeApps());
        // A launcher package installed on this machine must not count.
        qputenv("XDG_DATA_DIRS", Shared().toUtf8());
    }
    void TearDown() override {
        QFile::remove(Entry());
        QFile::remove(MimeApps());
        // The value restored was read when the fixture was built, before SetUp changed it.
        qputenv("XDG_DATA_DIRS", FSavedDataDirs);
    }

    // The shared data folder, where a package puts its menu entry.
    QString Shared() const { return FShared; }
    QString PackageEntry() const { return FShared + QStringLiteral("/applications/tarvenox.desktop"); }

    // Member initialisers run at construction, before SetUp overwrites the variable.
    QByteArray FSavedDataDirs = qgetenv("XDG_DATA_DIRS");
    QString FShared = MakeTempDir(QStringLiteral("shared"));

    QStringList Opened() const { return FOpened; }

    QStringList FOpened;
    // Only Open calls are recorded, and the hook returns true for every call it sees.
    TScopedShellHook FHook{[this](const TShellCall& call) {
        if (call.Kind == TShellCall::TKind::Open)
            FOpened << call.File;
        return true;
    }};
};

// Records the owner of each ShowModal call instead of showing a dialog, so the test can count the
// offers.
class FakePrompt : public IBrowserIntegrationPrompt {
public:
    explicit FakePrompt(QList<QObject*>& shown) : FShown(shown) {}
    void ShowModal(QObject* Owner) override { FShown << Owner; }

private:
    QList<QObject*>& FShown;
};

} // namespace

// Registering writes an entry naming this test binary and opens the on page, and each later call,
// even with nothing to change, opens a page again.
TEST_F(UriProtocol, RegistersThisProgramAndOpensTheOnPage) {
    ASSERT_FALSE(IsUrlProtocolRegistered());
    RegisterUrlProtocol();
    EXPECT_TRUE(IsUrlProtocolRegistered());
    EXPECT_TRUE(ReadFile(Entry()).contains(QCoreApplication::applicationFilePath().toUtf8())) << "this program handles the links";
    EXPECT_EQ(Opened(), QStringList{IntegrationOnPageUrl()});

    // A second run finds everything in place and opens the page again.
    RegisterUrlProtocol();
    EXPECT_EQ(Opened().size(), 2);

    UnregisterUrlProtocol();
    EXPECT_FALSE(IsUrlProtocolRegistered());
    EXPECT_EQ(Opened().size(), 3);
    EXPECT_EQ(Opened().last(), IntegrationOffPageUrl());
}

// The defaults file names another handler, yet unregistering still opens the off page exactly
// once.
TEST_F(UriProtocol, UnregisterOpensTheOffPageWhereAnotherProgramHandlesTheLinks) {
    WriteFile(MimeApps(), "[Default Applications]\nx-scheme-handler/tarvenox=other-launcher.desktop\n");
    UnregisterUrlProtocol();
    EXPECT_EQ(Opened(), QStringList{IntegrationOffPageUrl()});
}

// The package's entry handles the links for every user until the user switches it off.
TEST_F(UriProtocol, SwitchingOffSetsThePackagesEntryAsideAndOpensTheOffPage) {
    // An entry in the shared folder alone counts as registered; unregistering hides it for this
    // user, and registering afterwards works again.
    WriteFile(PackageEntry(), "[Desktop Entry]\nType=Application\nName=Tarveno!\nExec=tarvenox %u\n"
                              "MimeType=x-scheme-handler/tarvenox;\n");
    EXPECT_TRUE(IsUrlProtocolRegistered());
    UnregisterUrlProtocol();
    EXPECT_FALSE(IsUrlProtocolRegistered());
    EXPECT_EQ(Opened(), QStringList{IntegrationOffPageUrl()});
    RegisterUrlProtocol();
    EXPECT_TRUE(IsUrlProtocolRegistered());
}

// XDG_DATA_HOME points at a file, so the applications folder under it cannot be made; registration
// fails, no page opens and no defaults file is written.
TEST_F(UriProtocol, FailedRegistrationOpensNoPage) {
    // The applications folder cannot be made where a file stands in the way.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const QString blocked = MakeTempDir(QStringLiteral("blocked")) + QStringLiteral("data");
    WriteFile(blocked, "a file, not a folder");
    qputenv("XDG_DATA_HOME", blocked.toUtf8());
    RegisterUrlProtocol();
    const bool registered = IsUrlProtocolRegistered();
    qputenv("XDG_DATA_HOME", saved);

    EXPECT_FALSE(registered);
    EXPECT_TRUE(Opened().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(MimeApps()));
}

// Command words match whatever their letter case, and self-restart leaves the registration as it
// was.
TEST_F(UriProtocol, CommandWordsIgnoreLetterCase) {
    RunUrlProtocolCommand(QStringLiteral("Register-URL-Protocol"));
    EXPECT_TRUE(IsUrlProtocolRegistered());
    RunUrlProtocolCommand(QStringLiteral("self-restart"));
    EXPECT_TRUE(IsUrlProtocolRegistered());
    RunUrlProtocolCommand(QStringLiteral("UNREGISTER-URL-PROTOCOL"));
    EXPECT_FALSE(IsUrlProtocolRegistered());
}

// The prompt is shown, given the timer's owner, only when CheckBrowserIntegration is on and the
// scheme is not registered; in every case the timer passed in is deleted later.
TEST_F(UriProtocol, StartCheckOffersTheRegistrationOnlyWhenNeeded) {
    QList<QObject*> shown;
    RegisterBrowserIntegrationPrompt(std::make_unique<FakePrompt>(shown));
    const bool savedCheck = Core::CheckBrowserIntegration;
    QObject owner;
    auto check = [&] {
        // The QPointer turns null once the timer is deleted, which is what the check tests.
        QPointer<QTimer> timer = new QTimer(&owner);
        CheckBrowserIntegrationOnStart(timer);
        // Outside a running event loop deferred deletes are only delivered on request.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(timer.isNull()) << "the timer is freed";
    };

    Core::CheckBrowserIntegration = true;
    check();
    EXPECT_EQ(shown, QList<QObject*>{&owner});

    Core::CheckBrowserIntegration = false;
    check();
    EXPECT_EQ(shown.size(), 1);

    Core::CheckBrowserIntegration = true;
    RegisterUrlProtocol();
    check();
    EXPECT_EQ(shown.size(), 1);

    // Restores the setting and drops the fake prompt, which holds a reference to the local list.
    Core::CheckBrowserIntegration = savedCheck;
    RegisterBrowserIntegrationPrompt(nullptr);
}
