#include "Service/EventReporter/Outbox.h"

#include "Base/Exceptions.h"
#include "Service/Net/HttpExceptions.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "App/User.h"
#include "Base/Guard.h"
#include "Service/EventReporter/Notifications.h"
#include "Service/Net/NetworkPool.h"
#include "Service/Net/RestClient.h"
#include "Service/Net/ServiceAnswered.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

// After a round that did not reach the service the next one comes after a pause that starts short, so
// that reports go soon after the network or the service is back, and doubles with every failed round up
// to a few minutes, so that a long outage costs little.
constexpr int FirstRetryMs = 2000;
constexpr int LongestRetryMs = 3 * 60 * 1000;
// After a round that did not reach the service, successful requests elsewhere wait this long before
// they bring on the next round: a download of many files must not hammer a broken endpoint.
constexpr qint64 QuietAfterFailureMs = 15000;

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What tells one score or event file from the next one the game writes under the same name.
QString FileStamp(const QString& FileName) {
    const QFileInfo info(FileName);
    if (!info.exists())
        return {};
    return QStringLiteral("%1:%2:%3")
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(info.metadataChangeTime().toMSecsSinceEpoch());
}

class TStmt {
public:
    TStmt(sqlite3* Db, const char* Sql) {
        if (sqlite3_prepare_v2(Db, Sql, -1, &FStmt, nullptr) != SQLITE_OK)
            throw EInOutError(QStringLiteral("Outbox: %1").arg(QString::fromUtf8(sqlite3_errmsg(Db))));
    }
    ~TStmt() { sqlite3_finalize(FStmt); }
    TStmt& Bind(int I, qint64 V) {
        sqlite3_bind_int64(FStmt, I, V);
        return *this;
    }
    TStmt& Bind(int I, const QString& V) {
        const QByteArray u = V.toUtf8();
        sqlite3_bind_text(FStmt, I, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return sqlite3_step(FStmt); }
    qint64 Int(int C) const { return sqlite3_column_int64(FStmt, C); }
    QString Text(int C) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(FStmt, C)),
                                 sqlite3_column_bytes(FStmt, C));
    }

private:
    sqlite3_stmt* FStmt = nullptr;
};

} // namespace

struct TReportOutbox::TDb {
    sqlite3* Handle = nullptr;
    mutable std::mutex Lock;
    // Score and event files whose reports this run took, by name and stamp.
    QSet<QString> Taken;

    ~TDb() { sqlite3_close_v2(Handle); }

    void Exec(const char* Sql) const {
        char* error = nullptr;
        if (sqlite3_exec(Handle, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const QString text = QString::fromUtf8(error ? error : sqlite3_errmsg(Handle));
            sqlite3_free(error);
            throw EInOutError(QStringLiteral("Outbox: %1").arg(text));
        }
    }
    TOutboxReport Row(TStmt& S) const {
        TOutboxReport r;
        r.Id = S.Int(0);
        r.Kind = TReportKind(S.Int(1));
        r.Url = S.Text(2);
        r.Text = S.Text(3);
        r.Token = S.Text(4);
        return r;
    }
};

namespace {

// Opens and prepares the file; raises when it is no usable outbox.
sqlite3* OpenDatabase(const QString& FileName) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(FileName).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    const auto fail = [&](const QString& Why) {
        sqlite3_close_v2(db);
        throw EInOutError(QStringLiteral("Outbox %1: %2").arg(FileName, Why));
    };
    if (rc != SQLITE_OK)
        fail(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(db, 5000);
    // Every commit is on disk before Add returns: the score file may go right after it.
    const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                        "CREATE TABLE IF NOT EXISTS reports(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                        " kind INTEGER NOT NULL, url TEXT NOT NULL, body TEXT NOT NULL,"
                        " token TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL, source TEXT, stamp TEXT);"
                        "CREATE INDEX IF NOT EXISTS reports_source ON reports(source);";
    char* error = nullptr;
    if (sqlite3_exec(db, setup, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        fail(text);
    }
    sqlite3_stmt* check = nullptr;
    bool ok = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
              sqlite3_step(check) == SQLITE_ROW &&
              qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
    sqlite3_finalize(check);
    if (!ok)
        fail(QStringLiteral("the file is damaged"));
    return db;
}

// Moves a damaged database (with its journal files) out of the way under "<name>.bad-<time>".
QString KeepDamagedDatabase(const QString& FileName) {
    const QString base =
        FileName + QStringLiteral(".bad-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString keep = base;
    for (int n = 1; QFileInfo::exists(keep); ++n)
        keep = base + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(FileName, keep))
        return {};
    for (const char* journal : {"-wal", "-shm"}) {
        const QString name = FileName + QLatin1String(journal);
        if (QFileInfo::exists(name) && !QFile::rename(name, keep + QLatin1String(journal)))
            QFile::remove(name);
    }
    return keep;
}

// The reports hold logins: the file and its journal are the user's alone, like "user.dat", from the
// moment they exist. SQLite gives its -wal and -shm files the database file's mode, so the database is
// made owner-only before SQLite opens it, and files an older version left readable are closed first.
const QString& OwnerOnly(const QString& FileName) {
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(FileName);
    if (!file.exists())
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner); // an empty file is an empty database
    for (const char* suffix : {"", "-wal", "-shm"})
        if (QFileInfo::exists(FileName + QLatin1String(suffix)))
            QFile::setPermissions(FileName + QLatin1String(suffix), owner);
    return FileName;
}

} // namespace

TReportOutbox::TReportOutbox(const QString& FileName, int MaxReports)
    : FDb(std::make_unique<TDb>()), FFileName(FileName), FMaxReports(MaxReports) {
    QDir().mkpath(QFileInfo(FileName).absolutePath());
    const bool existed = QFileInfo::exists(FileName);
    try {
        FDb->Handle = OpenDatabase(OwnerOnly(FileName));
    } catch (const EInOutError&) {
        if (!existed)
            throw;
        FKeptAside = KeepDamagedDatabase(FileName);
        if (FKeptAside.isEmpty())
            throw;
        FDb->Handle = OpenDatabase(OwnerOnly(FileName));
    }
    // A run that ended between keeping a report and deleting its file left the file behind: it is
    // done with.
    TStmt sources(FDb->Handle, "SELECT source, stamp FROM reports WHERE source IS NOT NULL");
    while (sources.Step() == SQLITE_ROW) {
        const QString source = sources.Text(0), stamp = sources.Text(1);
        if (!stamp.isEmpty() && FileStamp(source) == stamp)
            QFile::remove(source);
    }
}

TReportOutbox::~TReportOutbox() = default;

bool TReportOutbox::Add(TReportKind Kind, const QString& Url, const QString& Text, const QString& Token,
                        const QString& SourceFile) {
    std::lock_guard lock(FDb->Lock);
    const QString stamp = SourceFile.isEmpty() ? QString() : FileStamp(SourceFile);
    try {
        if (!stamp.isEmpty()) {
            const QString key = SourceFile + QLatin1Char('|') + stamp;
            TStmt seen(FDb->Handle, "SELECT 1 FROM reports WHERE source=? AND stamp=?");
            if (FDb->Taken.contains(key) || seen.Bind(1, SourceFile).Bind(2, stamp).Step() == SQLITE_ROW) {
                QFile::remove(SourceFile); // its report is kept already
                return true;
            }
        }
        FDb->Exec("BEGIN IMMEDIATE");
        try {
            TStmt count(FDb->Handle, "SELECT COUNT(*) FROM reports");
            qint64 n = count.Step() == SQLITE_ROW ? count.Int(0) : 0;
            for (; n >= FMaxReports; --n) {
                // Full: the oldest score makes room first, as scores are the most numerous and the least
                // missed; events and installs go only when nothing else is left.
                FDb->Exec("DELETE FROM reports WHERE id=(SELECT id FROM reports WHERE kind=1 ORDER BY id LIMIT 1)");
                if (sqlite3_changes(FDb->Handle) == 0)
                    FDb->Exec("DELETE FROM reports WHERE id=(SELECT id FROM reports ORDER BY id LIMIT 1)");
            }
            TStmt insert(FDb->Handle,
                         "INSERT INTO reports(kind, url, body, token, created, source, stamp) VALUES(?,?,?,?,?,?,?)");
            insert.Bind(1, qint64(Kind)).Bind(2, Url).Bind(3, Text).Bind(4, Token);
            insert.Bind(5, QDateTime::currentSecsSinceEpoch());
            if (!stamp.isEmpty())
                insert.Bind(6, SourceFile).Bind(7, stamp);
            if (insert.Step() != SQLITE_DONE)
                throw EInOutError(QString::fromUtf8(sqlite3_errmsg(FDb->Handle)));
            FDb->Exec("COMMIT");
        } catch (...) {
            sqlite3_exec(FDb->Handle, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const Exception&) {
        return false;
    }
    if (!stamp.isEmpty()) {
        FDb->Taken.insert(SourceFile + QLatin1Char('|') + stamp);
        QFile::remove(SourceFile);
    }
    return true;
}

std::optional<TOutboxReport> TReportOutbox::Next(qint64 AfterId) const {
    std::lock_guard lock(FDb->Lock);
    TStmt s(FDb->Handle, "SELECT id, kind, url, body, token FROM reports WHERE id>? ORDER BY id LIMIT 1");
    s.Bind(1, AfterId);
    if (s.Step() != SQLITE_ROW)
        return std::nullopt;
    return FDb->Row(s);
}

std::vector<TOutboxReport> TReportOutbox::All() const {
    std::lock_guard lock(FDb->Lock);
    TStmt s(FDb->Handle, "SELECT id, kind, url, body, token FROM reports ORDER BY id");
    std::vector<TOutboxReport> result;
    while (s.Step() == SQLITE_ROW)
        result.push_back(FDb->Row(s));
    return result;
}

void TReportOutbox::Remove(qint64 Id) {
    std::lock_guard lock(FDb->Lock);
    TStmt(FDb->Handle, "DELETE FROM reports WHERE id=?").Bind(1, Id).Step();
}

void TReportOutbox::ClearToken(qint64 Id) {
    std::lock_guard lock(FDb->Lock);
    TStmt(FDb->Handle, "UPDATE reports SET token='' WHERE id=?").Bind(1, Id).Step();
}

int TReportOutbox::Count() const {
    std::lock_guard lock(FDb->Lock);
    TStmt s(FDb->Handle, "SELECT COUNT(*) FROM reports");
    return s.Step() == SQLITE_ROW ? int(s.Int(0)) : 0;
}

// ---- sending ------------------------------------------------------------------------------------------

namespace {

bool IsTransient(int Status) {
    // The service is there but cannot take it now.
    return Status >= 500 || Status == 408 || Status == 429;
}

} // namespace

TSendResult SendReport(TOutboxReport& Report, TReportOutbox* Box, bool* Answered) {
    for (int attempt = 0;; ++attempt) {
        TRestClient net;
        net.UserToken = Report.Token;
        try {
            const QString answer = net.Post(Report.Url, EncodePayload(Report.Text));
            if (Report.Kind == TReportKind::InGameEvent && !answer.isEmpty())
                ShowEarnedAchievements(answer);
            return TSendResult::Accepted;
        } catch (const ERestClientException& e) {
            if (e.StatusCode == 401 && !Report.Token.isEmpty() && attempt == 0) {
                // A stale login: a launcher event logs the user out when it was the current one; the
                // report itself still counts for this installation.
                if (Report.Kind == TReportKind::LauncherEvent) {
                    const QString stale = Report.Token;
                    try {
                        RunOnMainThread([stale] {
                            if (CurrentUser().Token() == stale)
                                CurrentUser().ResetToken();
                        });
                    } catch (...) {
                    }
                }
                Report.Token.clear();
                if (Box)
                    Box->ClearToken(Report.Id);
                continue;
            }
            if (Answered)
                *Answered = true;
            return IsTransient(e.StatusCode) ? TSendResult::NotReached : TSendResult::Refused;
        } catch (...) {
            return TSendResult::NotReached; // no connection, a time-out
        }
    }
}

namespace {

std::mutex gLock;
std::shared_ptr<TReportOutbox> gOutbox;
bool gOpenFailed = false;
std::atomic<int> gCount{0};
std::function<void(int)> gListener;
std::atomic<bool> gRunning{false};
std::atomic<bool> gAgain{false};
std::atomic<qint64> gLastFailureMs{-QuietAfterFailureMs};
// A round that found the service unreachable ends its quiet time at the next answer of the service.
std::atomic<bool> gLastFailureRefusedService{false};
std::atomic<bool> gRetrying{false};
// The service answered another request while a round ran: a round asked for then is worth its while.
std::atomic<bool> gAnsweredDuringRound{false};
std::atomic<int> gFailedRounds{0};
QPointer<QTimer> gRetryTimer;
thread_local bool tInRound = false;
// Reports the service took in this run: should taking one out of the file fail, it is still not sent
// again.
std::mutex gAcceptedLock;
QSet<qint64> gAccepted;

void NotifyCount(int Count) {
    gCount = Count;
    std::function<void(int)> listener;
    {
        std::lock_guard lock(gLock);
        listener = gListener;
    }
    if (listener)
        QueueOnMainThread([listener, Count] { listener(Count); });
}

int RetryPauseMs(int FailedRounds) {
    qint64 pause = FirstRetryMs;
    for (int i = 1; i < FailedRounds && pause < LongestRetryMs; ++i)
        pause *= 2;
    return int(qMin<qint64>(pause, LongestRetryMs));
}

void ScheduleRetry() {
    if (!gRetrying || !QCoreApplication::instance())
        return;
    const int pause = RetryPauseMs(gFailedRounds);
    QueueOnMainThread([pause] {
        if (!gRetrying)
            return;
        if (!gRetryTimer) {
            gRetryTimer = new QTimer(QCoreApplication::instance());
            gRetryTimer->setSingleShot(true);
            QObject::connect(gRetryTimer, &QTimer::timeout, Guarded(gRetryTimer, [] { FlushOutbox(); }));
        }
        if (!gRetryTimer->isActive() || gRetryTimer->remainingTime() > pause)
            gRetryTimer->start(pause);
    });
}

// One pass over what waits, oldest first. A service that is not reached keeps the rest of its reports
// for later; reports meant for another address still go. True when a service was not reached.
bool RunRound(TReportOutbox& Box) {
    QSet<QString> unreachable;
    bool failed = false, answered = false;
    qint64 after = 0;
    while (auto report = Box.Next(after)) {
        after = report->Id;
        const QUrl url(report->Url);
        const QString origin = url.scheme() + QStringLiteral("://") + url.authority();
        if (unreachable.contains(origin))
            continue;
        {
            std::lock_guard lock(gAcceptedLock);
            if (gAccepted.contains(report->Id)) {
                Box.Remove(report->Id);
                continue;
            }
        }
        bool serviceAnswered = false;
        const TSendResult result = SendReport(*report, &Box, &serviceAnswered);
        if (result == TSendResult::NotReached) {
            answered = answered || serviceAnswered;
            unreachable.insert(origin);
            failed = true;
            continue;
        }
        {
            std::lock_guard lock(gAcceptedLock);
            gAccepted.insert(report->Id);
        }
        Box.Remove(report->Id);
        NotifyCount(Box.Count());
    }
    if (failed) {
        gLastFailureMs = NowMs();
        gLastFailureRefusedService = answered;
        ++gFailedRounds;
    } else {
        gFailedRounds = 0;
    }
    NotifyCount(Box.Count());
    if (Box.Count() > 0)
        ScheduleRetry();
    return failed;
}

void StartRound() {
    gAgain = true;
    if (gRunning.exchange(true))
        return;
    StartNetworkWork([] {
        for (;;) {
            while (gAgain.exchange(false)) {
                const std::shared_ptr<TReportOutbox> box = Outbox();
                if (!box)
                    break;
                tInRound = true;
                gAnsweredDuringRound = false;
                bool failed = false;
                try {
                    failed = RunRound(*box);
                } catch (...) {
                }
                tInRound = false;
                // A round asked for meanwhile would only send again what was just not taken: what came
                // since goes with the retry the failed round has scheduled, unless the service has
                // answered meanwhile.
                if (failed && !gAnsweredDuringRound)
                    gAgain = false;
            }
            gRunning = false;
            // A request that came while this round was ending must not be lost.
            if (!gAgain || gRunning.exchange(true))
                return;
        }
    });
}

} // namespace

QString OutboxFileName() {
    return LocalUserDataPath() + QStringLiteral("outbox.db");
}

std::shared_ptr<TReportOutbox> Outbox() {
    std::lock_guard lock(gLock);
    if (!gOutbox && !gOpenFailed) {
        try {
            gOutbox = std::make_shared<TReportOutbox>(OutboxFileName());
            gCount = gOutbox->Count();
            SetServiceAnsweredListener(&NoteServiceAnswered);
        } catch (const Exception&) {
            gOpenFailed = true; // reports then go out once, as they come
        }
    }
    return gOutbox;
}

void InitOutbox() {
    Outbox();
}

void DoneOutbox() {
    gRetrying = false;
    if (gRetryTimer)
        delete gRetryTimer.data();
    // A round under way keeps its own reference and ends with its current report.
    std::lock_guard lock(gLock);
    gOutbox.reset();
    gOpenFailed = false;
    {
        std::lock_guard accepted(gAcceptedLock);
        gAccepted.clear(); // ids start anew with another file
    }
    gCount = 0;
    gLastFailureMs = -QuietAfterFailureMs;
    gLastFailureRefusedService = false;
    gFailedRounds = 0;
}

bool KeepReport(TReportKind Kind, const QString& Url, const QString& Text, const QString& SourceFile) {
    const std::shared_ptr<TReportOutbox> box = Outbox();
    if (!box || !box->Add(Kind, Url, Text, CurrentUser().SharedToken(), SourceFile))
        return false;
    NotifyCount(box->Count());
    StartRound();
    return true;
}

void StartOutboxSending() {
    gRetrying = true;
    FlushOutbox();
}

void FlushOutbox() {
    StartRound();
}

void NoteServiceAnswered() {
    if (tInRound || gCount.load() == 0)
        return;
    if (gLastFailureRefusedService && NowMs() - gLastFailureMs.load() < QuietAfterFailureMs)
        return;
    gAnsweredDuringRound = true;
    StartRound();
}

int OutboxCount() {
    return gCount;
}

void SetOutboxCountListener(std::function<void(int)> Listener) {
    std::lock_guard lock(gLock);
    gListener = std::move(Listener);
}

QString EncodePayload(const QString& Input) {
    const QByteArray encoded = Input.toUtf8().toBase64();
    QString result;
    result.reserve(encoded.size() + encoded.size() / 76 * 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        if (i > 0)
            result += QStringLiteral("\r\n");
        result += QString::fromLatin1(encoded.mid(i, 76));
    }
    return result;
}
