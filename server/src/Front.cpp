/*
 * Serves HTTP/1.1 through httplib, but one event thread does the socket work itself: it accepts,
 * reads and frames each request (Content-Length or chunked, under size limits and deadlines), and
 * refuses bad ones with a lingering close. A complete request is queued to a worker, which hands
 * httplib the rebuilt request through an in-memory stream that writes the answer straight to the
 * socket. Workers give connections back through FBack and the eventfd, and the event thread
 * registers them with epoll again. A counting semaphore caps how many handlers run at once, and
 * waiting on a slow reader or a TStepAside gives the slot up. An answer held back with AnswerAt is
 * sent by the event thread once its deadline passes.
 */
#include "Front.h"

#include "Util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tvx {

namespace {

using TClock = std::chrono::steady_clock;

// Casts to unsigned char because tolower is undefined for negative values; used on header names
// and on framing header values.
std::string Lower(std::string s) {
    for (auto& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips only spaces and tabs, so "  5\t" gives "5"; a blank string gives an empty one.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Other address families leave ip empty and port unchanged.
void AddressOf(const sockaddr_storage& a, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// Reason phrases for the statuses Refuse sends; any other status gets "Error".
const char* Reason(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// The running slots of the worker on this thread.
thread_local std::counting_semaphore<1024>* tRunning = nullptr;
// When the answer of the worker's request is to go out, if it is kept back.
thread_local std::optional<TClock::time_point> tAnswerAt;

} // namespace

// Has an effect only on a worker thread, where Work has set tRunning. There TRequestStream::write
// buffers the answer, and Work parks the connection as Holding until `until`.
void AnswerAt(std::chrono::steady_clock::time_point until) {
    if (tRunning)
        tAnswerAt = until;
}

// For the object's lifetime the calling worker gives up its running slot, so another handler can
// run while this one waits. The destructor takes a slot again and may block until one frees; on
// other threads both do nothing.
TStepAside::TStepAside() : FSlot(tRunning) {
    if (FSlot)
        FSlot->release();
}

TStepAside::~TStepAside() {
    if (FSlot)
        FSlot->acquire();
}

// Passed between the event thread and a worker: while Owned, the worker works on it and the event
// thread only checks Owned and Since.
struct FrontServer::TConnection {
    // Idle waits for a request line, Head for the blank line, Body for the body, Busy is with a
    // worker, Holding waits to send a held answer, Draining drops input after a refusal.
    enum TState { Idle, Head, Body, Busy, Holding, Draining };
    int Fd = -1;
    bool Owned = false; // by a worker; only the event thread sets and reads it
    std::string RemoteIp, LocalIp;
    int RemotePort = 0, LocalPort = 0;
    TState State = Idle;
    // CheckDeadlines acts at Deadline; Since is when the current wait began and lets Accept pick
    // the longest waiter to evict; LingerEnd caps draining.
    TClock::time_point Deadline, Since, LingerEnd;
    std::string In; // received and not handed on; after the head only body bytes

    // The request being received.
    std::string RequestLine, Headers; // headers as sent, without framing ones
    bool Chunked = false;
    // From Content-Length, and 0 when it is absent.
    size_t Length = 0;
    enum { ChunkSize, ChunkData, ChunkEnd, Trailer } Chunk = ChunkSize;
    // ChunkLeft is what remains of the current chunk; TrailerBytes sums the trailer lines against
    // MaxHead.
    size_t ChunkLeft = 0, TrailerBytes = 0;
    std::string Decoded; // a chunked body, decoded
    std::string Request; // what httplib reads: head and body, framed by Content-Length
    // How many more bytes a Draining connection reads before it is closed.
    size_t DrainLeft = 0;
    std::string Held; // an answer kept back until Deadline
    bool CloseAfterHeld = false;

    // Clears one request's fields but keeps In, which may already hold the next request; the swaps
    // free the memory of large bodies.
    void Reset() {
        RequestLine.clear();
        Headers.clear();
        Chunked = false;
        Length = 0;
        Chunk = ChunkSize;
        ChunkLeft = TrailerBytes = 0;
        std::string().swap(Decoded);
        std::string().swap(Request);
    }
};

namespace {

// httplib reads the request from memory and writes the answer to the socket.
class TRequestStream : public httplib::Stream {
public:
    // The write timeout is kept in milliseconds for poll.
    TRequestStream(int fd, const std::string& request, const std::string& remoteIp, int remotePort,
                   const std::string& localIp, int localPort, int writeSeconds, std::counting_semaphore<1024>& running,
                   std::string& held)
        : FRunning(running), FFd(fd), FRequest(request), FHeld(held), FRemoteIp(remoteIp), FLocalIp(localIp),
          FRemotePort(remotePort), FLocalPort(localPort), FWriteMs(writeSeconds * 1000) {}

    // Readable until the rebuilt request has been read out.
    bool is_readable() const override { return FPos < FRequest.size(); }
    bool is_writable() const override { return WaitWritable(); }
    // Copies from memory and returns 0 once the request is used up.
    ssize_t read(char* ptr, size_t size) override {
        size_t n = std::min(size, FRequest.size() - FPos);
        memcpy(ptr, FRequest.data() + FPos, n);
        FPos += n;
        return ssize_t(n);
    }
    // With an answer held back, everything goes into held. Otherwise it loops on the non-blocking
    // socket: EINTR retries, EAGAIN waits in WaitWritable, and any other failure or a zero send
    // gives -1.
    ssize_t write(const char* ptr, size_t size) override {
        if (tAnswerAt) {
            FHeld.append(ptr, size);
            return ssize_t(size);
        }
        size_t done = 0;
        while (done < size) {
            ssize_t n = send(FFd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitWritable())
                    return -1;
            } else {
                return -1;
            }
        }
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = FRemoteIp;
        port = FRemotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = FLocalIp;
        port = FLocalPort;
    }
    int socket() const override { return FFd; }

private:
    // A zero-timeout poll comes first, so the slot is given up only when the socket really is
    // full. Timeout, error or hangup all give false.
    bool WaitWritable() const {
        pollfd p{FFd, POLLOUT, 0};
        int ready = poll(&p, 1, 0);
        if (ready == 0) {
            // Waiting for a slow reader leaves the running slot to another worker.
            FRunning.release();
            ready = poll(&p, 1, FWriteMs);
            FRunning.acquire();
        }
        return ready > 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
    }

    std::counting_semaphore<1024>& FRunning;
    int FFd;
    // References to the connection's request and to the worker's held string; both outlive the
    // stream in Work's loop.
    const std::string& FRequest;
    std::string& FHeld;
    size_t FPos = 0;
    std::string FRemoteIp, FLocalIp;
    int FRemotePort, FLocalPort, FWriteMs;
};

} // namespace

// Running is clamped to 1..1024 because the semaphore can count to 1024 at most and 0 would run no
// handler. The eventfd is watched so Stop and the workers can wake epoll_wait.
FrontServer::FrontServer(TFrontLimits limits) : FLimits(limits), FRunning(std::clamp(limits.Running, 1, 1024)) {
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = FWake;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev);
    // What httplib tells clients in its Keep-Alive header; the limits themselves are kept here.
    set_keep_alive_timeout(FLimits.IdleSeconds);
    // A count the server's own limits never reach.
    set_keep_alive_max_count(100000);
}

// Stop wakes anything still waiting; Run normally joins and clears the workers, so these joins
// cover a Run cut short.
FrontServer::~FrontServer() {
    Stop();
    for (auto& w : FWorkers)
        if (w.joinable())
            w.join();
    for (auto& c : FConnections)
        if (c)
            close(c->Fd);
    if (FListen >= 0)
        close(FListen);
    close(FWake);
    close(FEpoll);
}

// Returns the bound port, which getsockname reports even when port 0 asked the kernel to pick one,
// or -1 if no address could be bound.
int FrontServer::Bind(const std::string& host, int port) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    // Stops at the first address that binds and listens, since FListen is then set.
    for (addrinfo* a = found; a && FListen < 0; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // A burst of clients that open a connection per request waits in the queue instead of being reset.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, FLimits.Backlog) == 0)
            FListen = fd;
        else
            close(fd);
    }
    freeaddrinfo(found);
    if (FListen < 0)
        return -1;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&bound), &len);
    std::string ip;
    int boundPort = -1;
    AddressOf(bound, ip, boundPort);

    // Idle connections cost a descriptor each and nothing else; allow as many as the system lets us.
    rlimit files{};
    // Raises the soft limit to the hard one, then reads back the value that took effect.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        // The soft limit is clamped to 128..20064, minus 64 for other descriptors: 1024 gives 960,
        // 100 gives 64, a million gives 20000. If getrlimit fails, FMaxConnections keeps its
        // earlier value.
        FMaxConnections = size_t(std::clamp<rlim_t>(files.rlim_cur, 128, 20064) - 64);
    }
    return boundPort;
}

// Writing the eventfd wakes Loop's epoll_wait at once instead of after its 250 ms timeout;
// notify_all wakes every worker waiting for work.
void FrontServer::Stop() {
    FStop = true;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(FWake, &one, sizeof one);
    FQueueReady.notify_all();
}

namespace {

// httplib's own accept loop gets nothing to do; see Run().
class TNoTasks : public httplib::TaskQueue {
public:
    // Drops every task, so httplib's loop never runs a connection.
    void enqueue(std::function<void()>) override {}
    void shutdown() override {}
};

} // namespace

// Blocks until Stop: sets httplib up, runs the event loop on the calling thread, then tears
// everything down.
void FrontServer::Run() {
    if (FListen < 0)
        return;
    // httplib writes streamed answers only while it believes its own loop runs; that loop waits on a
    // descriptor that never becomes ready, so it never accepts anything.
    new_task_queue = [] { return new TNoTasks; };
    set_idle_interval(0, 200000);
    // svr_sock_ becomes an eventfd that nothing ever writes, so httplib's loop has something to
    // wait on.
    svr_sock_ = eventfd(0, EFD_CLOEXEC);
    std::thread idle([this] { listen_after_bind(); });
    // process_request must not run before httplib reports itself running, so the workers start
    // only after this.
    while (!is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = FListen;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FListen, &ev);
    for (int i = 0; i < FLimits.Workers; ++i)
        FWorkers.emplace_back([this] { Work(); });
    Loop();
    // Requests under way finish; nothing new is taken.
    FQueueReady.notify_all();
    for (auto& w : FWorkers)
        w.join();
    FWorkers.clear();
    // Closes each connection left in the table, including those workers put in FBack after the
    // loop stopped.
    for (auto& c : FConnections)
        if (c) {
            close(c->Fd);
            c.reset();
        }
    close(FListen);
    FListen = -1;
    // Ends httplib's idle loop so that the idle thread can be joined.
    httplib::Server::stop();
    idle.join();
}

void FrontServer::Loop() {
    epoll_event events[128];
    auto lastCheck = TClock::now();
    while (!FStop) {
        // The 250 ms timeout lets deadlines be checked even when no socket is active.
        int n = epoll_wait(FEpoll, events, 128, 250);
        for (int i = 0; i < n && !FStop; ++i) {
            int fd = events[i].data.fd;
            if (fd == FListen) {
                Accept();
            } else if (fd == FWake) {
                uint64_t count;
                // The read resets the eventfd's counter, so many writes from workers cost one
                // wakeup.
                [[maybe_unused]] auto r = ::read(FWake, &count, sizeof count);
                std::vector<std::pair<TConnection*, bool>> back;
                {
                    std::lock_guard lock(FQueueLock);
                    back.swap(FBack);
                }
                // Returned runs outside the lock so workers are not held up.
                for (auto [c, keep] : back)
                    Returned(c, keep);
            } else if (size_t(fd) < FConnections.size() && FConnections[fd]) {
                Receive(*FConnections[fd]);
            }
        }
        // Deadlines are checked only when more than 200 ms have passed since the last check.
        if (TClock::now() - lastCheck > std::chrono::milliseconds(200)) {
            lastCheck = TClock::now();
            CheckDeadlines();
        }
    }
}

// Each worker takes a connection, serves requests on it back to back while it can, then hands it
// back to the event thread.
void FrontServer::Work() {
    tRunning = &FRunning;
    while (true) {
        TConnection* c = nullptr;
        {
            std::unique_lock lock(FQueueLock);
            // Wakes on Stop or new work; with Stop set but work queued it still takes the work.
            FQueueReady.wait(lock, [this] { return FStop || !FQueue.empty(); });
            if (FQueue.empty())
                return;
            c = FQueue.front();
            FQueue.pop_front();
        }
        bool keep = true;
        while (keep) {
            std::string held;
            TRequestStream stream(c->Fd, c->Request, c->RemoteIp, c->RemotePort, c->LocalIp, c->LocalPort,
                                  FLimits.WriteSeconds, FRunning, held);
            bool closed = false;
            // The slot covers only process_request, so at most Running handlers execute at once.
            FRunning.acquire();
            // keep turns false when httplib ends the connection, the stream was closed, or the
            // server is stopping.
            keep = process_request(stream, FStop, closed, [](httplib::Request&) {}) && !closed && !FStop;
            FRunning.release();
            // The handler called AnswerAt. keep is forced true so Returned does not close the
            // connection; CloseAfterHeld remembers whether to close after sending.
            if (tAnswerAt) {
                // The event thread sends it; the next request waits until then.
                c->Held = std::move(held);
                c->CloseAfterHeld = !keep;
                c->State = TConnection::Holding;
                c->Deadline = *tAnswerAt;
                tAnswerAt.reset();
                keep = true;
                break;
            }
            if (!keep)
                break;
            // In may already hold the start of the next request.
            c->Reset();
            c->State = TConnection::Idle;
            c->Since = TClock::now();
            c->Deadline = c->Since + std::chrono::seconds(FLimits.IdleSeconds);
            // A quick client's next request is often here at once, or a moment later: taking it here saves
            // two trips through the event thread. Only a moment, and none when others wait for a worker.
            TVerdict v = Examine(*c);
            if (v == TVerdict::NeedMore && c->State == TConnection::Idle) {
                bool waiting;
                {
                    std::lock_guard lock(FQueueLock);
                    waiting = !FQueue.empty();
                }
                pollfd p{c->Fd, POLLIN, 0};
                // Waits 0 ms when others are queued and 10 ms otherwise; with nothing to read, the
                // connection goes back with keep true and epoll watches it.
                if (poll(&p, 1, waiting ? 0 : 10) <= 0)
                    break;
                bool eof = false;
                ReadInto(*c, eof);
                v = Examine(*c);
                // keep goes false only when the peer has closed before sending a whole request. A
                // refusal leaves State Draining and ends the loop with keep true, so draining
                // happens on the event thread.
                keep = !(eof && v == TVerdict::NeedMore);
            }
            if (v != TVerdict::Complete)
                break;
        }
        {
            // The event thread picks the pair up on the eventfd wakeup and calls Returned.
            std::lock_guard lock(FQueueLock);
            FBack.emplace_back(c, keep);
        }
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(FWake, &one, sizeof one);
    }
}

// Accepts until accept4 fails; a failure other than EINTR or ECONNABORTED leaves the rest in the
// listen queue for the next event.
void FrontServer::Accept() {
    while (true) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(FListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN, or out of descriptors: the rest waits in the queue
        }
        // Eviction skips connections a worker owns; if every one is owned, the new connection is
        // closed.
        if (FOpen >= FMaxConnections) {
            // Full: the connection that has waited longest without a request in work makes room.
            TConnection* oldest = nullptr;
            for (auto& c : FConnections)
                if (c && !c->Owned && (!oldest || c->Since < oldest->Since))
                    oldest = c.get();
            if (!oldest) {
                close(fd);
                continue;
            }
            Close(oldest->Fd);
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_unique<TConnection>();
        c->Fd = fd;
        AddressOf(peer, c->RemoteIp, c->RemotePort);
        sockaddr_storage local{};
        len = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        AddressOf(local, c->LocalIp, c->LocalPort);
        c->Since = TClock::now();
        // The HeadSeconds deadline starts at accept, so a connection that sends nothing is closed
        // once it passes.
        c->Deadline = c->Since + std::chrono::seconds(FLimits.HeadSeconds);
        // The table is indexed by descriptor and grows with 64 spare slots.
        if (size_t(fd) >= FConnections.size())
            FConnections.resize(size_t(fd) + 64);
        FConnections[fd] = std::move(c);
        ++FOpen;
        Watch(*FConnections[fd], EPOLLIN);
    }
}

// EPOLLRDHUP also wakes the loop when the peer shuts its side. EPOLL_CTL_ADD needs the descriptor
// to be unregistered, which Dispatch ensures before a connection is watched again.
void FrontServer::Watch(TConnection& c, uint32_t events) {
    epoll_event ev{};
    ev.events = events | EPOLLRDHUP;
    ev.data.fd = c.Fd;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, c.Fd, &ev);
}

// Frees the TConnection, so no reference to it may be used afterwards.
void FrontServer::Close(int fd) {
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    FConnections[fd].reset();
    --FOpen;
}

// Room for the largest head and body plus one buffer: with MaxHead 8192 and MaxBody 1048576, cap
// is 1073152.
size_t FrontServer::ReadInto(TConnection& c, bool& eof) {
    // Enough for one request in full and the start of the next; more waits in the socket.
    char buffer[16384];
    const size_t cap = FLimits.MaxHead + FLimits.MaxBody + sizeof buffer;
    eof = false;
    // One recv may pass the cap by up to one buffer; the loop stops at EAGAIN, end of stream or an
    // error.
    while (c.In.size() < cap) {
        ssize_t n = recv(c.Fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c.In.append(buffer, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // eof is true for an orderly close (0) and for any error other than EAGAIN.
            eof = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
    }
    return cap;
}

// Runs on the event thread for each readable connection it owns.
void FrontServer::Receive(TConnection& c) {
    char buffer[16384];
    if (c.State == TConnection::Draining) {
        // What a refused client still sends is read and dropped (a lingering close): closing with unread
        // data would reset the connection, and a client still writing its body would lose the answer.
        while (true) {
            ssize_t n = recv(c.Fd, buffer, sizeof buffer, 0);
            // Each read resets the deadline to a pause no later than LingerEnd; a read that
            // reaches the budget, end of stream or an error closes.
            if (n > 0 && size_t(n) < c.DrainLeft) {
                c.DrainLeft -= size_t(n);
                c.Deadline = std::min(TClock::now() + std::chrono::seconds(FLimits.LingerPauseSeconds), c.LingerEnd);
                continue;
            }
            // EAGAIN means everything sent so far is drained; wait for more.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            return Close(c.Fd);
        }
    }
    bool eof = false;
    const size_t cap = ReadInto(c, eof);
    // Complete goes to a worker; after Refused, Refuse has already sent the answer and switched to
    // Draining, so the connection stays open.
    TVerdict v = Examine(c);
    if (v == TVerdict::Complete)
        return Dispatch(c);
    if (v == TVerdict::Refused)
        return;
    if (eof)
        return Close(c.Fd);
    // The buffer reached its cap without any verdict.
    if (c.In.size() >= cap)
        Refuse(c, 400, "The request is not framed as HTTP");
}

// Resumable: each call takes up where the last left off, driven by State and Chunk. It returns
// NeedMore, Complete with c.Request built and any pipelined bytes left in In, or Refused after
// calling Refuse.
FrontServer::TVerdict FrontServer::Examine(TConnection& c) {
    auto now = TClock::now();
    if (c.State == TConnection::Idle) {
        // Blank lines before the request line are skipped; input made only of CR and LF leaves the
        // connection Idle.
        size_t skip = c.In.find_first_not_of("\r\n");
        c.In.erase(0, skip == std::string::npos ? c.In.size() : skip);
        if (c.In.empty())
            return TVerdict::NeedMore;
        c.State = TConnection::Head;
        c.Since = now;
        c.Deadline = now + std::chrono::seconds(FLimits.HeadSeconds);
    }
    if (c.State == TConnection::Head) {
        // The head ends after the earlier of "\n\r\n" and "\n\n"; for "GET / HTTP/1.1\r\nHost:
        // a\r\n\r\n" end is the whole length. npos is the largest size_t, so std::min picks any
        // match.
        size_t crlf = c.In.find("\n\r\n"), lf = c.In.find("\n\n");
        size_t end = std::min(crlf == std::string::npos ? crlf : crlf + 3, lf == std::string::npos ? lf : lf + 2);
        // An end past MaxHead counts as not found; In is then already longer than MaxHead, so the
        // request is refused with 431.
        if (end == std::string::npos || end > FLimits.MaxHead) {
            if (c.In.size() > FLimits.MaxHead) {
                Refuse(c, 431, "The request head is too long");
                return TVerdict::Refused;
            }
            return TVerdict::NeedMore;
        }
        std::string head = c.In.substr(0, end);
        c.In.erase(0, end);
        std::vector<std::string> lines;
        // Splits on LF and drops a trailing CR; the head ends in LF, so the last piece is the
        // blank line.
        for (size_t pos = 0; pos < head.size();) {
            size_t nl = head.find('\n', pos);
            std::string line = head.substr(pos, nl - pos);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            pos = nl + 1;
        }
        lines.pop_back(); // the blank line
        c.RequestLine = lines.front();
        // Kept as text so repeats can be compared: identical values pass, different ones are
        // refused.
        std::optional<std::string> length;
        std::string encoding, expect;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            size_t colon = line.find(':');
            // Folded lines and names with blanks are how requests get smuggled past a proxy.
            if (colon == std::string::npos || colon == 0 || line.find_first_of(" \t") < colon) {
                Refuse(c, 400, "Malformed header line");
                return TVerdict::Refused;
            }
            std::string name = Lower(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
            if (name == "content-length") {
                // Only digits and at most 18 of them, so stoull below cannot overflow.
                if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos ||
                    (length && *length != value)) {
                    Refuse(c, 400, "Malformed Content-Length");
                    return TVerdict::Refused;
                }
                length = value;
            } else if (name == "transfer-encoding") {
                // Repeated Transfer-Encoding headers are joined by commas, so only a single plain
                // "chunked" passes; "gzip, chunked" gets 501.
                encoding += (encoding.empty() ? "" : ",") + Lower(value);
            } else if (name == "expect") {
                expect = Lower(value);
            } else {
                // Content-Length, Transfer-Encoding and Expect are left out because the request
                // handed on carries its own Content-Length.
                c.Headers += line + "\r\n";
            }
        }
        if (!encoding.empty()) {
            if (length) {
                Refuse(c, 400, "Both Content-Length and Transfer-Encoding");
                return TVerdict::Refused;
            }
            if (encoding != "chunked") {
                Refuse(c, 501, "Only the chunked transfer encoding is understood");
                return TVerdict::Refused;
            }
            c.Chunked = true;
        }
        c.Length = length ? std::stoull(*length) : 0;
        if (c.Length > FLimits.MaxBody) {
            Refuse(c, 413, "The body is too large");
            return TVerdict::Refused;
        }
        if (!expect.empty()) {
            if (expect != "100-continue") {
                Refuse(c, 417, "Unknown expectation");
                return TVerdict::Refused;
            }
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            // The 100 Continue goes out only when a body is expected, as a single best-effort
            // non-blocking send.
            if (c.Chunked || c.Length > 0)
                send(c.Fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        c.State = TConnection::Body;
        c.Deadline = now + std::chrono::seconds(FLimits.BodySeconds);
    }

    if (!c.Chunked) {
        if (c.In.size() < c.Length)
            return TVerdict::NeedMore;
        c.Request = c.RequestLine + "\r\n" + c.Headers;
        // An empty POST still says Content-Length: 0.
        if (c.Length > 0 || c.RequestLine.rfind("POST ", 0) == 0)
            c.Request += "Content-Length: " + std::to_string(c.Length) + "\r\n";
        c.Request += "\r\n";
        // The body moves into Request; what follows it stays in In for the next request.
        c.Request.append(c.In, 0, c.Length);
        c.In.erase(0, c.Length);
        return TVerdict::Complete;
    }

    // A chunked body is decoded as it comes, and what is decoded leaves the input.
    size_t pos = 0;
    auto bad = [&](int status, const char* message) {
        Refuse(c, status, message);
        return TVerdict::Refused;
    };
    // pos counts input used in this call and is erased at the end, so a resumed call starts at 0
    // with Chunk and ChunkLeft carrying the state.
    while (true) {
        if (c.Chunk == TConnection::ChunkData) {
            size_t n = std::min(c.ChunkLeft, c.In.size() - pos);
            c.Decoded.append(c.In, pos, n);
            pos += n;
            c.ChunkLeft -= n;
            if (c.ChunkLeft > 0)
                break;
            c.Chunk = TConnection::ChunkEnd;
            continue;
        }
        size_t nl = c.In.find('\n', pos);
        // After the data only CRLF or LF may follow; any other byte, or more than one byte before
        // LF, is malformed.
        if (c.Chunk == TConnection::ChunkEnd) {
            if (pos < c.In.size() && c.In[pos] != '\r' && c.In[pos] != '\n')
                return bad(400, "Malformed chunk");
            if (nl == std::string::npos)
                break;
            if (nl - pos > 1)
                return bad(400, "Malformed chunk");
            pos = nl + 1;
            c.Chunk = TConnection::ChunkSize;
            continue;
        }
        if (nl == std::string::npos) {
            // A size or trailer line with no LF within 1024 bytes is refused, 431 in the trailer
            // and 400 otherwise.
            if (c.In.size() - pos > 1024)
                return bad(c.Chunk == TConnection::Trailer ? 431 : 400, "Malformed chunk");
            break;
        }
        std::string line = c.In.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = nl + 1;
        // Trailer lines count against MaxHead and are dropped; the blank line ends the body, and
        // the request carries the decoded length.
        if (c.Chunk == TConnection::Trailer) {
            c.TrailerBytes += line.size();
            if (c.TrailerBytes > FLimits.MaxHead)
                return bad(431, "The trailer is too long");
            if (!line.empty())
                continue;
            c.In.erase(0, pos);
            c.Request = c.RequestLine + "\r\n" + c.Headers + "Content-Length: " + std::to_string(c.Decoded.size()) +
                        "\r\n\r\n" + c.Decoded;
            std::string().swap(c.Decoded);
            return TVerdict::Complete;
        }
        // Extensions after ';' are ignored: "1a;x=y" gives 26. At most 8 hex digits keep stoul in
        // range; more digits give 413.
        std::string digits = Trim(line.substr(0, line.find(';')));
        if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return bad(digits.size() > 8 ? 413 : 400, digits.size() > 8 ? "The body is too large" : "Malformed chunk size");
        size_t size = std::stoul(digits, nullptr, 16);
        // The check adds the decoded total, so many small chunks cannot exceed MaxBody together.
        if (c.Decoded.size() + size > FLimits.MaxBody)
            return bad(413, "The body is too large");
        c.ChunkLeft = size;
        // A zero-size chunk starts the trailer.
        c.Chunk = size == 0 ? TConnection::Trailer : TConnection::ChunkData;
    }
    // Decoded input leaves In, so In stays small however long the body is.
    c.In.erase(0, pos);
    return TVerdict::NeedMore;
}

// Sends a JSON error with Connection: close once, without blocking, shuts the write side, logs the
// refusal and switches to Draining.
void FrontServer::Refuse(TConnection& c, int status, const std::string& message) {
    std::string body = "{\"error\":\"" + message + "\"}";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
    send(c.Fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(c.Fd, SHUT_WR);
    if (FFrontLog) {
        // The protocol is cut off at the last space, so "GET /x HTTP/1.1" logs "GET /x"; with no
        // request line "- -" is logged.
        std::string line = c.RequestLine.empty() ? std::string("- -") : c.RequestLine.substr(0, c.RequestLine.rfind(' '));
        FFrontLog(c.RemoteIp + " " + Printable(line.substr(0, 512)) + " " + std::to_string(status));
    }
    c.Reset();
    // Bytes already received, pipelined ones included, are dropped.
    std::string().swap(c.In);
    c.State = TConnection::Draining;
    c.DrainLeft = FLimits.LingerBytes;
    c.LingerEnd = TClock::now() + std::chrono::seconds(FLimits.LingerSeconds);
    // For 408 the drain budget is 1 MiB and the linger ends after 2 seconds.
    if (status == 408) {
        // Too slow already: a moment to take the answer, no more.
        c.DrainLeft = 1 << 20;
        c.LingerEnd = TClock::now() + std::chrono::seconds(2);
    }
    // Whichever comes first, the next pause or LingerEnd; CheckDeadlines closes a Draining
    // connection once this passes.
    c.Deadline = std::min(TClock::now() + std::chrono::seconds(FLimits.LingerPauseSeconds), c.LingerEnd);
}

// Removed from epoll before it is queued, so the event thread gets no events while the worker owns
// it; Owned makes CheckDeadlines and eviction skip it.
void FrontServer::Dispatch(TConnection& c) {
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, c.Fd, nullptr);
    c.State = TConnection::Busy;
    c.Owned = true;
    {
        std::lock_guard lock(FQueueLock);
        FQueue.push_back(&c);
    }
    FQueueReady.notify_one();
}

void FrontServer::Returned(TConnection* c, bool keep) {
    c->Owned = false;
    // The descriptor is already out of epoll since Dispatch, so it is closed directly.
    if (!keep) {
        close(c->Fd);
        FConnections[c->Fd].reset();
        --FOpen;
        return;
    }
    // A Holding connection stays out of epoll until its answer is sent.
    if (c->State == TConnection::Holding)
        return; // CheckDeadlines sends the answer
    // The worker has left it waiting for (the rest of) its next request, or refused.
    Watch(*c, EPOLLIN);
}

void FrontServer::SendHeld(TConnection& c) {
    // A few hundred bytes: they fit in the socket, or the client is not reading and goes.
    ssize_t n = send(c.Fd, c.Held.data(), c.Held.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A single non-blocking send; a partial one closes the connection.
    bool whole = n == ssize_t(c.Held.size());
    std::string().swap(c.Held);
    if (!whole || c.CloseAfterHeld)
        return Close(c.Fd);
    // The connection is Idle again with a fresh IdleSeconds deadline before In is examined for a
    // request that came with the last one.
    c.Reset();
    c.State = TConnection::Idle;
    c.Since = TClock::now();
    c.Deadline = c.Since + std::chrono::seconds(FLimits.IdleSeconds);
    Watch(c, EPOLLIN);
    // The next request may have come with the last one.
    if (!c.In.empty() && Examine(c) == TVerdict::Complete)
        Dispatch(c);
}

// Runs on the event thread and skips connections a worker owns.
void FrontServer::CheckDeadlines() {
    auto now = TClock::now();
    for (auto& c : FConnections) {
        if (!c || c->Owned || c->Deadline > now)
            continue;
        // Holding sends its answer, Head and Body get 408, and Idle, Draining or Busy past the
        // deadline are closed.
        if (c->State == TConnection::Holding)
            SendHeld(*c);
        else if (c->State == TConnection::Head || c->State == TConnection::Body)
            Refuse(*c, 408, "The request took too long");
        else
            Close(c->Fd);
    }
}

} // namespace tvx
