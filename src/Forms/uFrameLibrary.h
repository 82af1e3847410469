#pragma once

#include "Forms/uTileList.h"

class QLabel;
class TAppLibraryItem;
class TFrameApp;

// The "МОИ ИГРЫ" page: one tile per installed game of the library, listed once at creation.
class TFrameLibrary : public TTileList {
    Q_OBJECT
public:
    explicit TFrameLibrary(QWidget* AOwner);

    // The tile of the first game whose key equals PublicKey exactly (made when it has none), or null.
    TFrameApp* FindAppFrame(const QString& PublicKey);
    // Adds a tile for a game installed while the launcher runs, unless it has one.
    TFrameApp* AddAppFrame(TAppLibraryItem* Item);
    // A wheel step from the main window; Handled becomes true when the list scrolled.
    void OnMouseScroll(int WheelDelta, bool& Handled);
    void FrameResize();

    // Made only when the library has no installed game.
    QLabel* txtNoGames = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void LoadTiles();
};
