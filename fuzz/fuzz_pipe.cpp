// Frames and named values on the local channel, as any local process of the user can send them.
#include "FuzzSupport.h"
#include "Platform/PipeChannel.h"
#include "Lib/PipeStorage.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads every named value as raw bytes, then "Data" as an ANSI string; the first Exception from
// any read ends the reads quietly.
void ReadValues(const TStreamStorage& Store) {
    try {
        for (const QString& name : Store.Names())
            Store.ReadBytes(name);
        Store.ReadAnsiString(QStringLiteral("Data"));
    } catch (const Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray bytes = FuzzBytes(Data, Size);
    ReadValues(TStreamStorage(bytes));

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    // Both buffers are asked to hold the whole input plus a margin, because the send below is
    // non-blocking; if not every byte goes in, no frame is read.
    int room = int(Size) + 4096;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const ssize_t sent = ::send(fds[1], bytes.constData(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fds[1], SHUT_WR);
    // The write side was shut down, so the reader reaches the end of the stream after the last
    // byte; the loop stops at the first result that is not Ok.
    if (sent == bytes.size()) {
        for (;;) {
            TMessageData message;
            TPipeFailure failure;
            if (ReadPipeMessage(fds[0], message, failure, true) != TPipeReadResult::Ok)
                break;
            // The store carried by each frame is read the same way as the raw input.
            ReadValues(message.Data);
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
