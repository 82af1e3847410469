/*
 * Runs a Unix-domain socket server for request/response exchanges. Start creates the listening
 * socket, an eventfd used to abort, and a thread pool; a listening thread then accepts clients of
 * the same user and hands each one to a pool worker. Each worker reads requests, passes them to
 * FOnExecuteRequest and writes the responses until the client closes, a step fails or the handler
 * throws. FClients, guarded by FClientsLock, holds the shared contexts so that Stop can shut their
 * sockets down. Stop wakes the listener through the eventfd, joins it, waits for the workers and
 * removes the socket file only if it is still the one this server created.
 */
#include "Platform/PipeServer.h"

#include "Base/Guard.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A path longer than sun_path is cut so that at least one byte stays zero from the
// value-initialised struct, which keeps sun_path terminated.
sockaddr_un SocketAddress(const QByteArray& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(std::min<qsizetype>(path.size(), sizeof addr.sun_path - 1)));
    return addr;
}

// True when a server answers on the path; false when the socket file is left over from a dead one.
bool SomeoneListens(const sockaddr_un& addr) {
    // Without a socket to probe with, the path counts as in use, so a possibly live server's file
    // is not unlinked.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    // Only ECONNREFUSED proves that nobody listens; any other connect error counts as alive, so
    // the file is kept.
    const bool alive = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno != ECONNREFUSED;
    ::close(fd);
    return alive;
}

// The three write steps give the response message; every other step gives the request message.
const char* StepText(TPipeStep step) {
    switch (step) {
    case TPipeStep::WriteId:
    case TPipeStep::WriteDataSize:
    case TPipeStep::WriteChunk:
        return "Could not write the response";
    default:
        return "Could not read the request";
    }
}

}  // namespace

TIPCServer::TIPCServer() = default;

// Stop returns at once when the server is not listening, so destroying a server that never started
// is allowed.
TIPCServer::~TIPCServer() { Stop(); }

void TIPCServer::SetServerName(const QString& Value) {
    FServerName = Value;
    // An empty path makes CreateListeningSocket fail with ENAMETOOLONG.
    FPipeName = IPCSocketPath(Value);
}

void TIPCServer::ReportError(TCommContext* Context, int ErrorCode, const QString& Message) {
    if (FOnServerError)
        FOnServerError(Context, ErrorCode, Message);
}

int TIPCServer::ConnectedClientCount() const {
    // The lock is needed because workers remove their contexts from FClients concurrently.
    std::lock_guard lock(FClientsLock);
    return int(FClients.size());
}

// 0 or errno. A socket file whose server died is replaced; a live server keeps its socket.
int TIPCServer::CreateListeningSocket() {
    // An empty socket path fails before any socket is created.
    if (FPipeName.isEmpty())
        return ENAMETOOLONG;
    if (int e = PrepareIPCSocketFolder())
        return e;
    const QByteArray path = FPipeName.toLocal8Bit();
    const sockaddr_un addr = SocketAddress(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // EADDRINUSE here means the socket file already exists.
    if (rc != 0 && errno == EADDRINUSE) {
        struct stat st {};
        // Only a socket file that no one answers on is unlinked and bound again; a regular file or
        // a live server keeps it.
        if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && !SomeoneListens(addr)) {
            ::unlink(path.constData());
            rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } else {
            // errno is set again because lstat and the probe in SomeoneListens may have changed
            // it.
            errno = EADDRINUSE;
        }
    }
    struct stat st {};
    // The calls short-circuit, so errno belongs to the first one that failed. chmod 0600 limits
    // connects to the owner, and the lstat after listen records the file's identity for Stop.
    if (rc != 0 || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 || ::lstat(path.constData(), &st) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    FSocketDev = st.st_dev;
    FSocketIno = st.st_ino;
    FListenHandle = fd;
    return 0;
}

void TIPCServer::Start() {
    // A missing handler is a programming error and is thrown; a socket failure below is only
    // reported and leaves the server not listening.
    if (!FOnExecuteRequest)
        throw Exception(QStringLiteral("OnExecuteRequest not assigned"));
    if (FListening)
        return;
    if (int e = CreateListeningSocket()) {
        ReportError(nullptr, e, QStringLiteral("Could not create new pipe instance."));
        return;
    }
    FAbortEvent = ::eventfd(0, EFD_CLOEXEC);
    FPool = std::make_unique<QThreadPool>();
    // At least FMinPoolSize workers; the pool grows past that while they are all busy.
    FPool->setMaxThreadCount(std::max(FMinPoolSize, 256));
    // Set before the thread starts, so ListenLoop's loop condition holds on entry.
    FListening = true;
    FListeningThread.reset(QThread::create(Guarded(nullptr, [this] { ListenLoop(); })));
    FListeningThread->start();
}

void TIPCServer::ListenLoop() {
    while (FListening) {
        // No timeout: the loop sleeps until a client arrives or Stop writes to the eventfd.
        pollfd fds[2] = {{FListenHandle, POLLIN, 0}, {FAbortEvent, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ReportError(nullptr, errno, QStringLiteral("Error waiting for Pipe to connect"));
            return;
        }
        // A pending abort ends the loop even when a client is also waiting.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // SOCK_CLOEXEC keeps client sockets out of programs the process starts.
        const int client = ::accept4(FListenHandle, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            ReportError(nullptr, errno, QStringLiteral("Error waiting for Pipe to connect"));
            // Out of descriptors and the like: back off briefly instead of spinning, but still wake on Stop.
            pollfd abortOnly{FAbortEvent, POLLIN, 0};
            ::poll(&abortOnly, 1, 100);
            continue;
        }
        // Only this user's processes may talk to us, whatever the folder's permissions.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
            ::close(client);
            continue;
        }
        // FClientTimeout is in milliseconds: 2500 gives {2 s, 500000 µs}. Reads and writes on the
        // client then return an error after that long instead of blocking.
        timeval tv{FClientTimeout / 1000, (FClientTimeout % 1000) * 1000};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

        // The context is in FClients before its worker starts, so Stop can always reach its
        // socket.
        auto context = std::make_shared<TCommContext>(client);
        {
            std::lock_guard lock(FClientsLock);
            FClients.push_back(context);
        }
        // A failing handler is reported; it neither ends the loop nor loses the client's socket.
        if (FOnClientConnect)
            RunGuarded(nullptr, [&] { FOnClientConnect(*context); });
        FPool->start(Guarded(nullptr, [this, context] { ServeConnection(context); }));
    }
}

void TIPCServer::ServeConnection(const std::shared_ptr<TCommContext>& Context) {
    const int fd = Context->Handle();
    for (;;) {
        TMessageData request;
        TPipeFailure failure;
        // Each request is read into a fresh TMessageData.
        const TPipeReadResult r = ReadPipeMessage(fd, request, failure, true);
        // A close marker or the end of the stream ends the connection without a report.
        if (r == TPipeReadResult::CloseMarker || r == TPipeReadResult::Ended)
            break;
        if (r == TPipeReadResult::Failed) {
            ReportError(Context.get(), failure.Error, QString::fromLatin1(StepText(failure.Step)));
            break;
        }
        TMessageData response;
        try {
            // An Exception or std::exception from the handler is reported with code 0 and ends the
            // connection without a response.
            FOnExecuteRequest(*Context, request, response);
        } catch (const Exception& e) {
            ReportError(Context.get(), 0, e.Message());
            break;
        } catch (const std::exception& e) {
            ReportError(Context.get(), 0, QString::fromUtf8(e.what()));
            break;
        }
        if (!WritePipeMessage(fd, response, failure)) {
            ReportError(Context.get(), failure.Error, QString::fromLatin1(StepText(failure.Step)));
            break;
        }
    }
    {
        // The context leaves FClients before its socket is closed, so Stop's shutdown loop only
        // touches descriptors that are still open.
        std::lock_guard lock(FClientsLock);
        FClients.remove(Context);
    }
    // The disconnect handler runs while the socket is still open.
    if (FOnClientDisconnect)
        RunGuarded(nullptr, [&] { FOnClientDisconnect(*Context); });
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void TIPCServer::Stop() {
    if (!FListening)
        return;
    // Cleared before the eventfd write so the loop condition also ends the listener if the wake-up
    // is missed.
    FListening = false;
    const quint64 one = 1;
    if (::write(FAbortEvent, &one, sizeof one) < 0) {
        // Nothing to do: the listening thread is terminated below if it does not end.
    }
    // The listener gets 3 seconds to notice the abort before it is terminated.
    if (!FListeningThread->wait(3000)) {
        FListeningThread->terminate();
        FListeningThread->wait();
    }
    FListeningThread.reset();
    {
        // Wakes workers blocked in a read; each closes its own socket.
        std::lock_guard lock(FClientsLock);
        // Sockets are only shut down, not closed: each worker still owns and closes its
        // descriptor.
        for (const auto& c : FClients)
            ::shutdown(c->Handle(), SHUT_RDWR);
    }
    // The pool is drained after the listener is gone, so no new workers can be started meanwhile.
    FPool->waitForDone();
    FPool.reset();
    ::close(FAbortEvent);
    FAbortEvent = -1;
    ::close(FListenHandle);
    FListenHandle = -1;
    // Remove the socket file only when it is still ours.
    const QByteArray path = FPipeName.toLocal8Bit();
    struct stat st {};
    // If another server has replaced the file, its device and inode differ and the file is left
    // alone.
    if (::lstat(path.constData(), &st) == 0 && st.st_dev == FSocketDev && st.st_ino == FSocketIno)
        ::unlink(path.constData());
}
