#pragma once

#include "Base/Exceptions.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QIODevice;

struct TNameValuePair {
    QString Name;
    QString Value;
};

// Request headers, sent in list order after the client's own ones.
using TNetHeaders = QList<TNameValuePair>;

// Receive progress: the announced body length (-1 while unknown) and the body bytes received so far.
// An exception thrown here ends the transfer and reaches the caller of Get unchanged; setting AAbort
// ends it with EAbort.
using TReceiveDataEvent =
    std::function<void(const void* Sender, qint64 AContentLength, qint64 AReadCount, bool& AAbort)>;

// The final answer's status and headers (names as sent), once they are all in and before the first byte
// of its body reaches the sink. An exception thrown here ends the transfer and reaches the caller of Get.
using TResponseStartEvent = std::function<void(int Status, const TNetHeaders& Headers)>;

// What went wrong with a connection, as far as the user can act on it.
enum class TNetErrorKind {
    Other,            // refused redirects, a request that could not be made, TLS and the like
    NoConnection,     // the name did not resolve or the host refused: no network, or the service is down
    TimedOut,         // the service did not answer in time
    ConnectionBroken, // the connection broke in the middle of the answer
    Damaged,          // what arrived cannot be what was sent
};

// A transport failure: name resolution, refused connection, time-out, TLS, too many redirects. The
// message is for the user (Russian where the kind is known); Technical keeps what curl said.
class ENetHTTPClientException : public Exception {
public:
    explicit ENetHTTPClientException(const QString& Message, TNetErrorKind AKind = TNetErrorKind::Other,
                                     const QString& ATechnical = {})
        : Exception(Message), Kind(AKind), Technical(ATechnical) {}
    QString ClassName() const override { return QStringLiteral("ENetHTTPClientException"); }
    bool ForUser() const override { return Kind != TNetErrorKind::Other; }
    QString Details() const override { return Technical; }
    // A new try may well succeed: the connection broke or the service was slow.
    bool Transient() const { return Kind == TNetErrorKind::TimedOut || Kind == TNetErrorKind::ConnectionBroken; }

    TNetErrorKind Kind;
    QString Technical;
};

// One HTTP request per call, on a connection of its own; no cookies or credentials are shared between
// requests (many files at once go through a THttpTransferGroup, which keeps its connections).
// Redirects are followed (at most 10). The caller's headers and the body go only to the origin asked
// (scheme, host and port): a redirect elsewhere is followed without the headers, and refused for a
// request with a body; a redirect from https to http is refused. 301, 302 and 303 turn a POST into a
// GET. Refusals and too many redirects raise ENetHTTPClientException.
// Certificates are checked, connecting may take 60 s and a transfer that
// receives nothing for 60 s is dropped. A stop of the work on the calling thread (TStopScope in
// Base/Cancellation.h) ends a request within a second with the scope's error, also one that waits on a
// service that does not answer. Usable from any thread.
class THttpClient {
public:
    // The body of a Get counts against the download speed limit, as a transfer group's bodies do.
    bool SpeedLimited = false;

    // Writes the final response's body into ResponseContent from its current position; returns the
    // final status code after redirects.
    int Get(const QString& Url, QIODevice& ResponseContent, const TNetHeaders& Headers,
            const TReceiveDataEvent& OnReceiveData = {}, const TResponseStartEvent& OnResponseStart = {});
    // Sends Source from its start as the body.
    int Post(const QString& Url, QIODevice& Source, QIODevice& ResponseContent, const TNetHeaders& Headers);
};

// One GET of a THttpTransferGroup; the fields mean what Get's arguments mean. The sink and the
// callbacks are used on the group's thread only.
struct THttpTransfer {
    QString Url;
    TNetHeaders Headers;
    QIODevice* Sink = nullptr;
    TReceiveDataEvent OnReceiveData;
    TResponseStartEvent OnResponseStart;
};

// Runs GET requests side by side on the calling thread: at most MaxParallel at once, over connections
// kept between them (HTTP/2 streams share one where the server offers it), so that many small files do
// not each wait out a round trip. Same rules as THttpClient (redirects, time-outs, the thread's stop);
// the bodies count against the download speed limit.
class THttpTransferGroup {
public:
    explicit THttpTransferGroup(int MaxParallel);
    ~THttpTransferGroup();
    THttpTransferGroup(const THttpTransferGroup&) = delete;
    THttpTransferGroup& operator=(const THttpTransferGroup&) = delete;

    using TTransferPtr = std::shared_ptr<THttpTransfer>;
    // Asked for the next transfer whenever a slot is free; null when there is none now. WakeInMs > 0
    // with null: ask again after that long (a retry waits out its pause); otherwise, once no transfer
    // runs any more, the run is over.
    using TNext = std::function<TTransferPtr(qint64& WakeInMs)>;
    // A transfer ended: its final status, or the error that ended it (Status 0). An exception thrown
    // here stops every other transfer, each of which is then told so (Error holds the stop), and
    // reaches the caller of Run. A stop of the thread's work does the same with its error.
    using TDone = std::function<void(const TTransferPtr& Transfer, int Status, std::exception_ptr Error)>;
    void Run(const TNext& Next, const TDone& Done);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The speed limit of downloads, for all transfer groups together, in bytes per second; 0: none. A
// change applies to the transfers already running.
void SetDownloadRateLimit(qint64 BytesPerSecond);
qint64 DownloadRateLimit();
