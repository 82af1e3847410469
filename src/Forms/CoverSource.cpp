#include "Forms/CoverSource.h"

#include "Base/MainThread.h"
#include "Forms/uFrameApp.h"
#include "Service/AppsLibrary.h"
#include "Service/ImageProviders.h"

#include <QCoreApplication>
#include <QImage>
#include <QThreadPool>

namespace {

// Covers fetched and prepared at once: enough to keep up with scrolling, few enough that the ones
// ranked first come first.
constexpr int MaxCoverJobs = 3;

} // namespace

QImage LoadTileCover(const QString& Resource, const QSize& Size, qreal DevicePixelRatio) {
    const QString file = GetPictureFile(Resource);
    if (file.isEmpty())
        return {};
    const QImage picture = ReadPictureFile(file, (QSizeF(Size) * DevicePixelRatio).toSize());
    return PrepareCover(picture, Size, DevicePixelRatio);
}

TCoverSource::TCoverSource(QObject* Parent) : QObject(Parent) {}

TCoverSource& TCoverSource::Shared() {
    // Goes with the application, like the tiles that use it.
    static QPointer<TCoverSource> shared;
    if (!shared)
        shared = new TCoverSource(QCoreApplication::instance());
    return *shared;
}

void TCoverSource::Request(TFrameApp* Tile) {
    if (!FWanted.contains(Tile))
        FWanted.append(Tile);
    Pump();
}

void TCoverSource::Cancel(TFrameApp* Tile) { FWanted.removeAll(Tile); }

// A cover is handed to its tile before the next one starts, so pictures never pile up faster than they
// are shown.
void TCoverSource::Pump() {
    while (FJobs < MaxCoverJobs && !FWanted.isEmpty()) {
        int best = -1;
        int bestRank = 0;
        for (int i = 0; i < FWanted.size(); ++i) {
            TFrameApp* tile = FWanted[i];
            if (!tile || !tile->HasFace()) {
                FWanted.removeAt(i--);
                continue;
            }
            const int rank = FRank ? FRank(tile) : 0;
            if (best < 0 || rank < bestRank) {
                best = i;
                bestRank = rank;
            }
        }
        if (best < 0)
            return;
        const QPointer<TFrameApp> tile = FWanted.takeAt(best);
        const QString key = tile->GetAppPublicKey();
        const QString resource = tile->AppLibItem() ? tile->AppLibItem()->GetCoverResource() : QString();
        const QSize size = tile->imgCover->size();
        const qreal ratio = tile->devicePixelRatioF();
        const QPointer<TCoverSource> self(this);
        ++FJobs;
        TileWorkPool().start([self, tile, key, resource, size, ratio] {
            QImage prepared;
            try {
                prepared = LoadTileCover(resource, size, ratio);
            } catch (...) {
                // No cover: the title stands in for it.
            }
            QueueOnMainThread([self, tile, key, prepared] {
                // A list may have taken the tile for another game meanwhile.
                if (tile && tile->GetAppPublicKey() == key)
                    tile->SetCover(prepared);
                if (self) {
                    --self->FJobs;
                    self->Pump();
                }
            });
        });
    }
}
