#pragma once

#include "Forms/uTileList.h"

#include <memory>

class QLabel;
class QPushButton;
class TAppLibraryItem;
class TAppsLibrary;
class TFrameApp;

// The "КАТАЛОГ" page: the games the service offers, downloaded in the background when the page is
// made. A game that is in the local library is shown by its library item, so its buttons follow the
// local state.
class TFrameCatalog : public TTileList {
    Q_OBJECT
public:
    explicit TFrameCatalog(QWidget* AOwner);
    ~TFrameCatalog() override;

    // The tile of the game whose key equals PublicKey exactly (made when it has none), or null.
    TFrameApp* FindAppFrame(const QString& PublicKey);
    void OnMouseScroll(int WheelDelta, bool& Handled);
    void FrameResize();
    // True once the background load has ended, with or without a catalog.
    bool Loaded() const { return FLoaded; }

    // The catalog's games, owned by the frame; null until the download has been read.
    std::unique_ptr<TAppsLibrary> Apps;

    // Says that the catalog is on its way, while it is.
    QLabel* txtLoading = nullptr;
    // Shown when the catalog could not be had: what happened and "Повторить". Made at the first failure.
    QWidget* panelFailed = nullptr;
    QLabel* txtFailed = nullptr;
    QPushButton* bRetry = nullptr;

protected:
    TAppLibraryItem* ShownItem(TAppLibraryItem* Item, const QString& PublicKey) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // A page that could not get the catalog tries again each time it is shown.
    void showEvent(QShowEvent* event) override;

private:
    void LoadLibrary();
    // The catalog's games [First, Last) get their places in the list.
    void AddTiles(int First, int Last);
    void ShowFailed(bool Failed);

    bool FLoaded = false;
    bool FLoading = false;
    bool FFailed = false;
};

// Downloads the catalog into "catalog.json" in the metadata folder and reads its games. A 401 resets
// the token, shows the login window on the main thread and tries once more. Any other failure raises.
std::unique_ptr<TAppsLibrary> DownloadCatalog();
