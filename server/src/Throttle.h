#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tvx {

// Failed logins, counted per account and per client address. A few are free; after them every further
// attempt locks its account and its address for a while that doubles up to a cap, and attempts during
// a lock are refused at once, before any password is hashed. A count is forgotten after a quiet
// quarter of an hour, so nobody stays locked out once the attempts stop, and an address that has logged
// in to an account before is not held up by that account's lock: an attacker elsewhere cannot keep its
// owner out.
class LoginThrottle {
public:
    using TClock = std::chrono::steady_clock;
    struct TRule {
        int Free;       // failures before the first lock
        int CapSeconds; // the longest lock
    };
    static constexpr TRule kAccount{5, 60}, kAddress{10, 300};
    static constexpr int kForgetSeconds = 15 * 60;

    explicit LoginThrottle(size_t maxEntries = 100000) : FMaxEntries(maxEntries) {}

    struct TVerdict {
        int Wait = 0;      // 0: the attempt goes on, and counts as failed until Settle says otherwise
        TClock::time_point Until; // with Wait: when the lock ends
        bool Again = false; // with Wait: the address was told of this lock before and asks anyway
    };
    TVerdict Begin(const std::string& account, const std::string& address, TClock::time_point now = TClock::now());
    enum class TOutcome { Failed, Succeeded, NotTried };
    void Settle(const std::string& account, const std::string& address, TOutcome outcome);

private:
    struct TRecord {
        int Failures = 0;
        TClock::time_point Last, LockedUntil;
        TClock::time_point ToldUntil; // of an address: the end of the lock it was told of
    };
    using TTable = std::unordered_map<std::string, TRecord>;

    TRecord& Entry(TTable& table, const std::string& key, TClock::time_point now);
    static void Count(TRecord& r, const TRule& rule, TClock::time_point now);
    static void Uncount(TRecord& r, const TRule& rule);
    bool Known(const std::string& account, const std::string& address) const;

    const size_t FMaxEntries;
    std::mutex FLock;
    TTable FAccounts, FAddresses;
    std::unordered_map<std::string, std::vector<std::string>> FKnown; // addresses that logged in, newest last
};

// The address a request comes from, for counting: the peer's, or, from a proxy on this machine, the
// X-Real-IP it sets. IPv6 addresses count by their /64 network, which one client usually holds whole.
std::string ClientAddress(const std::string& peer, const std::string& realIpHeader);

} // namespace tvx
