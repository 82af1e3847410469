/*
 * Frames messages over a connected stream socket and picks the per-user folder where sockets live.
 * A message is an 8-byte little-endian ID length, the ID as 16-bit little-endian units, an 8-byte
 * little-endian data size, then the data, sent and read in IPC_CHUNK_BYTES pieces. The reader
 * checks each length against its limit before allocating, and each failure records its step and an
 * errno in TPipeFailure.
 */
#include "Platform/PipeChannel.h"

#include <QDir>
#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// 0 or errno. MSG_NOSIGNAL: a peer that went away must not kill the process with SIGPIPE.
int SendAll(int fd, const char* p, qint64 n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, size_t(n), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            // Socket send timeouts surface as EAGAIN and are reported as ETIMEDOUT.
            return errno == EAGAIN ? ETIMEDOUT : errno;
        }
        p += w;
        n -= w;
    }
    return 0;
}

// 0, errno, or EPIPE for an end of stream. *gotAny tells whether any byte arrived before the end.
int RecvAll(int fd, char* p, qint64 n, bool* gotAny = nullptr) {
    if (gotAny)
        *gotAny = false;
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, size_t(n), 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN ? ETIMEDOUT : errno;
        }
        // A zero read means the peer closed; gotAny lets a caller tell a clean end between
        // messages from one cut off partway through.
        if (r == 0)
            return EPIPE;
        if (gotAny)
            *gotAny = true;
        p += r;
        n -= r;
    }
    return 0;
}

bool Fail(TPipeFailure& f, TPipeStep step, int error) {
    f.Step = step;
    f.Error = error;
    return false;
}

}  // namespace

bool WritePipeMessage(int fd, const TMessageData& Message, TPipeFailure& Failure) {
    const QByteArray id = Utf16Le(Message.ID);
    QByteArray head(8, Qt::Uninitialized);
    qToLittleEndian<qint64>(id.size(), head.data());
    // The length and the ID go out in a single SendAll call.
    head.append(id);
    if (int e = SendAll(fd, head.constData(), head.size()))
        return Fail(Failure, TPipeStep::WriteId, e);

    const QByteArray& data = Message.Data.Bytes();
    char size[8];
    qToLittleEndian<qint64>(data.size(), size);
    if (int e = SendAll(fd, size, 8))
        return Fail(Failure, TPipeStep::WriteDataSize, e);

    // An empty payload sends only its size field.
    for (qint64 pos = 0; pos < data.size(); pos += IPC_CHUNK_BYTES) {
        const qint64 n = qMin<qint64>(IPC_CHUNK_BYTES, data.size() - pos);
        if (int e = SendAll(fd, data.constData() + pos, n))
            return Fail(Failure, TPipeStep::WriteChunk, e);
    }
    return true;
}

TPipeReadResult ReadPipeMessage(int fd, TMessageData& Message, TPipeFailure& Failure, bool AllowCloseMarker) {
    char buf8[8];
    bool gotAny = false;
    if (int e = RecvAll(fd, buf8, 8, &gotAny)) {
        // Only an end before the first byte is a normal end; a partial length is a failed read.
        if (e == EPIPE && !gotAny)
            return TPipeReadResult::Ended;
        Fail(Failure, TPipeStep::ReadIdLength, e);
        return TPipeReadResult::Failed;
    }
    const qint64 idLen = qFromLittleEndian<qint64>(buf8);
    if (idLen == IPC_CLOSE_MARKER && AllowCloseMarker)
        return TPipeReadResult::CloseMarker;
    // The length must be even because the ID is read as 16-bit units, and the upper bound limits
    // the allocation below.
    if (idLen < 0 || idLen > IPC_MAX_ID_BYTES || idLen % 2 != 0) {
        Fail(Failure, TPipeStep::ReadIdLength, EPROTO);
        return TPipeReadResult::Failed;
    }
    QByteArray id(idLen, Qt::Uninitialized);
    if (int e = RecvAll(fd, id.data(), idLen)) {
        Fail(Failure, TPipeStep::ReadId, e);
        return TPipeReadResult::Failed;
    }
    QString idText(idLen / 2, Qt::Uninitialized);
    for (qint64 i = 0; i < idLen / 2; ++i)
        idText[i] = QChar(qFromLittleEndian<quint16>(id.constData() + 2 * i));

    if (int e = RecvAll(fd, buf8, 8)) {
        Fail(Failure, TPipeStep::ReadDataSize, e);
        return TPipeReadResult::Failed;
    }
    const qint64 dataSize = qFromLittleEndian<qint64>(buf8);
    if (dataSize < 0 || dataSize > IPC_MAX_DATA_BYTES) {
        Fail(Failure, TPipeStep::ReadDataSize, EPROTO);
        return TPipeReadResult::Failed;
    }
    // The buffer is sized once from the checked size, so a size above IPC_MAX_DATA_BYTES is
    // refused before any allocation.
    QByteArray data(dataSize, Qt::Uninitialized);
    for (qint64 pos = 0; pos < dataSize; pos += IPC_CHUNK_BYTES) {
        const qint64 n = qMin<qint64>(IPC_CHUNK_BYTES, dataSize - pos);
        if (int e = RecvAll(fd, data.data() + pos, n)) {
            Fail(Failure, TPipeStep::ReadData, e);
            return TPipeReadResult::Failed;
        }
    }
    // Message is only assigned on success, so a failed read leaves it as it was.
    Message.ID = idText;
    Message.Data.SetBytes(std::move(data));
    return TPipeReadResult::Ok;
}

QString IPCSocketFolder() {
    // The session runtime folder is used only when it is absolute, a directory and owned by the
    // effective user; otherwise a folder under /tmp named with the effective user ID.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/')) {
        struct stat st {};
        if (::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            return QString::fromLocal8Bit(runtime);
    }
    return QStringLiteral("/tmp/tarvenox-%1").arg(::geteuid());
}

QString IPCSocketPath(const QString& ServerName) {
    // Names that are empty, hold a slash, or are "." or ".." would leave the folder or name it,
    // and give an empty path.
    if (ServerName.isEmpty() || ServerName.contains(QLatin1Char('/')) || ServerName == QLatin1String("..") ||
        ServerName == QLatin1String("."))
        return {};
    const QString path = IPCSocketFolder() + QLatin1Char('/') + ServerName;
    // The >= test keeps room for the terminating NUL in sun_path.
    if (path.toLocal8Bit().size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return {};
    return path;
}

// Returns 0 or an errno; mkdir with mode 0700 and lstat, which does not follow links, make sure
// the /tmp folder is a private directory of this user.
int PrepareIPCSocketFolder() {
    const QByteArray folder = IPCSocketFolder().toLocal8Bit();
    if (folder == qgetenv("XDG_RUNTIME_DIR"))
        return 0;  // the session's own folder, already checked to be ours
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0)
        return errno;
    // Someone else's folder, a link, or one others can enter: not a place for our socket.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return EACCES;
    return 0;
}
