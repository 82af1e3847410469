/*
 * Limits login attempts by client address and by account. ClientAddress reduces the peer, or the
 * real-IP header behind a local proxy, to a counting key. Begin counts each attempt as a failure
 * up front and refuses it while a relevant record is locked. Settle then takes the count back
 * unless the attempt failed. A success remembers the address as known for the account, so later
 * attempts from that address skip the account count. Records live in bounded tables that Entry
 * prunes, under FLock.
 */
#include "Throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace tvx {

namespace {

// Each account remembers this many addresses, most recent last.
constexpr size_t kKnownPerAccount = 8;

// An address in its counting form; empty when text is none.
std::string Normalized(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    char out[INET6_ADDRSTRLEN] = "";
    // IPv4 is rewritten in its canonical dotted form.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return inet_ntop(AF_INET, &v4, out, sizeof out) ? out : "";
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        memcpy(&v4, v6.s6_addr + 12, 4);
        return inet_ntop(AF_INET, &v4, out, sizeof out) ? out : "";
    }
    // Other IPv6 addresses keep their first 64 bits, so one prefix counts as one client:
    // "2001:db8::5" and "2001:db8::9" both give "2001:db8::/64".
    std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
    return inet_ntop(AF_INET6, &v6, out, sizeof out) ? std::string(out) + "/64" : "";
}

// "::1" counts as "::/64".
bool IsLoopback(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::/64"; }

} // namespace

std::string ClientAddress(const std::string& peer, const std::string& realIpHeader) {
    std::string own = Normalized(peer);
    // Only a proxy on this machine is believed.
    if (IsLoopback(own) && !realIpHeader.empty()) {
        // Surrounding spaces and tabs are trimmed; a header that does not parse falls back to the
        // peer.
        size_t b = realIpHeader.find_first_not_of(" \t"), e = realIpHeader.find_last_not_of(" \t");
        std::string told = b == std::string::npos ? std::string() : Normalized(realIpHeader.substr(b, e - b + 1));
        if (!told.empty())
            return told;
    }
    // A peer that does not parse is returned as given.
    return own.empty() ? peer : own;
}

LoginThrottle::TRecord& LoginThrottle::Entry(TTable& table, const std::string& key, TClock::time_point now) {
    const auto forget = std::chrono::seconds(kForgetSeconds);
    // A record goes stale after kForgetSeconds without an attempt, unless it is still locked; a
    // stale record restarts at zero.
    auto stale = [&](const TRecord& r) { return now - r.Last > forget && r.LockedUntil <= now; };
    auto found = table.find(key);
    if (found != table.end()) {
        if (stale(found->second))
            found->second = TRecord{};
        return found->second;
    }
    // When the table is full, stale records are removed first.
    if (table.size() >= FMaxEntries) {
        std::erase_if(table, [&](const auto& item) { return stale(item.second); });
        if (table.size() >= FMaxEntries) {
            // Still full of fresh counts: the tenth quiet longest goes, so that this is rare.
            std::vector<std::pair<TClock::time_point, std::string>> ages;
            ages.reserve(table.size());
            for (const auto& [k, r] : table)
                ages.emplace_back(r.Last, k);
            // For example, 1000 records drop the 100 with the oldest Last; nth_element puts those
            // first without a full sort.
            const size_t drop = std::max<size_t>(1, ages.size() / 10);
            std::nth_element(ages.begin(), ages.begin() + ptrdiff_t(drop - 1), ages.end());
            for (size_t i = 0; i < drop; ++i)
                table.erase(ages[i].second);
        }
    }
    return table[key];
}

void LoginThrottle::Count(TRecord& r, const TRule& rule, TClock::time_point now) {
    ++r.Failures;
    r.Last = now;
    if (r.Failures >= rule.Free) {
        // The lock doubles with each failure past Free, capped at CapSeconds, and the shift stops
        // at 20 so it cannot overflow. If Free were 3, failures 3, 4 and 5 would lock for 1, 2 and
        // 4 seconds.
        int seconds = std::min(rule.CapSeconds, 1 << std::min(r.Failures - rule.Free, 20));
        r.LockedUntil = now + std::chrono::seconds(seconds);
    }
}

void LoginThrottle::Uncount(TRecord& r, const TRule& rule) {
    // Takes back one counted attempt; once below Free, the lock is lifted.
    r.Failures = std::max(0, r.Failures - 1);
    if (r.Failures < rule.Free)
        r.LockedUntil = {};
}

bool LoginThrottle::Known(const std::string& account, const std::string& address) const {
    auto found = FKnown.find(account);
    return found != FKnown.end() &&
           std::find(found->second.begin(), found->second.end(), address) != found->second.end();
}

LoginThrottle::TVerdict LoginThrottle::Begin(const std::string& account, const std::string& address,
                                             TClock::time_point now) {
    std::lock_guard lock(FLock);
    // A known account and address pair skips the account record, so failures from elsewhere do not
    // lock the owner out at a usual address.
    TRecord* byAccount = Known(account, address) ? nullptr : &Entry(FAccounts, account, now);
    TRecord& byAddress = Entry(FAddresses, address, now);
    TClock::time_point until = byAddress.LockedUntil;
    if (byAccount)
        until = std::max(until, byAccount->LockedUntil);
    if (until > now) {
        // An attempt, if not a counted one: the spell is not quiet.
        byAddress.Last = now;
        if (byAccount)
            byAccount->Last = now;
        // Rounded up to whole seconds, at least 1: 1500 ms gives 2.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // The last field is true when this same lock end was already reported for the address.
        TVerdict refused{int(std::max<long long>(1, (ms + 999) / 1000)), until, byAddress.ToldUntil == until};
        byAddress.ToldUntil = until;
        return refused;
    }
    // Counted as a failure now; Settle takes it back for any other outcome.
    Count(byAddress, kAddress, now);
    if (byAccount)
        Count(*byAccount, kAccount, now);
    return {};
}

void LoginThrottle::Settle(const std::string& account, const std::string& address, TOutcome outcome) {
    // A failed attempt keeps its count.
    if (outcome == TOutcome::Failed)
        return;
    std::lock_guard lock(FLock);
    if (auto a = FAddresses.find(address); a != FAddresses.end())
        Uncount(a->second, kAddress);
    if (outcome == TOutcome::NotTried) {
        if (auto a = FAccounts.find(account); a != FAccounts.end() && !Known(account, address))
            Uncount(a->second, kAccount);
        return;
    }
    // Success clears the account's count and moves the address to the end of its known list,
    // dropping the oldest beyond eight.
    FAccounts.erase(account);
    auto known = FKnown.find(account);
    if (known == FKnown.end()) {
        // A full table drops the entry at its begin to make room.
        if (FKnown.size() >= FMaxEntries)
            FKnown.erase(FKnown.begin());
        known = FKnown.emplace(account, std::vector<std::string>{}).first;
    }
    auto& list = known->second;
    std::erase(list, address);
    list.push_back(address);
    if (list.size() > kKnownPerAccount)
        list.erase(list.begin());
}

} // namespace tvx
