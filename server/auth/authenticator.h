#pragma once
// Logins and sessions, kept in the database (OPERADOR, SESSAO, TENTATIVA_LOGIN) so that every server on one
// database accepts the tokens of the others and counts failed logins together.

#include "server/db/database.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rnf::server::auth {

struct AuthOptions {
    std::chrono::seconds sessionLifetime{std::chrono::hours(8)};
    int freeFailures = 3;                                    // failed logins in a row before waits start
    std::chrono::seconds maxDelay{std::chrono::minutes(5)};  // the longest wait between attempts
    int parallelChecks = 0;  // password checks at once (as many may wait); 0: a quarter of the cores, 1 to 4
};

struct Session {
    std::string token;  // given to the client once; only its hash is stored
    std::string operatorCode;
    std::int64_t expiresAt = 0;  // epoch seconds
};

// A login that did not succeed; what() is the Portuguese text for the operator.
class LoginRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Authenticator {
public:
    explicit Authenticator(AuthOptions options);

    // Checks the password (as slowly for an unknown operator as for a known one) and opens a session.
    // Failures are counted per operator code and source address, known code or not: after freeFailures in
    // a row the next attempt from that address must wait, the wait doubling with each failure up to
    // maxDelay, so that someone guessing elsewhere never locks the operator out. An address that fails
    // with ten times as many codes waits likewise. Password checks run a few at a time (each takes tens
    // of MB); when too many wait, the attempt is refused. Throws LoginRefused.
    // accounts holds OPERADOR; sessions holds SESSAO and TENTATIVA_LOGIN (DatabasePool::sessions()).
    Session login(db::Database& accounts, db::Database& sessions, const std::string& operatorCode,
                  std::string_view password, std::int64_t now, std::string_view origin);
    // One database holding both.
    Session login(db::Database& db, const std::string& operatorCode, std::string_view password, std::int64_t now,
                  std::string_view origin = {}) {
        return login(db, db, operatorCode, password, now, origin);
    }
    // The operator of a live session, or nothing for an unknown or expired token. db: where sessions are.
    std::optional<std::string> operatorFor(db::Database& db, std::string_view token, std::int64_t now);
    // Ends the session; false when there was none.
    bool logout(db::Database& db, std::string_view token);

    // Seconds an operator with `failures` failures in a row waits after the last one.
    std::int64_t delayAfter(std::int64_t failures) const;

    // Other credentials (integration keys) refused from a source address, counted with the logins' waits under
    // `counter` (a name no operator code takes, such as "#chave"): the seconds the address must still wait
    // before its next try (0: it may try; `failures` gets the failures counted), a failure counted, and the
    // count cleared after a success.
    std::int64_t waitBeforeTry(db::Database& sessions, const std::string& counter, std::string_view origin,
                               std::int64_t now, std::int64_t& failures);
    void countFailure(db::Database& sessions, const std::string& counter, std::string_view origin, std::int64_t now);
    void forgetFailures(db::Database& sessions, const std::string& counter, std::string_view origin);

    // From this server's memory, at once (for choosing whom to serve when it is crowded): whether a login
    // from `origin` failed in the last maxDelay, whether one succeeded from it within a session's lifetime, and
    // whether `token` is a session this server opened or found valid and that has not expired or ended here.
    bool recentFailure(std::string_view origin, std::int64_t now) const;
    bool knownClient(std::string_view origin, std::int64_t now) const;
    bool knownSession(std::string_view token, std::int64_t now) const;

private:
    // Whom a login is for, in the order its turns go: an address that logged in lately, one with no recent
    // failure, any other.
    enum Standing { Failed, Fresh, Known, kStandings };
    // A few at a time; those waiting go by standing, the highest first.
    class Turns {
    public:
        explicit Turns(int places) : places_(places) {}
        // Waits for a turn; false at once when `limit` of the same standing already wait and every place is
        // taken.
        bool take(Standing standing, int limit);
        void give();

    private:
        std::mutex mutex_;
        std::condition_variable given_;
        int places_;
        int taken_ = 0;
        int waiting_[kStandings] = {};
    };
    struct Given {  // the turn taken is given back at the end of the scope
        Turns& turns;
        ~Given() { turns.give(); }
    };
    // nullptr: against the dummy hash.
    bool verify(const std::string* hash, std::string_view password, Standing standing);
    const std::string& dummyHash();
    void remember(std::unordered_map<std::string, std::int64_t>& map, std::string key, std::int64_t value,
                  std::int64_t now);

    AuthOptions options_;
    std::once_flag dummyOnce_;
    std::string dummyHash_;  // verified against for unknown operators, so they take as long; made on first use
    int parallelChecks_;
    Turns checks_;  // password checks: as many may wait of each standing as run at once
    // This server's writes of failed logins and sessions, one at a time: many at once only wait on each other in
    // the database (SQLite's busy waits), slower than in turn.
    Turns writes_{1};
    mutable std::mutex memoryMutex_;
    std::unordered_map<std::string, std::int64_t> failedAt_;   // origin -> its last failed login
    std::unordered_map<std::string, std::int64_t> knownUntil_;  // origin -> its last login + a session's lifetime
    std::unordered_map<std::string, std::int64_t> sessions_;   // token hash -> expiry
    std::unordered_map<std::string, std::int64_t> readyAt_;    // origin \n code (or none) -> end of its wait
};

std::string tokenHash(std::string_view token);  // hex BLAKE2b-256: what SESSAO stores
std::string newToken();                          // 32 random bytes, URL-safe base64 without padding
bool wellFormedToken(std::string_view token);    // of newToken's form

}  // namespace rnf::server::auth
