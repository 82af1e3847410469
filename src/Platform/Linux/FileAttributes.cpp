/*
 * Inspects and adjusts files through POSIX calls: it tells native executables from Windows ones by
 * their first bytes, adds execute bits, copies permission bits, sets a file's modification time,
 * reads a regular file's size and time, and sums a folder tree's allocated space. The QFile
 * overloads work on the descriptor already open behind File.handle(), and the QString ones work by
 * path. Header checks go through a reader callback, so ExecutableKind sees only bytes fetched with
 * pread at a given offset.
 */
#include "Platform/FileAttributes.h"

#include <QFile>
#include <QSet>
#include <QtEndian>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads up to Size bytes at Offset; fewer at the end of the file or on an error.
using TReadAt = std::function<QByteArray(qint64 Offset, qint64 Size)>;

// Positioned: the reader of an open file keeps its place.
QByteArray ReadAt(int Fd, qint64 Offset, qint64 Size) {
    QByteArray bytes(Size, Qt::Uninitialized);
    qint64 done = 0;
    // A short read goes on at the next offset and an interrupted one is retried. End of file (0)
    // or an error ends the loop, and the array is cut to what was read.
    while (done < Size) {
        const ssize_t n = ::pread(Fd, bytes.data() + done, size_t(Size - done), off_t(Offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

TExecutableKind ExecutableKind(const TReadAt& Read) {
    const QByteArray head = Read(0, 64);
    if (head.startsWith("\x7f" "ELF") || head.startsWith("#!"))
        return TExecutableKind::Native;
    // The 32-bit offset read at 0x3c ends exactly at byte 64, so a head shorter than 64 bytes
    // cannot hold it and counts as Unknown.
    if (head.size() < 64 || !head.startsWith("MZ"))
        return TExecutableKind::Unknown;
    const quint32 peOffset = qFromLittleEndian<quint32>(head.constData() + 0x3c);
    // An offset pointing back into the first 64 bytes still counts as Windows, but of no known
    // kind.
    if (peOffset < 64)
        return TExecutableKind::WindowsOther;
    // Reads the four signature bytes plus the 16-bit little-endian field after them. Only the two
    // values in the switch map to a width.
    const QByteArray pe = Read(peOffset, 6);
    if (pe.size() < 6 || !pe.startsWith(QByteArray("PE\0\0", 4)))
        return TExecutableKind::WindowsOther;
    switch (qFromLittleEndian<quint16>(pe.constData() + 4)) {
    case 0x014c:
        return TExecutableKind::Windows32;
    case 0x8664:
        return TExecutableKind::Windows64;
    default:
        return TExecutableKind::WindowsOther;
    }
}

// The execute bit beside each read bit.
mode_t WithExecute(mode_t Mode) {
    // Example: 0644 becomes 0755 and 0600 becomes 0700; bits already set stay set.
    return Mode | ((Mode & S_IRUSR) ? S_IXUSR : 0) | ((Mode & S_IRGRP) ? S_IXGRP : 0) | ((Mode & S_IROTH) ? S_IXOTH : 0);
}

} // namespace

TExecutableKind ReadExecutableKind(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return TExecutableKind::Unknown;
    return ReadExecutableKind(file);
}

TExecutableKind ReadExecutableKind(QFile& File) {
    const int fd = File.handle();
    if (fd < 0)
        return TExecutableKind::Unknown;
    return ExecutableKind([fd](qint64 Offset, qint64 Size) { return ReadAt(fd, Offset, Size); });
}

bool MakeExecutable(const QString& FileName) {
    const QByteArray name = QFile::encodeName(FileName);
    struct stat st {};
    // The mask drops the file-type bits that st_mode carries beside the permissions. stat and
    // chmod follow links, so a link's target is the one changed.
    return ::stat(name.constData(), &st) == 0 && ::chmod(name.constData(), WithExecute(st.st_mode) & 07777) == 0;
}

bool MakeExecutable(QFile& File) {
    const int fd = File.handle();
    struct stat st {};
    // Fails when the file is not open, since handle() is then negative.
    return fd >= 0 && ::fstat(fd, &st) == 0 && ::fchmod(fd, WithExecute(st.st_mode) & 07777) == 0;
}

void CopyPermissions(const QString& From, const QString& To) {
    struct stat st {};
    // When From cannot be read, To gets 0755; the result of chmod is not returned.
    const mode_t mode = ::stat(QFile::encodeName(From).constData(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    ::chmod(QFile::encodeName(To).constData(), mode);
}

bool SetFileModified(QFile& File, const QDateTime& Modified) {
    const int fd = File.handle();
    if (fd < 0 || !Modified.isValid())
        return false;
    const qint64 ms = Modified.toMSecsSinceEpoch();
    // Rounds toward minus infinity so the nanoseconds stay non-negative. For example, -1500 ms
    // gives sec -2 and 500 ms left over, which is 500000000 ns.
    const qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time is not ours to change
    times[1].tv_sec = time_t(sec);
    times[1].tv_nsec = long(ms - sec * 1000) * 1000000L;
    return ::futimens(fd, times) == 0;
}

bool ReadFileStamp(const QString& FileName, TFileStamp& Stamp) {
    struct stat st {};
    // Only regular files give a stamp. A folder, a missing path or any other kind returns false
    // and leaves Stamp untouched. The time is cut, not rounded, to whole milliseconds.
    if (::stat(QFile::encodeName(FileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    Stamp.Size = qint64(st.st_size);
    Stamp.ModifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec) / 1000000;
    return true;
}

namespace {

// Walks by descriptors, never through a link: the names below a folder are opened relative to it.
qint64 DiskUsageAt(int Folder, QSet<QPair<quint64, quint64>>& Seen, int Depth) {
    // Takes ownership of Folder: on failure it is closed here, otherwise closedir closes it along
    // with the stream.
    DIR* dir = ::fdopendir(Folder);
    if (!dir) {
        ::close(Folder);
        return 0;
    }
    qint64 total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A file with several names is counted once per device and inode, however many folders
        // list it; folders are not checked this way.
        if (st.st_nlink > 1 && !S_ISDIR(st.st_mode)) {
            const QPair<quint64, quint64> id(quint64(st.st_dev), quint64(st.st_ino));
            if (Seen.contains(id))
                continue;
            Seen.insert(id);
        }
        // st_blocks counts 512-byte units, so the total is allocated space, not file size.
        total += qint64(st.st_blocks) * 512;
        // Past depth 256 a folder's own blocks still count but its contents do not; a folder that
        // cannot be opened is counted the same way.
        if (S_ISDIR(st.st_mode) && Depth < 256) {
            const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                total += DiskUsageAt(sub, Seen, Depth + 1);
        }
    }
    ::closedir(dir);
    return total;
}

} // namespace

qint64 FolderDiskUsage(const QString& Folder) {
    // The starting folder is opened without O_NOFOLLOW, so it may itself be a link. Its own blocks
    // are not in the total, and an unopenable folder gives 0.
    const int fd = ::open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    QSet<QPair<quint64, quint64>> seen;
    return DiskUsageAt(fd, seen, 0);
}
