/*
 * Tests the dialog that offers to turn browser integration on: its texts and fixed size, what each
 * way of dismissing it does to the ask-again flag and the settings ini, that its yes button
 * registers the URL protocol in the background, and that a ticked "do not ask" ends the start-up
 * check. The fixture deletes the ini and the URL scheme files before each test and restores the
 * flag and the prompt after it. Its shell hook records each opened file under a mutex, because
 * that call comes from a worker thread.
 */
#include "App/Paths.h"
#include "App/Settings.h"
#include "Forms/uConfirmBrowserIntegrationForm.h"
#include "Platform/IniFile.h"
#include "Platform/Shell.h"
#include "Platform/UrlScheme.h"
#include "Service/UriProtocol.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

namespace {

// The settings ini; a test checks whether it exists to tell if a choice was stored.
QString CoreIni() { return RoamingUserDataPath() + QStringLiteral("Tarvenox.ini"); }

// Runs action on the modal dialog once it is on screen.
void OnModalDialog(const std::function<void(TConfirmBrowserIntegrationForm&)>& action) {
    // The timer has no parent so it outlives this call and deletes itself once the dialog is
    // found; polling is needed because the dialog appears inside a modal loop entered only after
    // this function returns.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        // While no modal widget, or one of another type, is active, the cast gives null and
        // polling goes on every 10 ms.
        if (auto* dialog = qobject_cast<TConfirmBrowserIntegrationForm*>(QApplication::activeModalWidget())) {
            // Stopping before action runs keeps the timer from firing again while action is still
            // working inside the dialog's loop.
            timer->stop();
            timer->deleteLater();
            action(*dialog);
        }
    });
    timer->start();
}

class ConfirmBrowserIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(RoamingUserDataPath());
        // With no ini and no scheme files, every test starts with nothing stored and the protocol
        // unregistered.
        QFile::remove(CoreIni());
        QFile::remove(UrlSchemeEntryFileName(QLatin1String(LauncherUrlScheme)));
        QFile::remove(UrlSchemeDefaultsFileName());
        Core::CheckBrowserIntegration = true;
    }
    void TearDown() override {
        // The Yes registration runs on the global pool; waiting lets it finish before its files
        // are removed and before the shell hook member is destroyed.
        QThreadPool::globalInstance()->waitForDone();
        QFile::remove(UrlSchemeEntryFileName(QLatin1String(LauncherUrlScheme)));
        QFile::remove(UrlSchemeDefaultsFileName());
        Core::CheckBrowserIntegration = true;
        // Clears the prompt that RegisterBrowserIntegrationDialog installs, so a later start check
        // shows no dialog.
        RegisterBrowserIntegrationPrompt(nullptr);
    }

    // Returns a copy taken under the lock, so the test thread can read while the worker appends.
    QStringList Opened() {
        QMutexLocker lock(&FLock);
        return FOpened;
    }

    QMutex FLock;
    QStringList FOpened;
    // The registration opens its page from a worker thread.
    TScopedShellHook FHook{[this](const TShellCall& call) {
        QMutexLocker lock(&FLock);
        FOpened << call.File;
        return true;
    }};
};

} // namespace

// Enable must be the default button, so Enter accepts the offer; equal minimum and maximum sizes
// after show mean the user cannot resize the dialog.
TEST_F(ConfirmBrowserIntegration, ShowsTheOfferWithItsThreeControls) {
    TConfirmBrowserIntegrationForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Интеграция с браузером"));
    EXPECT_EQ(form.txtLongRead->text(), QStringLiteral("Похоже, что интеграция с браузером отключена."));
    EXPECT_EQ(form.bYes->text(), QStringLiteral("Включить"));
    EXPECT_TRUE(form.bYes->isDefault());
    EXPECT_EQ(form.bNo->text(), QStringLiteral("Нет"));
    EXPECT_EQ(form.checkDoNotAsk->text(), QStringLiteral("Больше не спрашивать"));
    EXPECT_FALSE(form.checkDoNotAsk->isChecked());
    form.show();
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed border";
}

// Only No and Escape store the tick: a ticked answer turns the flag off and writes false to the
// ini, closing the window stores nothing, and no case registers the protocol.
TEST_F(ConfirmBrowserIntegration, StoresTheTickOnlyWhenAnswered) {
    enum class TAnswer { No, Escape, Close };
    struct TCase {
        const char* Name;
        TAnswer Answer;
        bool Ticked;
        bool CheckAfter;
        bool Written;
    } cases[] = {
        {"no, ticked", TAnswer::No, true, false, true},
        {"no, not ticked", TAnswer::No, false, true, false},
        {"escape, ticked", TAnswer::Escape, true, false, true},
        {"window closed, ticked", TAnswer::Close, true, true, false},
    };
    for (const TCase& c : cases) {
        // Rerunning SetUp deletes the ini the previous case wrote, so the Written check sees this
        // case alone.
        SetUp();
        TConfirmBrowserIntegrationForm form;
        form.show();
        form.checkDoNotAsk->setChecked(c.Ticked);
        if (c.Answer == TAnswer::No) {
            form.bNo->click();
        } else if (c.Answer == TAnswer::Escape) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&form, &escape);
        } else {
            form.close();
        }
        EXPECT_FALSE(form.isVisible()) << c.Name;
        EXPECT_EQ(Core::CheckBrowserIntegration, c.CheckAfter) << c.Name;
        EXPECT_EQ(QFile::exists(CoreIni()), c.Written) << c.Name;
        if (c.Written) {
            // The default passed is true, so a missing key would fail this check just like a
            // stored true would.
            EXPECT_FALSE(TIniFile(CoreIni()).ReadBool(QStringLiteral("Settings"), QStringLiteral("CheckBrowserIntegration"), true))
                << c.Name;
        }
        EXPECT_FALSE(IsUrlProtocolRegistered()) << c.Name;
    }
}

// The form hides at once while registration runs on the pool; the test then waits for the
// integration page to reach the shell hook.
TEST_F(ConfirmBrowserIntegration, YesRegistersInTheBackground) {
    TConfirmBrowserIntegrationForm form;
    form.show();
    form.bYes->click();
    EXPECT_FALSE(form.isVisible()) << "closes without waiting";
    EXPECT_TRUE(WaitFor([&] { return Opened().contains(IntegrationOnPageUrl()); }));
    EXPECT_TRUE(IsUrlProtocolRegistered());
    EXPECT_TRUE(Core::CheckBrowserIntegration);
}

TEST_F(ConfirmBrowserIntegration, DoNotAskEndsTheStartCheckForGood) {
    RegisterBrowserIntegrationDialog();
    QWidget owner;
    int shown = 0;
    auto startCheck = [&](bool tick) {
        OnModalDialog([&, tick](TConfirmBrowserIntegrationForm& form) {
            ++shown;
            EXPECT_EQ(form.parentWidget(), &owner);
            form.checkDoNotAsk->setChecked(tick);
            form.bNo->click();
        });
        // The expected count is checked right after this call, so the check shows the dialog
        // modally and returns only once it closes; the dialog's parent must be owner, the timer's
        // parent.
        CheckBrowserIntegrationOnStart(new QTimer(&owner));
    };

    startCheck(false);
    EXPECT_EQ(shown, 1);
    startCheck(false);
    EXPECT_EQ(shown, 2) << "asked again without the tick";
    startCheck(true);
    EXPECT_EQ(shown, 3);

    // The next start reads the stored choice.
    Core::LoadSettings();
    EXPECT_FALSE(Core::CheckBrowserIntegration);
    CheckBrowserIntegrationOnStart(new QTimer(&owner));
    EXPECT_EQ(shown, 3);
    // Lets events still queued by the checks run before owner and its timers are destroyed.
    QApplication::processEvents();
}
