#include "Service/Install/SyncAbstractManager.h"

#include "App/DataContracts.h"
#include "Service/Net/HttpExceptions.h"
#include "Base/MainThread.h"
#include "Service/AppsLibrary.h"
#include "Service/Converters/Json.h"
#include "Service/Install/DiskCheck.h"
#include "Service/Net/FileDownloader.h"
#include "Lib/Sha256.h"
#include "Service/Meta/Providers.h"
#include "Platform/FileAttributes.h"
#include "Platform/HttpClient.h"
#include "App/Settings.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <deque>

struct TSyncAbstractManager::TPendingProgress {
    std::atomic<std::int64_t> Delta{0};
    std::atomic<int> Total{0};
    std::atomic<bool> Queued{false};
    std::atomic<std::int64_t> LastPostNs{0};
};

namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Files from this size on run one at a time, beside the small ones: one large transfer fills the link,
// and a second only makes two writers take turns on the processor and the disk (measured: more processor
// time per GiB and a slower install).
constexpr qint64 LargeFileSize = 4 * 1024 * 1024;
constexpr int MaxLargeInFlight = 1;

// A progress bar needs no more than this; more often would only wake the main thread for nothing.
constexpr std::int64_t ProgressIntervalNs = 20'000'000;

} // namespace

namespace {

bool IsSeparator(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// A complete download gets the list's time stamp (when there is one), and programs and scripts get the
// execute bit so that they stay runnable. Done on the open file, before it takes its name.
void FinishDownloadedFile(QFile& File, const QDateTime& Modified) {
    // A file that cannot be stamped keeps its time; the next check simply downloads it again.
    if (Modified.isValid())
        SetFileModified(File, Modified);
    if (ReadExecutableKind(File) == TExecutableKind::Native)
        MakeExecutable(File);
}

} // namespace

QString SafeRelativeFileName(const QString& FileName) {
    const auto refuse = [&](const char* why) {
        throw EInOutError(QStringLiteral("Invalid file name \"%1\" in the file list: %2")
                              .arg(FileName, QString::fromLatin1(why)));
    };
    if (FileName.isEmpty())
        refuse("the name is empty");
    if (FileName.contains(QChar(0)))
        refuse("the name contains a null character");
    if (IsSeparator(FileName.front()))
        refuse("the name is absolute");
    if (FileName.size() >= 2 && FileName[1] == QLatin1Char(':') && FileName[0].isLetter())
        refuse("the name has a drive letter");
    if (IsSeparator(FileName.back()))
        refuse("the name is a folder");
    QString local = FileName;
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = local.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            refuse("the name leads out of the item's folder");
        if (part.isEmpty())
            refuse("the name has an empty part");
    }
    if (parts.back() == QLatin1String("."))
        refuse("the name is a folder");
    return local;
}

void CheckListedSize(const TJsonFileDescriptor& File) {
    if (File.FileSize < 0 || File.FileSize > MaxListedFileSize)
        throw EInOutError(QStringLiteral("В списке файлов у «%1» указан невозможный размер: %2 байт. Список "
                                         "файлов на сервере испорчен; сообщите об этом в поддержку.")
                              .arg(File.FileName, QString::number(File.FileSize)));
}

TSyncAbstractManager::TSyncAbstractManager(const QString& APublicKey, TMetaProvider& MetaProvider)
    : FPublicKey(APublicKey), FPending(std::make_shared<TPendingProgress>()) {
    const QString text = MetaProvider.GetMeta(APublicKey);
    // Files of a list cut short would make an install that succeeds with nothing on disk.
    CheckMetaDocument(text, APublicKey);
    Meta = std::make_unique<TMetaTranslator>(text);
}

TSyncAbstractManager::~TSyncAbstractManager() = default;

void TSyncAbstractManager::InstallWhenNotAvailable() {
    if (isAvailable())
        return;
    InstallDependencies();
    // An install task also mends what it finds damaged ("Проверить локальные файлы" comes this way).
    VerifyContent = true;
    std::shared_ptr<TSyncAbstractManager> self = shared_from_this();
    auto task = TInstallTask::Create(FPublicKey, Meta->GetName(), Meta->GetDescription(), InstallTaskType,
                                     [self] { self->SyncFiles(); });
    task->SetTargetCheck([self] { return self->CheckTarget(); });
    try {
        const TInstallTarget target = CheckTarget();
        task->SetDownloadSize(target.Bytes);
        task->SetKeptSize(target.Kept);
    } catch (const Exception&) {
        // A list that cannot be read, or a folder that cannot take the game, fails the task itself.
    }
    AddToInstallTasks(task);
}

TInstallTarget TSyncAbstractManager::CheckTarget() {
    TJsonObjectList<TJsonFileDescriptor> files = TJsonFilesListConverter::CreateListFromJson(Meta->Raw["files"]);
    if (files.empty())
        return {};
    QStringList localNames;
    for (const auto& file : files) {
        localNames.append(SafeRelativeFileName(file->FileName));
        CheckListedSize(*file);
    }
    return CheckTarget(GetPath(), files, localNames);
}

TInstallTarget TSyncAbstractManager::CheckTarget(const QString& Path, const TJsonObjectList<TJsonFileDescriptor>& Files,
                                                 const QStringList& LocalNames, std::vector<bool>* UpToDate) const {
    CheckTargetFolder(Path);
    CheckNamesFit(Path, LocalNames);
    TInstallTarget target{Path, 0};
    if (UpToDate)
        UpToDate->assign(Files.size(), false);
    for (size_t i = 0; i < Files.size(); ++i) {
        const QString localName = Path + LocalNames[qsizetype(i)];
        if (IsUpToDate(localName, *Files[i])) {
            if (UpToDate)
                (*UpToDate)[i] = true;
            continue;
        }
        // What an interrupted download kept is not fetched again.
        qint64 kept = QFileInfo(TFileDownloader::PartFileName(localName)).size();
        if (kept > Files[i]->FileSize)
            kept = 0;
        target.Bytes += Files[i]->FileSize - kept;
        target.Kept += kept;
    }
    return target;
}

void TSyncAbstractManager::SyncFiles() {
    TJsonObjectList<TJsonFileDescriptor> files = TJsonFilesListConverter::CreateListFromJson(Meta->Raw["files"]);

    // Every name is checked before anything is written, so a bad list changes nothing on disk.
    QStringList localNames;
    localNames.reserve(qsizetype(files.size()));
    for (const auto& file : files) {
        localNames.append(SafeRelativeFileName(file->FileName));
        CheckListedSize(*file);
    }

    FTotalDownloadSize = 0;
    for (const auto& file : files)
        FTotalDownloadSize += std::uint64_t(qMax<qint64>(0, file->FileSize));
    FCountedBytes = 0;
    FPostedK = 0;
    StartProgress();

    // Whatever progress is still gathered goes to the item at the end, also when the end is an error.
    struct TFlush {
        TSyncAbstractManager* Self;
        ~TFlush() { Self->FlushProgress(); }
    } flush{this};

    // What one file's download has come to: its tries and the bytes of it already counted.
    struct TFileRun {
        size_t Index = 0;
        QString Hash;
        int Checks = 0;  // downloads whose content did not match
        int Retries = 0; // broken transfers tried again
        std::int64_t Counted = 0;
        std::int64_t NotBeforeNs = 0;
    };
    std::vector<std::shared_ptr<TFileRun>> runs(files.size()); // by the file's index in the list
    std::deque<std::shared_ptr<TFileRun>> waiting; // tried again once their time comes
    // Large files already fill the link alone; more of them at once only add server threads and seeks
    // that compete with the transfers. Small files still run beside them.
    std::deque<std::shared_ptr<TFileRun>> deferredLarge;
    int largeInFlight = 0;
    const auto isLarge = [&](size_t Index) { return files[Index]->FileSize >= LargeFileSize; };
    size_t nextIndex = 0;
    // The folder is asked for once: for a game it is a look-up on the main thread.
    QString path;
    std::vector<bool> stampsMatch;
    if (!files.empty()) {
        ThrowIfThreadStopped(); // the task this runs in made its stop the thread's
        path = GetPath();
        // Nothing is written into a folder that is gone, read-only or too small for what is left to fetch.
        CheckDiskSpace({CheckTarget(path, files, localNames, &stampsMatch)});
    }
    std::uint64_t doneBytes = 0; // of files that are in place

    const auto makeItem = [&](const std::shared_ptr<TFileRun>& Run, TDownloadQueue::TItem& Item) {
        const TJsonFileDescriptor& file = *files[Run->Index];
        // A file whose content turns out wrong is fetched once more, from the next source when there is one.
        const QStringList addresses =
            file.Sources.isEmpty() ? QStringList{BaseUrl + FileNameToUrlPath(file.FileName)} : file.Sources;
        auto downloader = std::make_shared<TFileDownloader>();
        // Another host: the service's headers are not its business.
        downloader->ExternalRequest = !file.Sources.isEmpty();
        // The list says how large the file is; a longer answer is not this file and must not fill the disk.
        downloader->MaxSize = file.FileSize;
        downloader->HashContent = !Run->Hash.isEmpty();
        TFileRun* run = Run.get();
        downloader->OnReceiveDataEvent = [this, run](const void*, qint64, qint64 ReadCount, bool&) {
            ThrowIfThreadStopped();
            if (ReadCount > run->Counted) {
                CountDownloaded(ReadCount - run->Counted);
                run->Counted = ReadCount;
            }
        };
        const QString relative = localNames[qsizetype(Run->Index)];
        const QString hash = Run->Hash;
        const QDateTime modified = file.Modified;
        TFileDownloader* d = downloader.get();
        downloader->OnFileComplete = [d, relative, hash, modified](QFile& Done) {
            // Checked before it takes its name: a bad download never replaces anything.
            if (!hash.isEmpty() && d->ContentSha256 != hash)
                throw EFileCheckException(
                    QStringLiteral("Файл «%1» скачан с ошибкой: его содержимое не совпадает с опубликованным. "
                                   "Попробуйте установить ещё раз позже.")
                        .arg(relative));
            FinishDownloadedFile(Done, modified);
        };
        // Bytes kept from an interrupted download are used only for this very version of the file.
        const QString identity =
            QStringLiteral("%1|%2|%3").arg(file.FileSize).arg(file.Modified.toMSecsSinceEpoch()).arg(Run->Hash);
        Item = {downloader, addresses[Run->Checks % addresses.size()], path + relative, identity, int(Run->Index)};
        if (isLarge(Run->Index))
            ++largeInFlight;
    };

    const int parallel = MaxParallel > 0 ? MaxParallel : Core::ParallelDownloads.load();
    TDownloadQueue queue(qBound(1, parallel, 32));
    queue.Run(
        [&](TDownloadQueue::TItem& Item, qint64& WakeInMs) {
            const std::int64_t now = NowNs();
            for (auto it = waiting.begin(); it != waiting.end(); ++it)
                if ((*it)->NotBeforeNs <= now) {
                    const std::shared_ptr<TFileRun> run = *it;
                    waiting.erase(it);
                    makeItem(run, Item);
                    return true;
                }
            if (!deferredLarge.empty() && largeInFlight < MaxLargeInFlight) {
                const std::shared_ptr<TFileRun> run = deferredLarge.front();
                deferredLarge.pop_front();
                makeItem(run, Item);
                return true;
            }
            while (nextIndex < files.size()) {
                const size_t i = nextIndex++;
                ThrowIfThreadStopped(); // the task this runs in made its stop the thread's
                const QString localName = path + localNames[qsizetype(i)];
                const QString hash = NormalizedSha256(files[i]->Hash);
                bool upToDate = stampsMatch[i];
                if (upToDate && VerifyContent) {
                    if (!hash.isEmpty()) {
                        upToDate = ContentMatches(localName, hash);
                        // The check counted the file once; its download counts it again.
                        if (!upToDate)
                            FTotalDownloadSize += std::uint64_t(qMax<qint64>(0, files[i]->FileSize));
                    } else {
                        FPrevDownloadReadCount = 0;
                        DownloadProgress(files[i]->FileSize); // checked by size and time alone
                    }
                }
                if (upToDate) {
                    doneBytes += std::uint64_t(qMax<qint64>(0, files[i]->FileSize));
                    continue;
                }
                auto run = std::make_shared<TFileRun>();
                run->Index = i;
                run->Hash = hash;
                runs[i] = run;
                if (isLarge(i) && largeInFlight >= MaxLargeInFlight) {
                    deferredLarge.push_back(run);
                    continue;
                }
                makeItem(run, Item);
                return true;
            }
            if (!waiting.empty()) {
                std::int64_t soonest = waiting.front()->NotBeforeNs;
                for (const auto& run : waiting)
                    soonest = qMin(soonest, run->NotBeforeNs);
                WakeInMs = qMax<qint64>(1, (soonest - now + 999'999) / 1'000'000);
            }
            return false;
        },
        [&](const TDownloadQueue::TItem& Item, std::exception_ptr Error) {
            const std::shared_ptr<TFileRun> run = runs[size_t(Item.Tag)];
            const TJsonFileDescriptor& file = *files[size_t(Item.Tag)];
            const QString relative = localNames[qsizetype(Item.Tag)];
            if (isLarge(size_t(Item.Tag)))
                --largeInFlight;
            if (!Error) {
                // The transfer's last bytes may arrive after its last progress call; count them now.
                if (file.FileSize > run->Counted)
                    CountDownloaded(file.FileSize - run->Counted);
                run->Counted = file.FileSize;
                doneBytes += std::uint64_t(qMax<qint64>(0, file.FileSize));
                return;
            }
            try {
                std::rethrow_exception(Error);
            } catch (const EFileCheckException&) {
                if (run->Checks > 0)
                    throw;
                ++run->Checks;
                // Its bytes come once more.
                FTotalDownloadSize += std::uint64_t(qMax<qint64>(0, file.FileSize));
                run->Counted = 0;
                run->NotBeforeNs = 0;
                waiting.push_back(run);
            } catch (const ENetHTTPClientException& e) {
                if (!e.Transient() || run->Retries >= MaxRetries)
                    throw ENetHTTPClientException(
                        QStringLiteral("Не удалось загрузить файл «%1». %2").arg(relative, e.Message()), e.Kind,
                        e.Technical);
                // A growing pause: a service that is struggling gets time to recover.
                run->NotBeforeNs = NowNs() + (RetryPauseMs << run->Retries) * 1'000'000;
                ++run->Retries;
                waiting.push_back(run);
            } catch (const EDiskFull& e) {
                // What the whole install still needs, not only this file.
                const std::int64_t left = std::int64_t(FTotalDownloadSize) - std::int64_t(doneBytes);
                throw EDiskFull(qMax<std::int64_t>(left, e.Needed), e.Free, path, e.SystemText);
            }
        });
}

bool TSyncAbstractManager::IsUpToDate(const QString& LocalName, const TJsonFileDescriptor& File) const {
    TFileStamp stamp;
    if (!ReadFileStamp(LocalName, stamp) || stamp.Size != File.FileSize)
        return false;
    return File.Modified.isValid() && stamp.ModifiedMs == File.Modified.toMSecsSinceEpoch();
}

bool TSyncAbstractManager::ContentMatches(const QString& LocalName, const QString& Hash) {
    FPrevDownloadReadCount = 0;
    try {
        return Sha256OfFile(LocalName, [this](qint64 Done) { DownloadProgress(Done); }) == Hash;
    } catch (const EInOutError&) {
        return false; // unreadable: fetched again
    }
}

void TSyncAbstractManager::CountDownloaded(std::int64_t Bytes) {
    FCountedBytes += Bytes;
    const std::int64_t k = FCountedBytes / 1000;
    if (k > FPostedK) {
        PostProgress(int(FTotalDownloadSize / 1000), int(k - FPostedK));
        FPostedK = k;
    }
}

void TSyncAbstractManager::DownloadProgress(std::int64_t ReadCount) {
    ThrowIfThreadStopped();
    std::int64_t delta = (ReadCount - FPrevDownloadReadCount) / 1000;
    FPrevDownloadReadCount = ReadCount;
    if (delta < 0)
        delta = 0;
    if (delta != 0)
        PostProgress(int(FTotalDownloadSize / 1000), int(delta));
}

void TSyncAbstractManager::StartProgress() {
    // Queued like the reports that follow, so it reaches the item before them.
    std::shared_ptr<TSyncAbstractManager> self = weak_from_this().lock();
    if (!self)
        return;
    const int total = int(FTotalDownloadSize / 1000);
    QueueOnMainThread([self, total] {
        if (TGenericLibraryItem* item = self->GetItem())
            item->ResetDownloadProgress(total);
    });
}

void TSyncAbstractManager::FlushProgress() {
    PostProgress(int(FTotalDownloadSize / 1000), 0, true);
}

void TSyncAbstractManager::PostProgress(int Total, int Delta, bool Flush) {
    // The worker never waits for the main thread here: progress gathers in FPending and one queued call
    // at a time, at most one per interval, hands whatever has gathered to the item there.
    FPending->Delta.fetch_add(Delta);
    FPending->Total.store(Total);
    const std::int64_t now = NowNs();
    if (!Flush && now - FPending->LastPostNs.load() < ProgressIntervalNs)
        return;
    if (Flush && FPending->Delta.load() == 0)
        return;
    if (FPending->Queued.exchange(true))
        return;
    FPending->LastPostNs.store(now);
    std::shared_ptr<TSyncAbstractManager> self = weak_from_this().lock();
    if (!self) { // not a shared manager: nobody could look the item up later
        FPending->Queued.store(false);
        return;
    }
    std::shared_ptr<TPendingProgress> pending = FPending;
    QueueOnMainThread([self, pending] {
        pending->Queued.store(false);
        const std::int64_t delta = pending->Delta.exchange(0);
        if (delta == 0)
            return;
        if (TGenericLibraryItem* item = self->GetItem())
            item->UpdateDownloadProgress(pending->Total.load(), int(delta));
    });
}
