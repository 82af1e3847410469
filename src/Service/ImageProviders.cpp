#include "Service/ImageProviders.h"

#include "Base/Cancellation.h"
#include "Base/Exceptions.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "Service/Net/FileDownloader.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImageReader>
#include <QtMath>

#include <future>
#include <optional>
#include <mutex>

namespace {

// The file-name rule for extensions, with this system's folder separator among the stops: an address
// without an extension in its last segment must not turn into sub-folders of the cache.
QString ExtractFileExt(const QString& FileName) {
    for (qsizetype i = FileName.size() - 1; i >= 0; --i) {
        const QChar c = FileName.at(i);
        if (c == u'.')
            return FileName.mid(i);
        if (c == u'/' || c == u'\\' || c == u':')
            break;
    }
    return QString();
}

void LoadPicture(QImage& Picture, const QString& FileName, const QSize& Fill = QSize()) {
    const QByteArray format = ExtractFileExt(FileName).mid(1).toLower().toLatin1();
    if (format.isEmpty() || !QImageReader::supportedImageFormats().contains(format))
        return;
    QImageReader reader(FileName, format);
    const QSize full = reader.size();
    if (Fill.isValid() && full.isValid() && !full.isEmpty()) {
        // A large picture shown on a small tile is decoded small: JPEG readers do it while decoding.
        const qreal scale = qMax(qreal(Fill.width()) / full.width(), qreal(Fill.height()) / full.height());
        if (scale < 0.75)
            reader.setScaledSize(QSize(qCeil(full.width() * scale), qCeil(full.height() * scale)));
    }
    if (!reader.read(&Picture))
        Picture = QImage();
}

std::mutex gProviderMutex;
std::shared_ptr<TImageProvider> gProvider;

} // namespace

struct TImageProvider::TDownload {
    std::shared_future<void> Done;
    int Waiters = 1;
};

TImageProvider::TImageProvider() = default;
TImageProvider::~TImageProvider() = default;

const QImage* TImageProvider::GetImage(const QString& Resource) {
    {
        std::lock_guard lock(FLock);
        if (const auto it = Images.find(Resource); it != Images.end())
            return it->second.get();
    }
    return AddFromFile(GetFile(Resource));
}

// One download per cache file at a time: a second caller waits for the first one's file (or its error)
// instead of writing the same file at once.
void TImageProvider::FetchToCache(const QString& Url, const QString& CacheFile) {
    std::shared_ptr<std::promise<void>> mine;
    std::shared_future<void> pending;
    {
        std::lock_guard lock(FLock);
        if (const auto it = FDownloads.constFind(CacheFile); it != FDownloads.constEnd()) {
            ++(*it)->Waiters;
            pending = (*it)->Done;
        } else if (!QFileInfo::exists(CacheFile)) {
            mine = std::make_shared<std::promise<void>>();
            auto download = std::make_shared<TDownload>();
            download->Done = pending = mine->get_future().share();
            FDownloads.insert(CacheFile, download);
        }
    }
    if (mine) {
        try {
            // Covers are fetched from the tiles' own threads, outside any stop: the launcher's closing
            // must still end a download that waits on a silent service.
            std::optional<TStopScope> closing;
            if (!ThreadStopToken().stop_possible())
                closing.emplace(ShutdownToken(), TStopError::Abort);
            TFileDownloader().DownloadFile(Url, CacheFile);
            mine->set_value();
        } catch (...) {
            mine->set_exception(std::current_exception());
        }
        {
            std::lock_guard lock(FLock);
            FDownloads.remove(CacheFile);
        }
        // The main thread may be among the waiters, asleep in its event loop: wake it.
        if (QCoreApplication::instance())
            QueueOnMainThread([] {});
    }
    // The download needs nothing from the waiting thread; the main thread still keeps its window
    // responsive while it waits for another thread's download.
    if (!mine && pending.valid() && QCoreApplication::instance() && IsMainThread())
        while (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (pending.valid())
        pending.get();
}

QString TImageProvider::GetFile(const QString& Resource) {
    if (QFileInfo(Resource).isFile())
        return Resource;
    const QString cacheFile = ImageCacheFileName(Resource);
    FetchToCache(Resource, cacheFile);
    return cacheFile;
}

const QImage* TImageProvider::AddFromFile(const QString& FileName) {
    auto picture = std::make_unique<QImage>();
    LoadPicture(*picture, FileName);
    std::lock_guard lock(FLock);
    auto& slot = Images[FileName];
    if (!slot)
        slot = std::move(picture);
    return slot.get();
}

int TImageProvider::DownloadWaiters(const QString& Resource) const {
    std::lock_guard lock(FLock);
    const auto download = FDownloads.value(ImageCacheFileName(Resource));
    return download ? download->Waiters : 0;
}

QString ImageCacheFileName(const QString& Url) {
    const QByteArray digest = QCryptographicHash::hash(Url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return ImageCachePath() + QString::fromLatin1(digest) + ExtractFileExt(Url);
}

namespace {

std::shared_ptr<TImageProvider> Provider() {
    std::shared_ptr<TImageProvider> provider;
    {
        std::lock_guard lock(gProviderMutex);
        provider = gProvider;
    }
    Assert(provider != nullptr, QStringLiteral("Image provider is not created"),
           QStringLiteral("Service\\Service.ImageProviders"));
    return provider;
}

} // namespace

const QImage* GetPicture(const QString& Resource) {
    if (Resource.isEmpty())
        return nullptr;
    return Provider()->GetImage(Resource);
}

QString GetPictureFile(const QString& Resource) {
    if (Resource.isEmpty())
        return QString();
    return Provider()->GetFile(Resource);
}

QImage ReadPictureFile(const QString& FileName, const QSize& Fill) {
    QImage picture;
    LoadPicture(picture, FileName, Fill);
    return picture;
}

void InitImageProvider() {
    std::lock_guard lock(gProviderMutex);
    gProvider = std::make_shared<TImageProvider>();
}

void DoneImageProvider() {
    std::lock_guard lock(gProviderMutex);
    gProvider.reset();
}
