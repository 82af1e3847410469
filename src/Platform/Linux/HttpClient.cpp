#include "Platform/HttpClient.h"

#include "Base/Cancellation.h"
#include "Lib/RateLimiter.h"

#include <QIODevice>
#include <QList>
#include <QUrl>
#include <curl/curl.h>
#include <chrono>
#include <thread>
#include <exception>
#include <memory>
#include <mutex>

namespace {

constexpr long ConnectTimeoutSeconds = 60;
constexpr long StallTimeSeconds = 60;
constexpr long MaxRedirects = 10;

void EnsureCurlStarted() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
    const void* Sender = nullptr;
    CURL* Handle = nullptr;
    QIODevice* Sink = nullptr;
    QIODevice* Source = nullptr;
    const TReceiveDataEvent* OnReceiveData = nullptr;
    const TResponseStartEvent* OnResponseStart = nullptr;
    TNetHeaders Headers; // of the latest answer (redirects start them anew)
    bool Started = false;
    // Whether the current answer's body is the caller's: the body of a redirect that is followed is not.
    enum { Unknown, Redirect, Final } Hop = Unknown;
    bool HasLocation = false; // curl knows a redirect's target only once its body is over
    qint64 ReadCount = 0;
    // Bodies count against the speed limit. Inside a transfer group a body the limit holds back pauses
    // the transfer until there is allowance again; a lone request (Waits) waits for it on its thread.
    bool Limited = false;
    bool Waits = false;
    bool Paused = false;
    // An error raised inside a curl callback must not unwind through C code: it waits here until
    // curl has returned.
    std::exception_ptr Error;
};

// Tells the caller about the final answer once, before its body.
void StartResponse(TTransfer* t) {
    if (t->Started)
        return;
    t->Started = true;
    if (t->OnResponseStart && *t->OnResponseStart) {
        long status = 0;
        curl_easy_getinfo(t->Handle, CURLINFO_RESPONSE_CODE, &status);
        (*t->OnResponseStart)(int(status), t->Headers);
    }
}

size_t ReadHeader(char* data, size_t size, size_t count, void* userData) {
    auto* t = static_cast<TTransfer*>(userData);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->Headers.clear();
        t->HasLocation = false;
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        const QByteArray name = line.left(colon).trimmed();
        t->HasLocation = t->HasLocation || name.compare("Location", Qt::CaseInsensitive) == 0;
        t->Headers.append({QString::fromLatin1(name), QString::fromLatin1(line.mid(colon + 1).trimmed())});
    }
    return length;
}

bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a redirect answer leads to, or null when the answer is final.
const char* RedirectTarget(CURL* h) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (!IsRedirectStatus(status) || curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK)
        return nullptr;
    return location;
}

qint64 SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct TGlobalLimit {
    std::mutex Lock;
    TRateLimiter Limiter;
};

// One for the process: a static inside the template below would be one per caller.
TGlobalLimit& GlobalLimit() {
    static TGlobalLimit limit;
    return limit;
}

// Runs Use on the shared limiter, under its lock, with the time of now.
template <class F>
auto WithLimiter(F&& Use) {
    TGlobalLimit& limit = GlobalLimit();
    std::lock_guard lock(limit.Lock);
    return Use(limit.Limiter, SteadyNs());
}

bool LimitAllows() {
    return WithLimiter([](TRateLimiter& l, qint64 now) { return l.Allows(now); });
}

void LimitTake(qint64 bytes) {
    WithLimiter([bytes](TRateLimiter& l, qint64 now) { l.Take(bytes, now); });
}

// Milliseconds until bodies may flow again, rounded up; 0 when they may now.
long LimitWaitMs() {
    return WithLimiter([](TRateLimiter& l, qint64 now) { return long((l.WaitNs(now) + 999'999) / 1'000'000); });
}

size_t WriteBody(char* data, size_t size, size_t count, void* userData) {
    auto* t = static_cast<TTransfer*>(userData);
    const qint64 length = qint64(size * count);
    if (t->Hop == TTransfer::Unknown) {
        long status = 0;
        curl_easy_getinfo(t->Handle, CURLINFO_RESPONSE_CODE, &status);
        t->Hop = IsRedirectStatus(status) && t->HasLocation ? TTransfer::Redirect : TTransfer::Final;
    }
    if (t->Hop == TTransfer::Redirect)
        return size_t(length);
    try {
        if (t->Limited) {
            if (t->Waits) {
                while (!LimitAllows()) {
                    ThrowIfThreadStopped();
                    std::this_thread::sleep_for(std::chrono::milliseconds(qBound(1L, LimitWaitMs(), 100L)));
                }
            } else if (!LimitAllows()) {
                t->Paused = true;
                return CURL_WRITEFUNC_PAUSE; // curl keeps the bytes and hands them over again when resumed
            }
            LimitTake(length);
        }
        StartResponse(t);
        if (t->Sink->write(data, length) != length)
            throw EInOutError(QStringLiteral("Unable to write the response: %1").arg(t->Sink->errorString()));
    } catch (...) {
        t->Error = std::current_exception();
        return 0; // makes curl stop with a write error
    }
    t->ReadCount += length;
    return size_t(length);
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* userData) {
    auto* t = static_cast<TTransfer*>(userData);
    const qint64 n = t->Source->read(buffer, qint64(size * count));
    if (n < 0) {
        t->Error = std::make_exception_ptr(
            EInOutError(QStringLiteral("Unable to read the request body: %1").arg(t->Source->errorString())));
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

// A redirect that keeps the method (307, 308) sends the body again.
int SeekBody(void* userData, curl_off_t offset, int origin) {
    auto* t = static_cast<TTransfer*>(userData);
    if (origin != SEEK_SET || !t->Source->seek(qint64(offset)))
        return CURL_SEEKFUNC_CANTSEEK;
    return CURL_SEEKFUNC_OK;
}

int Progress(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(userData);
    try {
        ThrowIfThreadStopped();
        if (!t->OnReceiveData || !*t->OnReceiveData || t->Hop == TTransfer::Redirect)
            return 0;
        curl_off_t contentLength = -1;
        curl_easy_getinfo(t->Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
        bool abort = false;
        (*t->OnReceiveData)(t->Sender, qint64(contentLength), t->ReadCount, abort);
        if (abort)
            throw EAbort(QStringLiteral("Operation aborted"));
    } catch (...) {
        t->Error = std::current_exception();
        return 1; // aborts the transfer
    }
    return 0;
}

// Header values come from files and the service; a line break in one would split the request.
QByteArray HeaderLine(const TNameValuePair& header) {
    QString value = header.Value;
    value.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    if (value.isEmpty())
        return header.Name.toUtf8() + ';'; // curl's way to send a header with an empty value
    return header.Name.toUtf8() + ": " + value.toUtf8();
}

using TCurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// A handle of one request's own, cleaned up with it.
class THandleLease {
public:
    THandleLease() {
        EnsureCurlStarted();
        FHandle = curl_easy_init();
        if (!FHandle)
            throw ENetHTTPClientException(QStringLiteral("Unable to create an HTTP request"));
    }
    ~THandleLease() { curl_easy_cleanup(FHandle); }
    THandleLease(const THandleLease&) = delete;
    THandleLease& operator=(const THandleLease&) = delete;
    CURL* Handle() const { return FHandle; }

private:
    CURL* FHandle = nullptr;
};

// Scheme, host and port: requests carry the launcher's headers and bodies only to the origin asked.
QString OriginOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(scheme == QStringLiteral("https") ? 443 : 80));
}

TNetErrorKind KindOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return TNetErrorKind::NoConnection;
    case CURLE_OPERATION_TIMEDOUT:
        return TNetErrorKind::TimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return TNetErrorKind::ConnectionBroken;
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
        return TNetErrorKind::Damaged;
    default:
        return TNetErrorKind::Other;
    }
}

[[noreturn]] void RaiseTransportError(CURLcode code, const char* errorText) {
    const QString detail =
        errorText[0] ? QString::fromUtf8(errorText).trimmed() : QString::fromUtf8(curl_easy_strerror(code));
    const QString technical = QStringLiteral("Error sending data: (%1) %2").arg(int(code)).arg(detail);
    const TNetErrorKind kind = KindOf(code);
    QString message;
    switch (kind) {
    case TNetErrorKind::NoConnection:
        message = QStringLiteral("Нет связи с сервером. Проверьте подключение к интернету и повторите попытку.");
        break;
    case TNetErrorKind::TimedOut:
        message = QStringLiteral("Сервер не ответил вовремя. Повторите попытку позже.");
        break;
    case TNetErrorKind::ConnectionBroken:
        message = QStringLiteral("Связь с сервером прервалась. Повторите попытку.");
        break;
    case TNetErrorKind::Damaged:
        message = QStringLiteral("Сервер прислал повреждённые данные. Повторите попытку позже.");
        break;
    case TNetErrorKind::Other:
        message = technical;
        break;
    }
    throw ENetHTTPClientException(message, kind, technical);
}

// One request's headers, addresses and redirect state, across its hops.
struct TRequest {
    TTransfer Transfer;
    TCurlList List{nullptr, &curl_slist_free_all};
    QByteArray HopUrl;
    QString Origin;
    bool OwnOrigin = true;
    long Hops = 0;
    char ErrorText[CURL_ERROR_SIZE] = {0};
};

void AppendHeader(TCurlList& list, const QByteArray& line) {
    curl_slist* next = curl_slist_append(list.get(), line.constData());
    if (!next)
        throw ENetHTTPClientException(QStringLiteral("Unable to create an HTTP request"));
    list.release();
    list.reset(next);
}

// Sets every option of the request on its handle, and the first hop.
void PrepareRequest(TRequest& r, CURL* h, const QString& url, const TNetHeaders& headers) {
    TTransfer& t = r.Transfer;
    t.Handle = h;
    for (const auto& header : headers)
        AppendHeader(r.List, HeaderLine(header));
    // Without this curl waits for a "100 Continue" before sending larger bodies.
    if (t.Source)
        AppendHeader(r.List, "Expect:");

    // Spaces and non-ASCII characters of file names are escaped here; existing escapes stay as they are.
    r.HopUrl = QUrl(url, QUrl::TolerantMode).toEncoded();
    r.Origin = OriginOf(QUrl::fromEncoded(r.HopUrl));

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r.ErrorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Larger reads mean fewer writes to the sink and fewer progress calls per megabyte; under a speed
    // limit smaller ones keep the flow even.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, t.Limited && DownloadRateLimit() > 0 ? 16L * 1024 : 256L * 1024);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop: curl would send every header of ours to any host.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallTimeSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_PRIVATE, &r);
    // curl calls back at least once a second while it waits, which is when a stop is seen.
    const bool watch = (t.OnReceiveData && *t.OnReceiveData) || ThreadStopToken().stop_possible();
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, watch ? 0L : 1L);
}

// Points the handle at the current hop.
void StartHop(TRequest& r) {
    TTransfer& t = r.Transfer;
    CURL* h = t.Handle;
    curl_easy_setopt(h, CURLOPT_URL, r.HopUrl.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, r.OwnOrigin ? r.List.get() : nullptr);
    if (t.Source) {
        if (!t.Source->seek(0))
            throw EInOutError(QStringLiteral("Unable to read the request body"));
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.Source->size()));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
        curl_easy_setopt(h, CURLOPT_READDATA, &t);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &SeekBody);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    t.Hop = TTransfer::Unknown;
    t.Paused = false;
    r.ErrorText[0] = 0;
}

// After a hop ended with Code: true with the final status in Status, or false when the request goes on
// to the redirect's target (StartHop again). Raises what ended the request.
bool FinishHop(TRequest& r, CURLcode code, int& status) {
    TTransfer& t = r.Transfer;
    CURL* h = t.Handle;
    if (t.Error)
        std::rethrow_exception(t.Error);
    if (code != CURLE_OK)
        RaiseTransportError(code, r.ErrorText);
    const char* target = RedirectTarget(h);
    if (!target) {
        StartResponse(&t); // an answer without a body
        long answer = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer);
        status = int(answer);
        return true;
    }
    if (r.Hops++ >= MaxRedirects)
        throw ENetHTTPClientException(
            QStringLiteral("Error sending data: (47) Number of redirects hit maximum amount"));
    const QByteArray next(target);
    const QUrl nextUrl = QUrl::fromEncoded(next);
    if (QUrl::fromEncoded(r.HopUrl).scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
        nextUrl.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
        throw ENetHTTPClientException(
            QStringLiteral("Сервер перенаправил защищённый запрос на незащищённый адрес %1; запрос прерван.")
                .arg(QString::fromUtf8(next)));
    if (OriginOf(nextUrl) != r.Origin) {
        // A body (a login, a registration) is never sent to a host that was not asked.
        if (t.Source)
            throw ENetHTTPClientException(
                QStringLiteral("Сервер перенаправил запрос на другой адрес %1; данные запроса туда не "
                               "отправлены.")
                    .arg(QString::fromUtf8(next)));
        r.OwnOrigin = false; // and stays so: the other host may send us anywhere
    }
    // As browsers do: these turn a POST into a GET without body.
    long answer = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer);
    if (answer == 301 || answer == 302 || answer == 303)
        t.Source = nullptr;
    r.HopUrl = next;
    return false;
}

int Perform(const void* sender, const QString& url, const TNetHeaders& headers, QIODevice& sink,
            QIODevice* source, const TReceiveDataEvent* onReceiveData,
            const TResponseStartEvent* onResponseStart = nullptr, bool limited = false) {
    THandleLease lease;
    TRequest r;
    TTransfer& t = r.Transfer;
    t.Limited = limited;
    t.Waits = true;
    t.Sender = sender;
    t.Sink = &sink;
    t.Source = source;
    t.OnReceiveData = onReceiveData;
    t.OnResponseStart = onResponseStart;
    ThrowIfThreadStopped();
    PrepareRequest(r, lease.Handle(), url, headers);
    for (;;) {
        StartHop(r);
        int status = 0;
        if (FinishHop(r, curl_easy_perform(lease.Handle()), status))
            return status;
        ThrowIfThreadStopped();
    }
}

} // namespace

int THttpClient::Get(const QString& Url, QIODevice& ResponseContent, const TNetHeaders& Headers,
                     const TReceiveDataEvent& OnReceiveData, const TResponseStartEvent& OnResponseStart) {
    return Perform(this, Url, Headers, ResponseContent, nullptr, &OnReceiveData, &OnResponseStart, SpeedLimited);
}

int THttpClient::Post(const QString& Url, QIODevice& Source, QIODevice& ResponseContent,
                      const TNetHeaders& Headers) {
    return Perform(this, Url, Headers, ResponseContent, &Source, nullptr);
}

// ---- transfer groups --------------------------------------------------------------------------------

void SetDownloadRateLimit(qint64 BytesPerSecond) {
    WithLimiter([BytesPerSecond](TRateLimiter& l, qint64 now) { l.SetRate(BytesPerSecond, now); });
}

qint64 DownloadRateLimit() {
    return WithLimiter([](TRateLimiter& l, qint64) { return l.Rate(); });
}

struct THttpTransferGroup::TState {
    int MaxParallel = 1;
    CURLM* Multi = nullptr;
    QList<CURL*> Idle; // handles kept for the next transfers
};

THttpTransferGroup::THttpTransferGroup(int MaxParallel) : FState(std::make_unique<TState>()) {
    EnsureCurlStarted();
    FState->MaxParallel = qMax(1, MaxParallel);
    FState->Multi = curl_multi_init();
    if (!FState->Multi)
        throw ENetHTTPClientException(QStringLiteral("Unable to create an HTTP request"));
    // As many connections kept as transfers run at once; HTTP/2 puts the transfers on one.
    curl_multi_setopt(FState->Multi, CURLMOPT_MAXCONNECTS, long(FState->MaxParallel));
    curl_multi_setopt(FState->Multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
}

THttpTransferGroup::~THttpTransferGroup() {
    for (CURL* h : std::as_const(FState->Idle))
        curl_easy_cleanup(h);
    curl_multi_cleanup(FState->Multi); // closes the kept connections
}

void THttpTransferGroup::Run(const TNext& Next, const TDone& Done) {
    struct TActive {
        TTransferPtr Job;
        std::unique_ptr<TRequest> Request;
    };
    CURLM* multi = FState->Multi;
    std::vector<TActive> active;
    // A stop wakes the loop at once instead of at its next look.
    const std::stop_callback wakeOnStop(ThreadStopToken(), [multi] { curl_multi_wakeup(multi); });
    const std::stop_callback wakeOnShutdown(ShutdownToken(), [multi] { curl_multi_wakeup(multi); });

    const auto release = [&](size_t i) {
        CURL* h = active[i].Request->Transfer.Handle;
        curl_multi_remove_handle(multi, h);
        curl_easy_reset(h); // drops the pointers into the request
        FState->Idle.append(h);
        TActive ended = std::move(active[i]);
        active.erase(active.begin() + qsizetype(i));
        return ended;
    };
    // Every transfer still running ends with Why; their listeners' errors go nowhere, the first one counts.
    const auto stopAll = [&](std::exception_ptr Why) {
        while (!active.empty()) {
            TActive ended = release(active.size() - 1);
            try {
                Done(ended.Job, 0, Why);
            } catch (...) {
            }
        }
    };
    const auto start = [&](const TTransferPtr& Job) {
        CURL* h = nullptr;
        if (!FState->Idle.isEmpty())
            h = FState->Idle.takeLast();
        else
            h = curl_easy_init();
        if (!h)
            throw ENetHTTPClientException(QStringLiteral("Unable to create an HTTP request"));
        auto request = std::make_unique<TRequest>();
        TTransfer& t = request->Transfer;
        t.Sender = Job.get();
        t.Sink = Job->Sink;
        t.OnReceiveData = &Job->OnReceiveData;
        t.OnResponseStart = &Job->OnResponseStart;
        t.Limited = true;
        t.Handle = h;
        active.push_back({Job, std::move(request)});
        TRequest& r = *active.back().Request;
        try {
            PrepareRequest(r, h, Job->Url, Job->Headers);
            StartHop(r);
            if (curl_multi_add_handle(multi, h) != CURLM_OK)
                throw ENetHTTPClientException(QStringLiteral("Unable to create an HTTP request"));
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            TActive ended = release(active.size() - 1);
            Done(ended.Job, 0, error);
        }
    };

    try {
        for (;;) {
            ThrowIfThreadStopped();
            qint64 wakeInMs = 0;
            while (active.size() < size_t(FState->MaxParallel)) {
                wakeInMs = 0;
                TTransferPtr job = Next(wakeInMs);
                if (!job)
                    break;
                start(job);
            }
            if (active.empty()) {
                if (wakeInMs <= 0)
                    return;
                curl_multi_poll(multi, nullptr, 0, int(qMin<qint64>(wakeInMs, 1000)), nullptr);
                continue;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            bool ended = false;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                CURL* h = message->easy_handle;
                const CURLcode code = message->data.result;
                size_t i = 0;
                while (i < active.size() && active[i].Request->Transfer.Handle != h)
                    ++i;
                if (i == active.size())
                    continue;
                TRequest& r = *active[i].Request;
                int status = 0;
                std::exception_ptr error;
                bool final = true;
                try {
                    curl_multi_remove_handle(multi, h);
                    final = FinishHop(r, code, status);
                    if (!final) {
                        ThrowIfThreadStopped();
                        StartHop(r);
                        if (curl_multi_add_handle(multi, h) != CURLM_OK)
                            throw ENetHTTPClientException(QStringLiteral("Unable to create an HTTP request"));
                    }
                } catch (...) {
                    error = std::current_exception();
                    final = true;
                }
                if (final) {
                    ended = true;
                    TActive gone = release(i);
                    Done(gone.Job, error ? 0 : status, error);
                }
            }
            if (ended)
                continue; // the freed slots are filled and the new transfers started at once
            // Transfers the speed limit held back go on once there is allowance again.
            long timeoutMs = 250;
            bool paused = false;
            for (const TActive& a : active)
                paused = paused || a.Request->Transfer.Paused;
            if (paused) {
                const long waitMs = LimitWaitMs();
                if (waitMs == 0) {
                    for (TActive& a : active)
                        if (a.Request->Transfer.Paused) {
                            a.Request->Transfer.Paused = false;
                            curl_easy_pause(a.Request->Transfer.Handle, CURLPAUSE_CONT);
                        }
                    continue;
                }
                timeoutMs = qMin(timeoutMs, waitMs);
            }
            curl_multi_poll(multi, nullptr, 0, int(timeoutMs), nullptr);
        }
    } catch (...) {
        // The others learn of a stop as such; after another transfer's failure they were merely cut short.
        const bool stopped = ThreadStopToken().stop_requested() || ShutdownBegun();
        stopAll(stopped ? std::current_exception()
                        : std::make_exception_ptr(EAbort(QStringLiteral("Operation aborted"))));
        throw;
    }
}
