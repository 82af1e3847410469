#pragma once

#include "Platform/HttpClient.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QFile;
class QIODevice;

// Fetches one resource by GET into a stream, a text or a file. Statuses other than 200 raise
// EDownloadException; transport errors and errors raised by OnReceiveDataEvent pass through unchanged.
class TFileDownloader {
public:
    // Not the service's address: none of the launcher's headers are sent.
    bool ExternalRequest = false;
    TReceiveDataEvent OnReceiveDataEvent;
    // Downloads of a size that matters (programs, installers) keep to the user's speed limit, as a
    // game's files do; documents and pictures do not wait for it.
    bool SpeedLimited = false;

    void EnableJsonApiGet() { RequestJsonApi = true; }

    // The most bytes the answer may have; -1: no bound (Get as text then takes DocumentSizeCap). A
    // longer answer, by its announced length or by what arrives, fails with EResponseTooLarge before
    // more is written, and leaves nothing under the target's name.
    qint64 MaxSize = -1;

    // Writes the body into ResponseStream from its current position, whatever the status.
    void Get(const QString& Url, QIODevice* ResponseStream);
    // The body as text (see StreamToText).
    QString Get(const QString& Url);
    // Streams the body to FullFileName, creating missing folders. The body goes to a file beside the
    // target, which replaces it when complete. On any failure no file is left at FullFileName, also when
    // one was there before, unless KeepOldFileOnFailure is set: then an older copy stays untouched.
    void DownloadFile(const QString& Url, const QString& FullFileName);

    bool KeepOldFileOnFailure = false;
    // When no file is at FullFileName yet, the body is written there directly (a failure still removes
    // it). For callers that can tell a complete file from a broken one by other means.
    bool InPlaceWhenMissing = false;
    // Called with the complete file, flushed and still open for reading and writing, before it takes its
    // name; an exception fails the download.
    std::function<void(QFile& File)> OnFileComplete;

    // Like DownloadFile, but an interrupted transfer can be taken up again: the body goes to
    // PartFileName(FullFileName), which keeps what arrived when the transfer fails or is cancelled, and
    // the next call asks only for the rest (a Range request guarded by If-Range with the validator of the
    // answer the bytes came from). Identity names the version of the file that is wanted (the list's
    // size, time and hash): bytes kept for another version, or from another address, are not used. A
    // server that answers with the whole file starts the part anew. When OnFileComplete raises, the part
    // is discarded; otherwise it replaces FullFileName.
    void DownloadResuming(const QString& Url, const QString& FullFileName, const QString& Identity);
    // Where DownloadResuming keeps the bytes of FullFileName: beside it, under a name no list entry
    // would give and that fits the file system's 255 bytes.
    static QString PartFileName(const QString& FullFileName);
    // Removes a kept part of FullFileName and what DownloadResuming noted about it.
    static void DiscardPart(const QString& FullFileName);

    // DownloadResuming computes the SHA-256 of the file while its bytes arrive (over a resumed part's
    // kept bytes once, then the rest) and leaves it in ContentSha256 (lower-case hex) for OnFileComplete,
    // so the finished file is never read again. A part that already holds MaxSize bytes of the wanted
    // version is checked this way and takes its name without a request.
    bool HashContent = false;
    QString ContentSha256;

private:
    bool RequestJsonApi = false;
    void GetBounded(const QString& Url, QIODevice* ResponseStream, qint64 Limit);
};

// Resumable downloads (TFileDownloader::DownloadResuming) side by side, over the connections of one
// transfer group: at most MaxParallel at once.
class TDownloadQueue {
public:
    struct TItem {
        std::shared_ptr<TFileDownloader> Downloader; // its options, progress and OnFileComplete
        QString Url, FullFileName, Identity;
        int Tag = 0; // the caller's
    };
    explicit TDownloadQueue(int MaxParallel);
    ~TDownloadQueue();

    // Next fills Item and returns true, or returns false when there is none now: WakeInMs > 0 asks to be
    // asked again after that long, otherwise the run ends once the running downloads are over. Done
    // tells that one ended, Error null when the file took its name. An exception thrown by Done stops
    // every other download (their parts stay for the next try; each is told) and reaches the caller,
    // as does a stop of the thread's work.
    using TNext = std::function<bool(TItem& Item, qint64& WakeInMs)>;
    using TDone = std::function<void(const TItem& Item, std::exception_ptr Error)>;
    void Run(const TNext& Next, const TDone& Done);

private:
    THttpTransferGroup FGroup;
};

// Caps of the documents the launcher fetches, far above any real one: a hostile or broken service
// cannot make the launcher hold or cache more.
constexpr qint64 DocumentSizeCap = 8 * 1024 * 1024; // metadata, profiles, versions, pages
constexpr qint64 CatalogSizeCap = 64 * 1024 * 1024;

// FullFileName with Suffix added to its last part, so that the name still fits the file system's
// 255-byte limit: a name too long for it is shortened and made unique again by a digest of the whole.
QString SiblingFileName(const QString& FullFileName, const QString& Suffix);

// A file list name as a URL path: "\" becomes "/", "#" becomes "%23"; nothing else is escaped.
QString FileNameToUrlPath(const QString& FileName);

// Text of a response body, read from the stream's start: a UTF-8 or UTF-16 byte-order mark selects
// that encoding, otherwise UTF-8; every line, the last one included, ends with CR LF.
QString StreamToText(QIODevice& Stream);

// Lines split at CR, LF or CR LF and joined with CR LF after every line; empty text stays empty.
QString JoinLinesCrLf(const QString& Text);
