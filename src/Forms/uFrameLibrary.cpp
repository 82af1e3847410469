/*
 * Lists the installed games of the library as tiles of the inherited tile list, or shows a centred
 * notice when there are none. The constructor loads the tiles once. AddAppFrame adds later games
 * and drops the notice. Every change ends in FrameResize, which either stretches the notice over
 * the viewport or lets the base class lay the tiles out.
 */
#include "Forms/uFrameLibrary.h"

#include "Forms/Debug.h"
#include "Forms/uFrameApp.h"
#include "Service/AppsLibrary.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

const QString TilePrefix = QStringLiteral("FrameAppLibrary");

} // namespace

TFrameLibrary::TFrameLibrary(QWidget* AOwner) : TTileList(AOwner, QStringLiteral("FrameLibrary")) {
    setAccessibleName(QStringLiteral("Мои игры"));
    LoadTiles();
}

void TFrameLibrary::LoadTiles() {
    // Only games in the installed state get a tile here; games in any other state are left out.
    QList<TAppLibraryItem*> installed;
    for (TAppLibraryItem* item : AppsLibrary().FindAll())
        if (item->State() == lisInstalled)
            installed.append(item);
    AppendTiles(installed, TilePrefix);
    if (Count() == 0) {
        // The carriage returns of the text are line breaks; a label breaks lines at "\n".
        txtNoGames = new QLabel(QStringLiteral("У вас пока нет игр \r\rПерейдите в КАТАЛОГ, чтобы установить игры")
                                    .replace(u'\r', u'\n'),
                                widget());
        txtNoGames->setObjectName(QStringLiteral("txtNoGames"));
        txtNoGames->setAlignment(Qt::AlignCenter);
        txtNoGames->setWordWrap(true);
    }
    FrameResize();
}

TFrameApp* TFrameLibrary::AddAppFrame(TAppLibraryItem* Item) {
    // A game that already has a tile keeps it, so a repeated call adds nothing.
    if (TFrameApp* existing = FindAppFrame(Item->PublicKey))
        return existing;
    // The first added tile ends the empty state; txtNoGames is reset so that FrameResize goes back
    // to arranging tiles.
    if (txtNoGames) {
        delete txtNoGames;
        txtNoGames = nullptr;
    }
    AppendTiles({Item}, TilePrefix);
    FrameResize();
    return FindTile(Item->PublicKey);
}

TFrameApp* TFrameLibrary::FindAppFrame(const QString& PublicKey) {
    return FindTile(PublicKey);
}

void TFrameLibrary::OnMouseScroll(int WheelDelta, bool& Handled) { ScrollByWheel(this, WheelDelta, Handled); }

void TFrameLibrary::FrameResize() {
    if (txtNoGames) {
        widget()->resize(viewport()->size());
        txtNoGames->setGeometry(widget()->rect());
        return;
    }
    ArrangeTiles(this);
}

void TFrameLibrary::resizeEvent(QResizeEvent* event) {
    RunGuarded(this, [&] {
        TTileList::resizeEvent(event);
        FrameResize();
    });
}

void TFrameLibrary::wheelEvent(QWheelEvent* event) {
    RunGuarded(this, [&] {
        bool handled = false;
        OnMouseScroll(event->angleDelta().y(), handled);
        // Left unaccepted when the list did not scroll, so the wheel event goes on to the parent.
        event->setAccepted(handled);
    });
}
