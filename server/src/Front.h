#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace tvx {

struct TFrontLimits {
    size_t MaxHead = 32 * 1024;   // request line and headers
    size_t MaxBody = 64 * 1024;   // after chunked decoding
    int HeadSeconds = 10;         // from a request's first byte (or a new connection) to its last header
    int BodySeconds = 30;         // from the last header to the body's last byte
    int IdleSeconds = 30;         // a kept-alive connection waiting for its next request
    // After a refusal the rest of the request is read and dropped, so that a client that sends its whole
    // body before it reads sees the answer instead of a reset: this much, for this long, with a pause
    // between reads of at most LingerPauseSeconds.
    size_t LingerBytes = 16 * 1024 * 1024;
    int LingerSeconds = 30;
    int LingerPauseSeconds = 5;
    int WriteSeconds = 60;        // one stalled write of an answer
    int Workers = 128;            // a worker waiting for a slow reader of its answer costs only memory
    int Running = 16;             // workers doing work at once; more only crowd two cores
    int Backlog = 4096;
};

// Leaves the calling worker's running slot to other requests for the life of the object, for waits that
// are not work (a free slot of the password hashing). Does nothing outside the workers.
class TStepAside {
public:
    TStepAside();
    ~TStepAside();
    TStepAside(const TStepAside&) = delete;
    TStepAside& operator=(const TStepAside&) = delete;

private:
    std::counting_semaphore<1024>* FSlot;
};

// For the request the calling worker handles: its answer is kept back and sent by the event thread at
// Until, and the worker goes on at once. For refusals that a client which does not wait for its turn
// would otherwise get as fast as it can ask. Does nothing outside the workers.
void AnswerAt(std::chrono::steady_clock::time_point until);

// The service's connections. httplib alone gives every connection a worker for as long as it is open
// and reads a chunked body without a limit; here one event thread holds the connections while their
// requests arrive, checks the framing (lengths, chunked bodies, time limits) and hands only complete
// requests to the workers, where httplib routes them and writes the answer.
class FrontServer : public httplib::Server {
public:
    explicit FrontServer(TFrontLimits limits = {});
    ~FrontServer() override;

    // The bound port, or -1. Port 0 takes a free port.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); Stop() may come from any thread, also before Run().
    void Run();
    void Stop();
    // One line per answer the front gives itself (refused framing); httplib's logger has the rest.
    void SetFrontLogger(std::function<void(const std::string&)> logger) { FFrontLog = std::move(logger); }

private:
    struct TConnection;
    enum class TVerdict { NeedMore, Complete, Refused };

    void Loop();
    void Work();
    void Accept();
    void Receive(TConnection& c);
    size_t ReadInto(TConnection& c, bool& eof); // returns the most it keeps

    TVerdict Examine(TConnection& c);
    void Refuse(TConnection& c, int status, const std::string& message);
    void Dispatch(TConnection& c);
    void Returned(TConnection* c, bool keep);
    void Close(int fd);
    void SendHeld(TConnection& c);
    void Watch(TConnection& c, uint32_t events);
    void CheckDeadlines();

    TFrontLimits FLimits;
    int FListen = -1, FEpoll = -1, FWake = -1;
    std::atomic<bool> FStop{false};
    std::vector<std::unique_ptr<TConnection>> FConnections; // by file descriptor
    size_t FOpen = 0, FMaxConnections = 1024;
    std::function<void(const std::string&)> FFrontLog;

    std::mutex FQueueLock;
    std::condition_variable FQueueReady;
    std::deque<TConnection*> FQueue;           // complete requests for the workers
    std::vector<std::pair<TConnection*, bool>> FBack; // handled, with "keep the connection"
    std::vector<std::thread> FWorkers;
    std::counting_semaphore<1024> FRunning;
};

} // namespace tvx
