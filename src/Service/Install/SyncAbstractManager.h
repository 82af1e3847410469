#pragma once

// Brings an item's local folder in line with the file list of its metadata: every listed file that is
// missing or differs (size or last-write time) is downloaded. Games and components differ only in where
// their folder is, which library item shows the progress and what must be installed with them.

#include "Base/Exceptions.h"
#include "Lib/Json.h"
#include "Service/Install/Tasks.h"
#include "Service/Meta/Translator.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TGenericLibraryItem;
class TMetaProvider;
struct TJsonFileDescriptor;

// A downloaded file whose content is not the one its list entry names (by its SHA-256).
TARVENOX_EXCEPTION(EFileCheckException, Exception)

// Managers are shared objects (std::make_shared): the tasks they create hold them while the work runs.
class TSyncAbstractManager : public std::enable_shared_from_this<TSyncAbstractManager> {
public:
    // Reads the metadata through MetaProvider (not kept); its errors reach the caller.
    TSyncAbstractManager(const QString& APublicKey, TMetaProvider& MetaProvider);
    virtual ~TSyncAbstractManager();
    TSyncAbstractManager(const TSyncAbstractManager&) = delete;
    TSyncAbstractManager& operator=(const TSyncAbstractManager&) = delete;

    // True when the item is installed already, so nothing has to be done.
    virtual bool isAvailable() = 0;
    // Creates the tasks of what must be installed with the item, before the item's own task.
    virtual void InstallDependencies() = 0;
    // The item's local folder, ending with "/".
    virtual QString GetPath() = 0;
    // The library item that receives the download progress, or null. Called on the main thread only:
    // progress is handed there, so a worker never holds an item the main thread may drop.
    virtual TGenericLibraryItem* GetItem() = 0;

    // Runs on the calling (worker) thread; returns when every listed file is up to date, or raises. A
    // list entry whose name would leave the item's folder fails it before anything is written. Inside a
    // task, cancelling the task ends it with EOperationCancelled.
    void SyncFiles();
    // Unless the item is available: the tasks of its dependencies, then its own task, appended to
    // InstallTasks. The task carries what CheckTarget counts as its download size.
    void InstallWhenNotAvailable();
    // Checks the item's folder and the names of its list against the file system (the errors of
    // Service/Install/DiskCheck.h) and tells how many bytes are still to download, parts already on disk
    // deducted (and counted in Kept). Writes nothing.
    TInstallTarget CheckTarget();

    const QString& PublicKey() const { return FPublicKey; }

    std::unique_ptr<TMetaTranslator> Meta;
    QString BaseUrl; // ends with "/"; file names are appended when a file has no download sources
    TInstallTaskType InstallTaskType = ttApp;
    // Files that pass the size and time test are also read and compared with their list hash, where the
    // list gives one (install tasks do so: that is how a damaged game is found and mended).
    bool VerifyContent = false;

    // The bytes of all listed files, the up-to-date ones included (valid during SyncFiles).
    std::uint64_t TotalDownloadSize() const { return FTotalDownloadSize; }

    // Files downloaded at once; 0: the setting (Core::ParallelDownloads).
    int MaxParallel = 0;
    // A transfer that breaks or times out is tried again this many times, after a pause that starts at
    // RetryPauseMs and doubles, going on from its part, before the synchronisation fails.
    int MaxRetries = 3;
    qint64 RetryPauseMs = 1000;

protected:
    // Progress of the current file: R bytes read so far. Cancellation point.
    void DownloadProgress(std::int64_t ReadCount);
    // Hands progress still gathered to the item (SyncFiles does so when it ends).
    void FlushProgress();

private:
    // With UpToDate, also which files are up to date by their stamps, so that nobody asks the disk twice.
    TInstallTarget CheckTarget(const QString& Path, const TJsonObjectList<TJsonFileDescriptor>& Files,
                               const QStringList& LocalNames, std::vector<bool>* UpToDate = nullptr) const;
    bool IsUpToDate(const QString& LocalName, const TJsonFileDescriptor& File) const;
    // Bytes of the download that arrived since the last call: counted exactly, handed on in thousands.
    void CountDownloaded(std::int64_t Bytes);
    bool ContentMatches(const QString& LocalName, const QString& Hash);
    void PostProgress(int Total, int Delta, bool Flush = false);
    // Each synchronisation shows its item's progress from 0.
    void StartProgress();

    QString FPublicKey;
    std::uint64_t FTotalDownloadSize = 0;
    std::int64_t FPrevDownloadReadCount = 0;
    std::int64_t FCountedBytes = 0; // downloaded by this synchronisation
    std::int64_t FPostedK = 0;      // of them, handed on in thousands
    // Progress waiting for the main thread; one delivery at a time carries whatever has gathered.
    struct TPendingProgress;
    std::shared_ptr<TPendingProgress> FPending;
};

// A list name ("a\b.dat") as a path below the item's folder ("a/b.dat"). Raises EInOutError when the
// name is empty, absolute, carries a drive letter, names a folder or climbs out with "..".
QString SafeRelativeFileName(const QString& FileName);

// Listed sizes above this (1 TiB) are taken for a broken list, like negative ones.
constexpr qint64 MaxListedFileSize = qint64(1) << 40;
// Raises EInOutError (Russian) when the entry's size is negative or above MaxListedFileSize.
void CheckListedSize(const TJsonFileDescriptor& File);
