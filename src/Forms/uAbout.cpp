/*
 * Shows a fixed-size about dialog with the application title in large bold type, the product
 * version beside it, a list of the open-source libraries used and a line at the bottom. The
 * constructor creates the labels, FormCreate fills them and measures the title, and FormResize
 * places them using those measurements, so FormCreate has to run first. A resize repeats the
 * layout, and Escape closes the dialog. ShowAbout keeps a single instance through a guarded
 * pointer and creates a new one only when none exists.
 */
#include "Forms/uAbout.h"

#include "Forms/Debug.h"
#include "App/Paths.h"
#include "Platform/VersionInfo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>

namespace {

const QString AppTitle = QStringLiteral("Tarveno!");
constexpr int ClientWidth = 609;
constexpr int ClientHeight = 355;
constexpr int Margin = 50;
constexpr int BottomMargin = 100;

QString ProductVersion() {
    TFileVersionInfo info;
    GetFileVersionInfo(QCoreApplication::applicationFilePath(), info);
    if (!info.ProductVersion.isEmpty())
        return info.ProductVersion;
    // A program file without its record (a test runner, say) still belongs to this build.
    const auto& v = OwnVersionNumbers().Product;
    return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
}

// A QPointer becomes null by itself once the dialog is destroyed, so ShowAbout then builds a fresh
// dialog rather than reusing a dangling one.
QPointer<TAboutForm> gAboutForm;

} // namespace

TAboutForm::TAboutForm(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(ClientWidth, ClientHeight);

    txtName = new QLabel(this);
    txtName->setObjectName(QStringLiteral("txtName"));
    txtName->setAlignment(Qt::AlignRight | Qt::AlignTop);
    txtVersion = new QLabel(this);
    txtVersion->setObjectName(QStringLiteral("txtVersion"));
    txtOSS = new QLabel(this);
    txtOSS->setObjectName(QStringLiteral("txtOSS"));
    txtOSS->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    txtOSS->setWordWrap(true);
    txtOSS->setTextInteractionFlags(Qt::TextSelectableByMouse);
    txtBottom = new QLabel(
        QStringLiteral("© Mirelocke. Игры принадлежат их правообладателям."), this);
    txtBottom->setObjectName(QStringLiteral("txtBottom"));
    txtBottom->setAlignment(Qt::AlignCenter);

    // FormResize reads NameWidth and NameHeight, and only FormCreate sets them.
    FormCreate();
    FormResize();
}

void TAboutForm::FormCreate() {
    txtName->setText(AppTitle);
    QFont font = txtName->font();
    font.setPointSize(36);
    font.setBold(true);
    txtName->setFont(font);
    // Set on the label itself, so the application's style sheet does not shrink the title again.
    txtName->setStyleSheet(QStringLiteral("font-size: 36pt; font-weight: bold;"));

    txtOSS->setText(QStringLiteral("Powered by open-source software") +
                    QStringLiteral("\n\nQt 6 — окна, встроенный браузер и цикл событий (qt.io, LGPL v3)") +
                    QStringLiteral("\n\nlibcurl — HTTP-запросы (curl.se, curl license)") +
                    QStringLiteral("\n\nOpenSSL libcrypto — проверка загруженных файлов (openssl.org, Apache 2.0)") +
                    QStringLiteral("\n\nSQLite — очередь отчётов и база данных тестового сервиса "
                                   "(sqlite.org, public domain)"));

    const QString version = ProductVersion();
    txtVersion->setText(version);
    setWindowTitle(AppTitle + QStringLiteral(" v") + version);

    // Polishing first applies the style sheet, so the metrics below measure the 36pt bold font the
    // label will actually draw with.
    txtName->ensurePolished();
    const QFontMetrics metrics(txtName->font());
    NameWidth = metrics.horizontalAdvance(AppTitle);
    NameHeight = metrics.height();
    txtName->setFixedHeight(NameHeight);
    txtVersion->adjustSize();
    // The version sits a quarter of the title's line height below the top: a 60-pixel line puts it
    // 15 pixels down.
    txtVersion->move(txtVersion->x(), NameHeight / 4);
    txtBottom->adjustSize();
}

void TAboutForm::FormResize() {
    const int w = width();
    // The right-aligned title box covers the title plus half of the remaining width, which centres
    // the title in the window. With w 609 and NameWidth 200, the box is 404 wide, the title covers
    // 204 to 404, and the version starts at 404.
    const int nameBoxWidth = NameWidth + (w - NameWidth) / 2;
    txtName->setGeometry(0, 0, nameBoxWidth, NameHeight);
    txtVersion->move(nameBoxWidth, NameHeight / 4);
    // Margins 50 on three sides and 100 at the bottom; the top one grows by the title's height.
    const int top = Margin + NameHeight;
    // With a 60-pixel title, top is 110, and the text box is 509 wide and 355 - 110 - 100 = 145
    // high.
    txtOSS->setGeometry(Margin, top, w - 2 * Margin, height() - top - BottomMargin);
    const int bottomHeight = txtBottom->sizeHint().height();
    // The bottom line spans the full width and ends 16 pixels above the lower edge; its height
    // comes from the label's size hint.
    txtBottom->setGeometry(0, height() - bottomHeight - 16, w, bottomHeight);
}

void TAboutForm::resizeEvent(QResizeEvent* Event) {
    RunGuarded(this, [&] {
        QDialog::resizeEvent(Event);
        // The base handler runs first, then the labels are laid out again for the new width and
        // height.
        FormResize();
    });
}

void TAboutForm::keyPressEvent(QKeyEvent* Event) {
    RunGuarded(this, [&] {
        if (Event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QDialog::keyPressEvent(Event);
    });
}

// Owner is used only when a dialog has to be created. An existing dialog is shown, raised and
// activated, so repeated calls bring the same window forward.
TAboutForm* ShowAbout(QWidget* Owner) {
    if (!gAboutForm)
        gAboutForm = new TAboutForm(Owner);
    gAboutForm->show();
    gAboutForm->raise();
    gAboutForm->activateWindow();
    return gAboutForm;
}
