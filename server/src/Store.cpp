/*
 * Keeps accounts, login tokens, events, best scores, achievements and cached file hashes in one
 * SQLite database reached through one connection. Each data call takes FLock around its
 * statements, which go through Stmt to prepare, bind and finalize. Hashing or verifying a password
 * leaves FLock and goes through Hash, which queues a job for the hasher threads Open starts and
 * blocks until one of them has run it. Register and Login therefore read under the lock, hash
 * without it, and take the lock again to write. The destructor stops and joins the hashers before
 * it closes the database.
 */
#include "Store.h"

#include "Front.h"
#include "Util.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tvx {

namespace {

// A prepared statement that finalizes itself.
class Stmt {
public:
    // When preparing fails, SQLite leaves FStmt null. Step then reports no row, Run returns
    // SQLITE_ERROR, and finalizing null does nothing.
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr); }
    ~Stmt() { sqlite3_finalize(FStmt); }
    Stmt& Bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string such as the hash in
        // Register can be bound.
        sqlite3_bind_text(FStmt, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Bind(int i, int64_t v) {
        sqlite3_bind_int64(FStmt, i, v);
        return *this;
    }
    // An empty optional stores SQL NULL, as for events and scores without a user.
    Stmt& Bind(int i, std::optional<int64_t> v) {
        if (v)
            sqlite3_bind_int64(FStmt, i, *v);
        else
            sqlite3_bind_null(FStmt, i);
        return *this;
    }
    // True only while a result row is ready; SQLITE_DONE and errors both end a loop.
    bool Step() { return FStmt && sqlite3_step(FStmt) == SQLITE_ROW; }
    // For statements without rows, where SQLITE_DONE means success.
    int Run() { return FStmt ? sqlite3_step(FStmt) : SQLITE_ERROR; }
    int64_t Int(int col) { return sqlite3_column_int64(FStmt, col); }
    bool IsNull(int col) { return sqlite3_column_type(FStmt, col) == SQLITE_NULL; }
    std::string Text(int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, col));
        // The length comes from the column's byte count, so embedded zero bytes survive; a NULL
        // column gives an empty string.
        return p ? std::string(p, size_t(sqlite3_column_bytes(FStmt, col))) : std::string();
    }

private:
    sqlite3_stmt* FStmt = nullptr;
};

// Seconds since the Unix epoch; every created and at column holds this.
int64_t Now() { return int64_t(time(nullptr)); }

} // namespace

// Stopping first wakes the hashers that wait for work; without it they never leave their loop and
// the joins below would wait forever.
Store::~Store() {
    StopHashing();
    for (auto& t : FHashers)
        t.join();
    if (FDb)
        sqlite3_close(FDb);
}

bool Store::Exec(const char* sql) { return sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool Store::Open(const std::string& fileName, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium cannot start";
        return false;
    }
    // Threads start only on the first call; a second Open finds FHashers filled and starts none.
    for (int i = FHashers.empty() ? 0 : kHashThreads; i < kHashThreads; ++i)
        FHashers.emplace_back([this] { Hasher(); });
    // Password hashes, e-mail addresses and token digests: for the owner only. SQLite gives its WAL and
    // shared-memory files the mode of the database file; a database an older version left readable to
    // others is closed up too.
    int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    struct stat st {};
    // Holds when the group and other bits are already clear or fchmod clears them while keeping
    // the owner's bits, so mode 0644 becomes 0600. A failed fstat also counts as failure.
    bool privateFile = fstat(fd, &st) == 0 && ((st.st_mode & 077) == 0 || fchmod(fd, st.st_mode & 0700) == 0);
    close(fd);
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string side = fileName + suffix;
        // A missing side file is fine; one that exists with open bits must be closed up, or Open
        // fails.
        if (stat(side.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && chmod(side.c_str(), st.st_mode & 0700) != 0)
            privateFile = false;
    }
    if (!privateFile) {
        error = "cannot make the database readable to its owner only: " + std::string(strerror(errno));
        return false;
    }
    if (sqlite3_open(fileName.c_str(), &FDb) != SQLITE_OK) {
        error = FDb ? sqlite3_errmsg(FDb) : "cannot open the database";
        return false;
    }
    // Statements wait up to five seconds for a lock held by another connection before they fail as
    // busy.
    sqlite3_busy_timeout(FDb, 5000);
    const char* schema = R"(
        PRAGMA journal_mode=WAL;
        -- A commit in WAL mode need not wait for the disk: the database stays consistent, and a first file
        -- list of a large game stores thousands of hashes one by one.
        PRAGMA synchronous=NORMAL;
        CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,
            email TEXT NOT NULL UNIQUE COLLATE NOCASE, pass TEXT NOT NULL, coins INTEGER NOT NULL DEFAULT 0,
            created INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS installs(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE);
        CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, at INTEGER NOT NULL, install_id INTEGER NOT NULL,
            user_id INTEGER, app TEXT NOT NULL, name TEXT NOT NULL, value INTEGER);
        CREATE TABLE IF NOT EXISTS scores(app TEXT NOT NULL, board INTEGER NOT NULL, owner TEXT NOT NULL,
            user_id INTEGER, install_id INTEGER NOT NULL, value INTEGER NOT NULL, at INTEGER NOT NULL,
            PRIMARY KEY(app, board, owner));
        CREATE TABLE IF NOT EXISTS achievements(user_id INTEGER NOT NULL, app TEXT NOT NULL, event TEXT NOT NULL,
            at INTEGER NOT NULL, PRIMARY KEY(user_id, app, event));
        CREATE TABLE IF NOT EXISTS file_hashes(path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime INTEGER NOT NULL,
            hash TEXT NOT NULL);
    )";
    // IF NOT EXISTS lets the schema run on every start over an existing database.
    if (!Exec(schema)) {
        error = sqlite3_errmsg(FDb);
        return false;
    }
    return true;
}

bool Store::Hash(const std::function<void()>& work) {
    // Waiting for the hashing is not the general workers' work: the requests behind go on.
    TStepAside aside;
    std::unique_lock lock(FHashLock);
    // The limit counts only queued jobs, not running ones: with both hashers busy, 32 more may
    // wait and the next caller gets false at once.
    if (FHashStopped || FHashJobs.size() >= kHashQueue)
        return false;
    // Only a pointer to the job, which lives on this stack, is queued; this call returns only
    // after a hasher has set Done.
    THashJob job{&work};
    FHashJobs.push_back(&job);
    FHashWork.notify_one();
    // Ran tells the two Done cases apart: true after the work ran, false when the hashers stopped
    // with the job still queued.
    FHashDone.wait(lock, [&job] { return job.Done; });
    return job.Ran;
}

void Store::Hasher() {
    // Below the workers: under load their requests go first. A thread cannot take a lowered priority
    // back without privileges, hence threads of its own.
    setpriority(PRIO_PROCESS, id_t(gettid()), 10);
    std::unique_lock lock(FHashLock);
    while (true) {
        // The stop flag is checked before a job is taken, so queued jobs do not start once
        // stopping begins; a running job finishes first.
        FHashWork.wait(lock, [this] { return FHashStopped || !FHashJobs.empty(); });
        if (FHashStopped) {
            // Queued jobs are marked done without Ran, so their callers return false and report
            // Busy.
            for (THashJob* job : FHashJobs)
                job->Done = true;
            FHashJobs.clear();
            FHashDone.notify_all();
            return;
        }
        THashJob* job = FHashJobs.front();
        FHashJobs.pop_front();
        // The lock is dropped while the work runs, so callers can queue and the other hasher can
        // take the next job.
        lock.unlock();
        (*job->Work)();
        lock.lock();
        job->Done = job->Ran = true;
        FHashDone.notify_all();
    }
}

void Store::StopHashing() {
    std::lock_guard lock(FHashLock);
    // Setting the flag under FHashLock and waking every hasher lets each one empty the queue and
    // return; later Hash calls see the flag and refuse.
    FHashStopped = true;
    FHashWork.notify_all();
    FHashDone.notify_all();
}

Store::TRegisterResult Store::Register(const std::string& name, const std::string& email,
                                       const std::string& password) {
    {
        // This first check avoids spending a password hash on a name or address already taken;
        // NOCASE makes "Alice" clash with "alice".
        std::lock_guard lock(FLock);
        Stmt byName(FDb, "SELECT 1 FROM users WHERE name=?");
        if (byName.Bind(1, name).Step())
            return TRegisterResult::NameTaken;
        Stmt byEmail(FDb, "SELECT 1 FROM users WHERE email=?");
        if (byEmail.Bind(1, email).Step())
            return TRegisterResult::EmailTaken;
    }
    // The buffer holds the whole encoded hash with its terminating zero, and that text is what
    // goes into pass.
    char hash[crypto_pwhash_STRBYTES] = {};
    int rc = -1;
    // FLock is not held here, so other database calls run while the hash is computed.
    if (!Hash([&] {
            rc = crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_INTERACTIVE);
        }))
        return TRegisterResult::Busy;
    if (rc != 0)
        return TRegisterResult::Failed;
    std::lock_guard lock(FLock);
    // Checked again: another registration may have taken the name while the hash was computed.
    Stmt byName(FDb, "SELECT 1 FROM users WHERE name=?");
    if (byName.Bind(1, name).Step())
        return TRegisterResult::NameTaken;
    Stmt byEmail(FDb, "SELECT 1 FROM users WHERE email=?");
    if (byEmail.Bind(1, email).Step())
        return TRegisterResult::EmailTaken;
    Stmt insert(FDb, "INSERT INTO users(name, email, pass, created) VALUES(?,?,?,?)");
    return insert.Bind(1, name).Bind(2, email).Bind(3, std::string(hash)).Bind(4, Now()).Run() == SQLITE_DONE
               ? TRegisterResult::Ok
               : TRegisterResult::Failed;
}

std::optional<int64_t> Store::FindUser(const std::string& nameOrEmail) {
    std::lock_guard lock(FLock);
    // ?1 binds the one argument to both columns, and both compare without case.
    Stmt find(FDb, "SELECT id FROM users WHERE name=?1 OR email=?1");
    if (!find.Bind(1, nameOrEmail).Step())
        return std::nullopt;
    return find.Int(0);
}

Store::TLoginResult Store::Login(int64_t userId, const std::string& password, std::string& token) {
    std::string hash;
    {
        std::lock_guard lock(FLock);
        Stmt find(FDb, "SELECT pass FROM users WHERE id=?");
        // An unknown id gives Wrong, the same answer as a wrong password.
        if (!find.Bind(1, userId).Step())
            return TLoginResult::Wrong;
        hash = find.Text(0);
    }
    bool ok = false;
    // The stored string carries its own salt and parameters, so verifying needs nothing else.
    if (!Hash([&] { ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0; }))
        return TLoginResult::Busy;
    if (!ok)
        return TLoginResult::Wrong;
    // 32 random bytes become 64 lowercase hex characters plus a terminating zero in text;
    // UserByToken relies on that length.
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char text[sizeof raw * 2 + 1];
    sodium_bin2hex(text, sizeof text, raw, sizeof raw);
    std::lock_guard lock(FLock);
    // Only a digest of the token is kept, so the database alone does not log anybody in.
    Stmt insert(FDb, "INSERT INTO tokens(hash, user_id, created) VALUES(?,?,?)");
    if (insert.Bind(1, Sha256Hex(text)).Bind(2, userId).Bind(3, Now()).Run() != SQLITE_DONE)
        return TLoginResult::Failed;
    // The plain token leaves only through this output, and only after its digest is stored.
    token = text;
    return TLoginResult::Ok;
}

std::optional<int64_t> Store::UserByToken(const std::string& token) {
    // A token that is not 64 characters long cannot have come from Login, so it is refused without
    // a query.
    if (token.size() != 64)
        return std::nullopt;
    std::lock_guard lock(FLock);
    Stmt find(FDb, "SELECT user_id FROM tokens WHERE hash=?");
    if (!find.Bind(1, Sha256Hex(token)).Step())
        return std::nullopt;
    return find.Int(0);
}

std::optional<Store::TProfile> Store::Profile(int64_t userId) {
    std::lock_guard lock(FLock);
    Stmt find(FDb, "SELECT name, coins FROM users WHERE id=?");
    if (!find.Bind(1, userId).Step())
        return std::nullopt;
    return TProfile{find.Text(0), find.Int(1)};
}

// Callers hold FLock. The insert does nothing for a known key, so the select finds the id either
// way; the result is 0 only when the lookup fails.
int64_t Store::InstallId(const std::string& installKey) {
    Stmt insert(FDb, "INSERT OR IGNORE INTO installs(key) VALUES(?)");
    insert.Bind(1, installKey).Run();
    Stmt find(FDb, "SELECT id FROM installs WHERE key=?");
    return find.Bind(1, installKey).Step() ? find.Int(0) : 0;
}

void Store::AddEvent(const std::string& installKey, std::optional<int64_t> userId, const std::string& app,
                     const std::string& name, std::optional<int64_t> value) {
    std::lock_guard lock(FLock);
    int64_t install = InstallId(installKey);
    Stmt insert(FDb, "INSERT INTO events(at, install_id, user_id, app, name, value) VALUES(?,?,?,?,?,?)");
    insert.Bind(1, Now()).Bind(2, install).Bind(3, userId).Bind(4, app).Bind(5, name).Bind(6, value).Run();
}

void Store::AddScore(const std::string& app, int64_t board, const std::string& installKey,
                     std::optional<int64_t> userId, int64_t value) {
    std::lock_guard lock(FLock);
    int64_t install = InstallId(installKey);
    // Owner keys keep users and anonymous installs apart: user 7 becomes "u7", and install 12
    // without a user becomes "k12". A user's best score counts across all their installs.
    std::string owner = userId ? "u" + std::to_string(*userId) : "k" + std::to_string(install);
    // A lower or equal score changes nothing, so on a tie the earlier time stays and keeps its
    // rank in Scoreboard.
    Stmt upsert(FDb, "INSERT INTO scores(app, board, owner, user_id, install_id, value, at) VALUES(?,?,?,?,?,?,?) "
                     "ON CONFLICT(app, board, owner) DO UPDATE SET value=excluded.value, at=excluded.at "
                     "WHERE excluded.value > scores.value");
    upsert.Bind(1, app).Bind(2, board).Bind(3, owner).Bind(4, userId).Bind(5, install).Bind(6, value)
        .Bind(7, Now())
        .Run();
}

std::vector<Store::TScoreRow> Store::Scoreboard(const std::string& app, int64_t board, const std::string& installKey,
                                                std::optional<int64_t> userId, int limit) {
    std::lock_guard lock(FLock);
    std::string self;
    // The install key is only looked up, never created; an empty or unknown key leaves self empty,
    // so no row is marked Self.
    if (userId) {
        self = "u" + std::to_string(*userId);
    } else if (!installKey.empty()) {
        Stmt find(FDb, "SELECT id FROM installs WHERE key=?");
        if (find.Bind(1, installKey).Step())
            self = "k" + std::to_string(find.Int(0));
    }
    // Equal values go to the earlier score, then to the owner text, so the order is the same
    // between calls.
    Stmt rows(FDb, "SELECT s.owner, s.value, u.name, s.install_id FROM scores s LEFT JOIN users u ON u.id=s.user_id "
                   "WHERE s.app=? AND s.board=? ORDER BY s.value DESC, s.at ASC, s.owner ASC LIMIT ?");
    rows.Bind(1, app).Bind(2, board).Bind(3, int64_t(limit));
    std::vector<TScoreRow> result;
    while (rows.Step()) {
        std::string owner = rows.Text(0);
        // A row without a matching user gets a guest label numbered by its install id.
        std::string name = rows.IsNull(2) ? "Гость #" + std::to_string(rows.Int(3)) : rows.Text(2);
        result.push_back({name, rows.Int(1), !self.empty() && owner == self});
    }
    return result;
}

bool Store::Earn(int64_t userId, const std::string& app, const std::string& event, int64_t coins) {
    std::lock_guard lock(FLock);
    // The achievement row and the coin update commit together, and FLock keeps this connection's
    // other calls out between BEGIN and COMMIT.
    Exec("BEGIN IMMEDIATE");
    Stmt insert(FDb, "INSERT OR IGNORE INTO achievements(user_id, app, event, at) VALUES(?,?,?,?)");
    insert.Bind(1, userId).Bind(2, app).Bind(3, event).Bind(4, Now()).Run();
    // sqlite3_changes counts the rows of the last insert. It is 0 when OR IGNORE met an existing
    // achievement, so coins are added only once per user, app and event.
    bool earned = sqlite3_changes(FDb) > 0;
    if (earned) {
        Stmt add(FDb, "UPDATE users SET coins=coins+? WHERE id=?");
        add.Bind(1, coins).Bind(2, userId).Run();
    }
    Exec("COMMIT");
    return earned;
}

std::optional<std::string> Store::CachedHash(const std::string& path, int64_t size, int64_t mtimeNs) {
    std::lock_guard lock(FLock);
    // A hit needs path, size and mtime all equal, so a file rewritten with a new size or time
    // misses and is hashed again.
    Stmt find(FDb, "SELECT hash FROM file_hashes WHERE path=? AND size=? AND mtime=?");
    if (!find.Bind(1, path).Bind(2, size).Bind(3, mtimeNs).Step())
        return std::nullopt;
    return find.Text(0);
}

void Store::StoreHash(const std::string& path, int64_t size, int64_t mtimeNs, const std::string& hash) {
    std::lock_guard lock(FLock);
    // OR REPLACE overwrites the row for the path, which drops the hash kept for an older size or
    // mtime.
    Stmt upsert(FDb, "INSERT OR REPLACE INTO file_hashes(path, size, mtime, hash) VALUES(?,?,?,?)");
    upsert.Bind(1, path).Bind(2, size).Bind(3, mtimeNs).Bind(4, hash).Run();
}

} // namespace tvx
