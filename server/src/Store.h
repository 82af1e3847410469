#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tvx {

// Accounts, tokens, events, scores, earned achievements and the file hash cache, in one SQLite file.
// One connection guarded by a mutex. The slow password hashing runs on two threads of its own at a lower
// priority, so that a storm of logins slows the logins and not the other requests, and the requests
// that wait for it leave their running slot to the others.
class Store {
public:
    ~Store();
    bool Open(const std::string& fileName, std::string& error);

    // Busy: too many password checks wait already; nothing was done, the caller may come back.
    enum class TRegisterResult { Ok, NameTaken, EmailTaken, Busy, Failed };
    TRegisterResult Register(const std::string& name, const std::string& email, const std::string& password);
    // The account with this name or e-mail.
    std::optional<int64_t> FindUser(const std::string& nameOrEmail);
    enum class TLoginResult { Ok, Wrong, Busy, Failed };
    // With Ok, Token is a new login token.
    TLoginResult Login(int64_t userId, const std::string& password, std::string& token);
    std::optional<int64_t> UserByToken(const std::string& token);

    struct TProfile {
        std::string Name;
        int64_t Coins = 0;
    };
    std::optional<TProfile> Profile(int64_t userId);

    void AddEvent(const std::string& installKey, std::optional<int64_t> userId, const std::string& app,
                  const std::string& name, std::optional<int64_t> value);
    // Keeps the best score of a player (a user, or an install key without a user) on a board.
    void AddScore(const std::string& app, int64_t board, const std::string& installKey,
                  std::optional<int64_t> userId, int64_t value);

    struct TScoreRow {
        std::string User;
        int64_t Value = 0;
        bool Self = false;
    };
    std::vector<TScoreRow> Scoreboard(const std::string& app, int64_t board, const std::string& installKey,
                                      std::optional<int64_t> userId, int limit);

    // True when the user earns the achievement now (its coins are added); false when it was earned before.
    bool Earn(int64_t userId, const std::string& app, const std::string& event, int64_t coins);

    // Password checks that wait for the hashing, and later ones, give up (Busy): the service is stopping.
    void StopHashing();

    std::optional<std::string> CachedHash(const std::string& path, int64_t size, int64_t mtimeNs);
    void StoreHash(const std::string& path, int64_t size, int64_t mtimeNs, const std::string& hash);

private:
    bool Exec(const char* sql);
    // Runs work on a hashing thread and waits for it; false, without running it, when too many wait
    // already or the hashing has stopped.
    bool Hash(const std::function<void()>& work);
    void Hasher();
    int64_t InstallId(const std::string& installKey);

    sqlite3* FDb = nullptr;
    std::mutex FLock;
    // The password hash takes tens of megabytes and a core for a moment: only a few run at once, and a
    // storm of logins may keep only so many workers waiting.
    static constexpr int kHashThreads = 2, kHashQueue = 32;
    struct THashJob {
        const std::function<void()>* Work;
        bool Done = false, Ran = false;
    };
    std::mutex FHashLock;
    std::condition_variable FHashWork, FHashDone;
    std::deque<THashJob*> FHashJobs;
    std::vector<std::thread> FHashers;
    bool FHashStopped = false;
};

} // namespace tvx
