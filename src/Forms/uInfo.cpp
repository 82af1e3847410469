#include "Forms/uInfo.h"

#include "Forms/Debug.h"
#include "Forms/uCatalogPage.h"
#include "Service/AppsLibrary.h"
#include "Service/AppsLibrary/AppConfig.h"

#include "Base/Exceptions.h"
#include "Platform/Module.h"
#include "Platform/Shell.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QPointer<TfInfo> gInfo;

// The flags are read when the first browser is made. The engine will not start as root with its sandbox
// on, and its own log lines are for its developers, not the user's terminal; a user who sets the flags
// keeps them.
void PrepareEngineFlags() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto add = [&flags](const QByteArray& Flag) { flags += flags.isEmpty() ? Flag : " " + Flag; };
    if (PlatformRunsAsAdministrator() && !flags.contains("--no-sandbox"))
        add("--no-sandbox");
    if (!flags.contains("--log-level"))
        add("--log-level=3");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // The engine's start-up report; QT_LOGGING_RULES still brings it back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

} // namespace

// Qt's own: the context every OpenGL context of the application shares with.
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* Context);

namespace {

// The browser engine shares textures with the window through the application's shared OpenGL context.
// Made here, at the first browser, instead of at start-up, where it would cost the OpenGL renderer's
// memory in every run. The engine finds the context; the attribute that would make it at start-up can
// no longer be set once the application exists (Qt only warns).
void PrepareSharedOpenGL() {
    if (!qt_gl_global_share_context()) {
        auto* context = new QOpenGLContext(qApp);
        context->setFormat(QSurfaceFormat::defaultFormat());
        context->create();
        qt_gl_set_global_share_context(context);
    }
}

using TCreateWebView = QWidget* (*)(QWidget*);

const QString WebViewModule = QStringLiteral("tarvenox-webview");

TCreateWebView LoadWebViewModule() {
    QStringList dirs;
    if (const QString env = qEnvironmentVariable("TARVENOX_MODULE_DIR"); !env.isEmpty())
        dirs << env;
    dirs << QCoreApplication::applicationDirPath() << QStringLiteral(TARVENOX_INSTALLED_MODULE_DIR);
    return reinterpret_cast<TCreateWebView>(LoadModuleFunction(dirs, WebViewModule, "TarvenoxCreateWebView"));
}

} // namespace

QWidget* CreateWebView(QWidget* Parent) {
    static TCreateWebView create = nullptr;
    if (!create) {
        PrepareEngineFlags();
        PrepareSharedOpenGL();
        create = LoadWebViewModule();
    }
    if (!create)
        throw EInOutError(QStringLiteral("The browser module %1 cannot be loaded").arg(ModuleFileName(WebViewModule)));
    return create(Parent);
}

TfInfo::TfInfo(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("fInfo"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(635, 474);
    if (const QScreen* screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen()) {
        const QSize area = screen->size();
        resize(area.width() * 95 / 100, area.height() * 75 / 100);
    }
    FLayout = new QVBoxLayout(this);
    FLayout->setContentsMargins(0, 0, 0, 0);
}

TfInfo::~TfInfo() {
    qApp->removeEventFilter(this);
}

void TfInfo::ShowEx(TAppLibraryItem& App) {
    TAppConfig* config = App.AppConfig();
    if (!config || !config->isInfoUrlAvailable())
        return;
    setWindowTitle(QStringLiteral("Информация об игре «%1»").arg(App.Name));
    if (!FBrowser) {
        FBrowser = CreateWebView(this);
        FBrowser->setObjectName(QStringLiteral("Browser"));
        FBrowser->setContextMenuPolicy(Qt::NoContextMenu);
        FLayout->addWidget(FBrowser);
    }
    FBrowser->setProperty("url", QUrl::fromUserInput(config->GetInfoUrl()));
    show();
    raise();
    activateWindow();
}

bool TfInfo::IsInBrowser(QObject* Object) const {
    for (QObject* o = Object; o; o = o->parent())
        if (o == FBrowser)
            return true;
    return false;
}

bool TfInfo::eventFilter(QObject* Watched, QEvent* Event) {
    return RunGuardedOr(this, false, [&] {
        if (!FBrowser || !IsInBrowser(Watched))
            return QDialog::eventFilter(Watched, Event);
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(Event)->button() == Qt::RightButton)
                return true;
            break;
        case QEvent::ContextMenu:
            return true;
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
                if (Event->type() == QEvent::KeyPress)
                    close();
                Event->accept();
                return true;
            }
            break;
        default:
            break;
        }
        return QDialog::eventFilter(Watched, Event);
    });
}

void TfInfo::showEvent(QShowEvent* Event) {
    RunGuarded(this, [&] {
        // Only while visible: the filter sees every event of the application.
        qApp->installEventFilter(this);
        QDialog::showEvent(Event);
    });
}

void TfInfo::hideEvent(QHideEvent* Event) {
    RunGuarded(this, [&] {
        qApp->removeEventFilter(this);
        QDialog::hideEvent(Event);
    });
}

void TfInfo::keyPressEvent(QKeyEvent* Event) {
    RunGuarded(this, [&] {
        if (Event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QDialog::keyPressEvent(Event);
    });
}

TfInfo* InfoWindow() {
    if (!gInfo)
        gInfo = new TfInfo;
    return gInfo;
}

void ShowAppInfo(TAppLibraryItem& App) {
    InfoWindow()->ShowEx(App);
}

void CreateReusableWindows(QWidget* MainWindow) {
    if (!gInfo)
        gInfo = new TfInfo(MainWindow);
    CreateCatalogPageWindow(MainWindow);
}
