#include "Service/Net/FileDownloader.h"

#include "Service/Net/HttpExceptions.h"
#include "App/Paths.h"
#include "Service/Net/ServiceAnswered.h"
#include "Service/Net/HttpHeadersProvider.h"
#include "Base/Cancellation.h"
#include "Lib/Sha256.h"
#include "Platform/DiskSpace.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <deque>
#include <filesystem>
#include <system_error>

namespace {

const QString UnitName = QStringLiteral("Service\\Service.FileDownloader");

constexpr qsizetype NameMax = 255; // bytes of one part of a path
const QString ResumeSuffix = QStringLiteral(".tvx-part");
constexpr qint64 MinResumableSize = 256 * 1024;
const QString ResumeNoteSuffix = QStringLiteral(".tvx-note");

QString ResumeNoteName(const QString& FullFileName) {
    return SiblingFileName(FullFileName, ResumeNoteSuffix);
}

// What DownloadResuming knows about a kept part: the version, the address and the answer's validator.
struct TResumeNote {
    QString Identity, Url, Validator;
};

TResumeNote ReadResumeNote(const QString& FullFileName) {
    QFile f(ResumeNoteName(FullFileName));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(f.read(64 * 1024)).split(QLatin1Char('\n'));
    if (lines.size() < 3)
        return {};
    return {lines[0], lines[1], lines[2]};
}

void WriteResumeNote(const QString& FullFileName, const TResumeNote& Note) {
    QFile f(ResumeNoteName(FullFileName));
    // Without a note the part is simply not resumed; that costs time, not correctness.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write((Note.Identity + QLatin1Char('\n') + Note.Url + QLatin1Char('\n') + Note.Validator +
                 QLatin1Char('\n'))
                    .toUtf8());
}

QString HeaderValue(const TNetHeaders& Headers, const QString& Name) {
    for (const auto& h : Headers)
        if (h.Name.compare(Name, Qt::CaseInsensitive) == 0)
            return h.Value;
    return {};
}

// A strong validator of the answer, for If-Range: a weak entity tag may not be used there.
QString ValidatorOf(const TNetHeaders& Headers) {
    const QString etag = HeaderValue(Headers, QStringLiteral("ETag"));
    if (!etag.isEmpty() && !etag.startsWith(QStringLiteral("W/")))
        return etag;
    return HeaderValue(Headers, QStringLiteral("Last-Modified"));
}

// The first byte of a "Content-Range: bytes 100-199/200" answer, or -1.
qint64 RangeStart(const TNetHeaders& Headers) {
    const QString range = HeaderValue(Headers, QStringLiteral("Content-Range")).trimmed();
    if (!range.startsWith(QStringLiteral("bytes ")))
        return -1;
    bool ok = false;
    const qint64 start = range.mid(6).section(QLatin1Char('-'), 0, 0).trimmed().toLongLong(&ok);
    return ok ? start : -1;
}

// A complete download replaces the target in one step.
void TakeName(const QString& PartName, const QString& FullFileName) {
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(PartName).toStdString(), QFile::encodeName(FullFileName).toStdString(),
                            error);
    if (error)
        throw EInOutError(QStringLiteral("Cannot create file \"%1\". %2")
                              .arg(FullFileName, QString::fromStdString(error.message())));
}

// Opens a new "<name>.part-XXXXXX" beside the target with the usual permissions of a new file.
void OpenPartFile(QFile& part, const QString& fullFileName) {
    for (int attempt = 0;; ++attempt) {
        part.setFileName(SiblingFileName(
            fullFileName, QStringLiteral(".part-") + QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(
                                                                                    0x1000000),
                                                                                6, 16, QLatin1Char('0'))));
        if (part.open(QIODevice::ReadWrite | QIODevice::NewOnly))
            return;
        if (attempt >= 20 || !QFile::exists(part.fileName())) { // a clash of names is retried
            const QString reason = part.errorString();
            part.setFileName(QString());
            throw EInOutError(QStringLiteral("Cannot create file \"%1\". %2").arg(fullFileName, reason));
        }
    }
}

// Passes writes on while Inner stays within Limit bytes (its position, or the bytes written when it has
// none); a write past it fails and is noted, so that the transfer ends before the bytes land.
class TBoundedSink : public QIODevice {
public:
    TBoundedSink(QIODevice& Inner, qint64 Limit) : FInner(Inner), FLimit(Limit) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool Exceeded = false;
    int Status = 0; // of the answer, once known: an error status stays the error that counts

    // Runs a transfer into this sink; a write past the bound surfaces as EResponseTooLarge.
    template <class F> void Run(const QString& Url, qint64 MaxSize, F&& Transfer) {
        try {
            Transfer();
        } catch (const EInOutError&) {
            if (!Exceeded)
                throw;
            if (Status != 0 && Status != 200 && Status != 206)
                throw EDownloadException(Status, Url);
            throw EResponseTooLarge(Url, MaxSize);
        }
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* Data, qint64 Length) override {
        const qint64 at = FInner.isSequential() ? FWritten : FInner.pos();
        if (at + Length > FLimit) {
            Exceeded = true;
            setErrorString(QStringLiteral("The answer is longer than allowed"));
            return -1;
        }
        const qint64 n = FInner.write(Data, Length);
        if (n < 0)
            setErrorString(FInner.errorString());
        else
            FWritten += n;
        return n;
    }

private:
    QIODevice& FInner;
    qint64 FLimit;
    qint64 FWritten = 0;
};

qint64 AnnouncedLength(const TNetHeaders& Headers) {
    bool known = false;
    const qint64 length = HeaderValue(Headers, QStringLiteral("Content-Length")).toLongLong(&known);
    return known ? length : -1;
}

} // namespace

void TFileDownloader::Get(const QString& Url, QIODevice* ResponseStream) {
    GetBounded(Url, ResponseStream, MaxSize);
}

void TFileDownloader::GetBounded(const QString& Url, QIODevice* ResponseStream, qint64 Limit) {
    Assert(ResponseStream != nullptr, QStringLiteral("Get needs a response stream"), UnitName);
    TNetHeaders headers;
    if (!ExternalRequest)
        headers = RequestJsonApi ? GetJsonApiHeaders() : GetHttpHeaders(QString());
    THttpClient client;
    client.SpeedLimited = SpeedLimited;
    int status = 0;
    const auto get = [&] {
        if (Limit < 0) {
            status = client.Get(Url, *ResponseStream, headers, OnReceiveDataEvent);
            return;
        }
        TBoundedSink sink(*ResponseStream, ResponseStream->isSequential() ? Limit : ResponseStream->pos() + Limit);
        const TResponseStartEvent onStart = [&](int Status, const TNetHeaders& Answer) {
            sink.Status = Status;
            if (Status == 200 && AnnouncedLength(Answer) > Limit)
                throw EResponseTooLarge(Url, Limit);
        };
        sink.Run(Url, Limit, [&] { status = client.Get(Url, sink, headers, OnReceiveDataEvent, onStart); });
    };
    // A connection dropped before any answer (a reset, an empty reply) is asked once more at once: a GET
    // can be repeated, and a server or proxy that dropped one connection usually serves the next.
    const qint64 start = ResponseStream->isSequential() ? -1 : ResponseStream->pos();
    try {
        get();
    } catch (const ENetHTTPClientException& e) {
        if (e.Kind != TNetErrorKind::ConnectionBroken || start < 0 || ResponseStream->pos() != start)
            throw;
        ThrowIfThreadStopped();
        get();
    }
    if (status != 200)
        throw EDownloadException(status, Url);
    if (!ExternalRequest)
        NotifyServiceAnswered();
}

QString TFileDownloader::Get(const QString& Url) {
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    GetBounded(Url, &buffer, MaxSize >= 0 ? MaxSize : DocumentSizeCap);
    return StreamToText(buffer);
}

void TFileDownloader::DownloadFile(const QString& Url, const QString& FullFileName) {
    // A name that is a folder could never be written; fail before anything is sent.
    if (FullFileName.isEmpty() || FullFileName.endsWith(QLatin1Char('/')) || QFileInfo(FullFileName).isDir())
        throw EInOutError(QStringLiteral("Cannot create file \"%1\". Is a directory").arg(FullFileName));

    // The body goes to a file beside the target and replaces it only when complete, so that a crash
    // never leaves a truncated file under the real name and two downloads of one file cannot mix.
    QFile part;
    bool inPlace = false;
    try {
        const QString dir = ExtractDirPart(FullFileName);
        if (!dir.isEmpty())
            QDir().mkpath(dir);
        if (InPlaceWhenMissing) {
            part.setFileName(FullFileName);
            inPlace = part.open(QIODevice::ReadWrite | QIODevice::NewOnly);
            if (!inPlace)
                part.setFileName(QString());
        }
        if (!inPlace)
            OpenPartFile(part, FullFileName);
        Get(Url, &part);
        if (!part.flush())
            throw EInOutError(
                QStringLiteral("Unable to write \"%1\". %2").arg(FullFileName, part.errorString()));
        if (OnFileComplete)
            OnFileComplete(part);
        part.close();
        if (!inPlace)
            TakeName(part.fileName(), FullFileName);
    } catch (...) {
        if (part.isOpen())
            part.close();
        if (!part.fileName().isEmpty())
            QFile::remove(part.fileName());
        // Callers rely on a failed download leaving nothing under the name, not even an older copy.
        if (!KeepOldFileOnFailure && !inPlace)
            QFile::remove(FullFileName);
        throw;
    }
}

QString SiblingFileName(const QString& FullFileName, const QString& Suffix) {
    const qsizetype slash = FullFileName.lastIndexOf(QLatin1Char('/'));
    const QString dir = FullFileName.left(slash + 1);
    QString name = FullFileName.mid(slash + 1);
    const qsizetype suffixBytes = QFile::encodeName(Suffix).size();
    if (QFile::encodeName(name).size() + suffixBytes <= NameMax)
        return FullFileName + Suffix;
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Sha256).toHex().left(16));
    const qsizetype keep = NameMax - suffixBytes - 1 - digest.size();
    while (!name.isEmpty() && QFile::encodeName(name).size() > keep) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1); // never half a character
    }
    return dir + name + QLatin1Char('~') + digest + Suffix;
}

QString TFileDownloader::PartFileName(const QString& FullFileName) {
    return SiblingFileName(FullFileName, ResumeSuffix);
}

void TFileDownloader::DiscardPart(const QString& FullFileName) {
    QFile::remove(PartFileName(FullFileName));
    QFile::remove(ResumeNoteName(FullFileName));
}

namespace {

// The part file of a resumable download: writes stay within the listed size, feed the running hash, and
// a write the disk refuses for want of room is told apart from other write errors.
class TPartSink : public QIODevice {
public:
    TPartSink(QFile& Part, qint64 Limit, TSha256* Hash) : FPart(Part), FLimit(Limit), FHash(Hash) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool Exceeded = false;
    bool DiskFull = false;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* Data, qint64 Length) override {
        const qint64 at = FPart.pos();
        if (FLimit >= 0 && at + Length > FLimit) {
            Exceeded = true;
            setErrorString(QStringLiteral("The answer is longer than allowed"));
            return -1;
        }
        const qint64 n = FPart.write(Data, Length);
        if (n != Length) {
            // A short write or ENOSPC: what is still to come does not fit any more.
            const qint64 free = FreeDiskSpace(FPart.fileName());
            DiskFull = free >= 0 && free < qMax<qint64>(FLimit >= 0 ? FLimit - at : Length, Length);
            setErrorString(FPart.errorString());
            return -1;
        }
        if (FHash)
            FHash->Update(Data, Length);
        return n;
    }

private:
    QFile& FPart;
    qint64 FLimit;
    TSha256* FHash;
};

[[noreturn]] void RaiseDiskFull(const QFile& Part, qint64 Needed, const QString& SystemText) {
    throw EDiskFull(Needed, FreeDiskSpace(Part.fileName()), ExtractDirPart(Part.fileName()), SystemText);
}

} // namespace

// One resumable download of a queue: the state of its current attempt.
struct TResumeJob : THttpTransfer {
    explicit TResumeJob(const TDownloadQueue::TItem& AItem) : Item(AItem) {}
    TDownloadQueue::TItem Item;
    int Attempt = 0;
    QFile Part;
    qint64 Have = 0;
    bool Resume = false;
    bool RangeRefused = false;
    TSha256 Hash;
    std::unique_ptr<TPartSink> PartSink;

    TFileDownloader& D() const { return *Item.Downloader; }

    // Prepares the attempt; false when the part already holds the whole file and no request is needed.
    bool Begin() {
        TFileDownloader& d = D();
        const QString& full = Item.FullFileName;
        if (Attempt == 0) {
            if (full.isEmpty() || full.endsWith(QLatin1Char('/')) || QFileInfo(full).isDir())
                throw EInOutError(QStringLiteral("Cannot create file \"%1\". Is a directory").arg(full));
            const QString dir = ExtractDirPart(full);
            if (!dir.isEmpty())
                QDir().mkpath(dir);
        }
        const TResumeNote note = ReadResumeNote(full);
        Part.setFileName(TFileDownloader::PartFileName(full));
        // Unbuffered: every write reaches the disk at once, so a full disk is seen where it happens.
        if (!Part.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            throw EInOutError(QStringLiteral("Cannot create file \"%1\". %2").arg(Part.fileName(), Part.errorString()));
        Have = Part.size();
        Resume = Have > 0 && Attempt == 0 && note.Identity == Item.Identity && note.Url == Item.Url &&
                 (d.MaxSize < 0 || Have <= d.MaxSize);
        Hash.Reset();
        if (!Resume) {
            Have = 0;
            if (!Part.resize(0))
                throw EInOutError(QStringLiteral("Unable to write \"%1\". %2").arg(full, Part.errorString()));
        } else if (d.HashContent) {
            // The kept bytes are read once; the rest is hashed as it arrives.
            QByteArray buffer(1024 * 1024, Qt::Uninitialized);
            Part.seek(0);
            for (qint64 done = 0; done < Have;) {
                ThrowIfThreadStopped();
                const qint64 n = Part.read(buffer.data(), qMin<qint64>(buffer.size(), Have - done));
                if (n <= 0)
                    throw EInOutError(QStringLiteral("Unable to read \"%1\". %2").arg(Part.fileName(), Part.errorString()));
                Hash.Update(buffer.constData(), n);
                done += n;
            }
        }
        if (Resume && d.MaxSize >= 0 && Have == d.MaxSize)
            return false; // killed between the last byte and the rename: nothing is missing
        Part.seek(Have);

        Url = Item.Url;
        Headers.clear();
        if (!d.ExternalRequest)
            Headers = GetHttpHeaders(QString());
        if (Resume) {
            Headers.append({QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(Have)});
            if (!note.Validator.isEmpty())
                Headers.append({QStringLiteral("If-Range"), note.Validator});
        }
        RangeRefused = false;
        PartSink = std::make_unique<TPartSink>(Part, d.MaxSize, d.HashContent ? &Hash : nullptr);
        Sink = PartSink.get();
        OnResponseStart = [this](int Status, const TNetHeaders& Answer) { ResponseStarted(Status, Answer); };
        OnReceiveData = {};
        if (d.OnReceiveDataEvent)
            OnReceiveData = [this](const void* Sender, qint64 Length, qint64 Read, bool& Abort) {
                D().OnReceiveDataEvent(Sender, Length, Have + Read, Abort);
            };
        return true;
    }

    void ResponseStarted(int Status, const TNetHeaders& Answer) {
        TFileDownloader& d = D();
        const qint64 announced = AnnouncedLength(Answer);
        if (d.MaxSize >= 0 && announced >= 0 && (Status == 200 || Status == 206) &&
            (Status == 206 ? Have : 0) + announced > d.MaxSize)
            throw EResponseTooLarge(Item.Url, d.MaxSize);
        if (Status == 206 && Resume) {
            if (RangeStart(Answer) != Have)
                throw EInOutError(QStringLiteral("Unexpected range in the answer for \"%1\"").arg(Item.Url));
            return;
        }
        if (Status == 200) {
            // The whole file: what was kept does not count.
            Have = 0;
            Hash.Reset();
            if (!Part.resize(0) || !Part.seek(0))
                throw EInOutError(
                    QStringLiteral("Unable to write \"%1\". %2").arg(Item.FullFileName, Part.errorString()));
            // Small files are simply fetched again; a note for each would only cost time.
            if (announced < 0 || announced >= MinResumableSize)
                WriteResumeNote(Item.FullFileName, {Item.Identity, Item.Url, ValidatorOf(Answer)});
            return;
        }
        if (Status == 416 && Resume) {
            RangeRefused = true;
            throw EAbort(QStringLiteral("Range not satisfiable"));
        }
        throw EDownloadException(Status, Item.Url);
    }

    // What arrived stays for the next try; an empty part, or one of a file too small to be resumed, is
    // no use to anybody.
    void KeepPart() {
        Part.close();
        if (QFileInfo(Part.fileName()).size() == 0 || ReadResumeNote(Item.FullFileName).Identity != Item.Identity)
            TFileDownloader::DiscardPart(Item.FullFileName);
    }

    // After the transfer: true when the attempt is to be made again (from the start).
    bool Finish(int Status, std::exception_ptr Error) {
        TFileDownloader& d = D();
        if (Error) {
            try {
                std::rethrow_exception(Error);
            } catch (const EResponseTooLarge&) {
                // Not the file that was listed: nothing of it is worth keeping.
                Part.close();
                TFileDownloader::DiscardPart(Item.FullFileName);
                throw;
            } catch (const EAbort&) {
                if (!RangeRefused) {
                    KeepPart();
                    throw;
                }
                Part.close();
                TFileDownloader::DiscardPart(Item.FullFileName);
                ++Attempt;
                return true;
            } catch (const EInOutError& e) {
                if (PartSink && PartSink->Exceeded) {
                    Part.close();
                    TFileDownloader::DiscardPart(Item.FullFileName);
                    throw EResponseTooLarge(Item.Url, d.MaxSize);
                }
                if (PartSink && PartSink->DiskFull) {
                    const qint64 at = Part.pos();
                    KeepPart();
                    RaiseDiskFull(Part, d.MaxSize >= 0 ? d.MaxSize - at : -1, e.Message());
                }
                KeepPart();
                throw;
            } catch (...) {
                KeepPart();
                throw;
            }
        }
        Q_UNUSED(Status);
        if (!d.ExternalRequest)
            NotifyServiceAnswered();
        Complete();
        return false;
    }

    // The part holds the whole file: checked by the caller, then it takes its name.
    void Complete() {
        TFileDownloader& d = D();
        d.ContentSha256 = d.HashContent ? Hash.FinalHex() : QString();
        try {
            if (d.OnFileComplete)
                d.OnFileComplete(Part);
        } catch (...) {
            Part.close();
            TFileDownloader::DiscardPart(Item.FullFileName);
            throw;
        }
        Part.close();
        TakeName(Part.fileName(), Item.FullFileName);
        QFile::remove(ResumeNoteName(Item.FullFileName));
    }
};

TDownloadQueue::TDownloadQueue(int MaxParallel) : FGroup(MaxParallel) {}

TDownloadQueue::~TDownloadQueue() = default;

void TDownloadQueue::Run(const TNext& Next, const TDone& Done) {
    std::deque<std::shared_ptr<TResumeJob>> again; // attempts made anew after a refused range
    FGroup.Run(
        [&](qint64& WakeInMs) -> THttpTransferGroup::TTransferPtr {
            for (;;) {
                std::shared_ptr<TResumeJob> job;
                if (!again.empty()) {
                    job = again.front();
                    again.pop_front();
                } else {
                    TItem item;
                    if (!Next(item, WakeInMs))
                        return nullptr;
                    job = std::make_shared<TResumeJob>(item);
                }
                std::exception_ptr error;
                try {
                    if (job->Begin())
                        return job;
                    job->Complete();
                } catch (...) {
                    if (job->Part.isOpen())
                        job->KeepPart();
                    error = std::current_exception();
                }
                Done(job->Item, error);
            }
        },
        [&](const THttpTransferGroup::TTransferPtr& Transfer, int Status, std::exception_ptr Error) {
            const auto job = std::static_pointer_cast<TResumeJob>(Transfer);
            std::exception_ptr error;
            try {
                if (job->Finish(Status, Error)) {
                    again.push_back(job);
                    return;
                }
            } catch (...) {
                error = std::current_exception();
            }
            job->PartSink.reset();
            Done(job->Item, error);
        });
}

void TFileDownloader::DownloadResuming(const QString& Url, const QString& FullFileName, const QString& Identity) {
    TDownloadQueue queue(1);
    bool given = false;
    std::exception_ptr failure;
    queue.Run(
        [&](TDownloadQueue::TItem& Item, qint64&) {
            if (given)
                return false;
            given = true;
            // Not owned here: the queue ends before this call does.
            Item = {std::shared_ptr<TFileDownloader>(std::shared_ptr<void>(), this), Url, FullFileName, Identity, 0};
            return true;
        },
        [&](const TDownloadQueue::TItem&, std::exception_ptr Error) { failure = Error; });
    if (failure)
        std::rethrow_exception(failure);
}

QString FileNameToUrlPath(const QString& FileName) {
    QString path = FileName;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path.replace(QLatin1Char('#'), QStringLiteral("%23"));
    return path;
}

QString StreamToText(QIODevice& Stream) {
    Stream.seek(0);
    const QByteArray bytes = Stream.readAll();
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.mid(3));
    else if (bytes.startsWith("\xFF\xFE"))
        text = QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless).decode(bytes.mid(2));
    else if (bytes.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless).decode(bytes.mid(2));
    else
        text = QString::fromUtf8(bytes); // UTF-8 stands for the system's 8-bit code page
    return JoinLinesCrLf(text);
}

QString JoinLinesCrLf(const QString& Text) {
    QString result;
    result.reserve(Text.size() + 2);
    const qsizetype n = Text.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i;
        while (end < n && Text[end] != QLatin1Char('\r') && Text[end] != QLatin1Char('\n'))
            ++end;
        result += QStringView(Text).mid(i, end - i);
        result += QStringLiteral("\r\n");
        if (end < n && Text[end] == QLatin1Char('\r') && end + 1 < n && Text[end + 1] == QLatin1Char('\n'))
            ++end;
        i = end + 1;
    }
    return result;
}
