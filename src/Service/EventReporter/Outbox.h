#pragma once

// The report outbox: reports that have not reached the service yet wait in one SQLite file (WAL) in the
// local user-data folder and are sent again, oldest first, when the service answers: at start, after a
// failed try with a pause that starts at seconds and grows to minutes, and right after any request to
// the service succeeds. A report is kept
// before anything is sent, so a crash at any moment loses none; one that was accepted is taken out
// before the next is sent, so a run never sends one twice.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum class TReportKind { LauncherEvent = 0, Score = 1, InGameEvent = 2 };

struct TOutboxReport {
    qint64 Id = 0;
    TReportKind Kind = TReportKind::LauncherEvent;
    QString Url;   // the endpoint it was meant for
    QString Text;  // the report's JSON text before encoding
    QString Token; // the login it was made under; empty for none
};

class TReportOutbox {
public:
    static constexpr int DefaultMaxReports = 10000;

    // Opens or creates the file. A file that cannot be read as a database is kept aside as
    // "<name>.bad-<time>" and a new one is made. Raises EInOutError when no outbox can be had there.
    explicit TReportOutbox(const QString& FileName, int MaxReports = DefaultMaxReports);
    ~TReportOutbox();
    TReportOutbox(const TReportOutbox&) = delete;
    TReportOutbox& operator=(const TReportOutbox&) = delete;

    // Keeps a report, committed and on disk when this returns true. SourceFile is the score or event
    // file the report was read from: it is deleted once the report is kept, and the same file (same
    // name, size and times) offered again is not taken twice. When full, the oldest score (else the
    // oldest report) makes room. False when the report could not be kept; SourceFile then stays.
    bool Add(TReportKind Kind, const QString& Url, const QString& Text, const QString& Token,
             const QString& SourceFile = {});
    // The oldest report with an id above AfterId.
    std::optional<TOutboxReport> Next(qint64 AfterId) const;
    void Remove(qint64 Id);
    // The login was refused: the report goes again without one.
    void ClearToken(qint64 Id);
    int Count() const;
    std::vector<TOutboxReport> All() const;
    const QString& FileName() const { return FFileName; }
    // The name a broken file was kept under at opening, or empty.
    const QString& KeptAside() const { return FKeptAside; }

private:
    struct TDb;
    std::unique_ptr<TDb> FDb;
    QString FFileName;
    QString FKeptAside;
    int FMaxReports;
};

// The process-wide outbox in the local user-data folder. InitOutbox opens it (a failure leaves the
// launcher without one: reports are then sent once, as they come); DoneOutbox closes it and stops the
// retries. Outbox() opens it on first use when InitOutbox has not run; null when it cannot be had.
void InitOutbox();
void DoneOutbox();
std::shared_ptr<TReportOutbox> Outbox();
QString OutboxFileName();

// Keeps a report made now, under the current login, and starts sending. False when there is no outbox
// (SourceFile then stays where it is).
bool KeepReport(TReportKind Kind, const QString& Url, const QString& Text, const QString& SourceFile = {});

// Starts sending what waits (in the background) and keeps retrying while reports wait, after a pause
// that grows with every failed round.
void StartOutboxSending();
// Sends what waits now, in the background; a round already under way makes one more.
void FlushOutbox();
// A request to the service succeeded: what waits is sent, unless a round failed a moment ago.
void NoteServiceAnswered();

// How many reports wait. The listener runs on the main thread whenever the number may have changed.
int OutboxCount();
void SetOutboxCountListener(std::function<void(int Count)> Listener);

// Sends one report the way the outbox does. Accepted reports of in-game events announce their
// achievements; a refused login is dropped from the report (a launcher event also logs the user out when
// it was the current login) and the report goes once more without it.
enum class TSendResult { Accepted, Refused, NotReached };
// Answered tells whether the service answered at all (a refusal, or an error of its own).
TSendResult SendReport(TOutboxReport& Report, TReportOutbox* Box = nullptr, bool* Answered = nullptr);

// Base64 of the UTF-8 bytes, in lines of 76 characters separated by CR LF: the form of a report's body.
QString EncodePayload(const QString& Input);
