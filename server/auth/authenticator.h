#pragma once
// Logins and sessions, kept in the database (OPERADOR, SESSAO) so that every server on one database
// accepts the tokens of the others and counts failed logins together.

#include "server/db/database.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rnf::server::auth {

struct AuthOptions {
    std::chrono::seconds sessionLifetime{std::chrono::hours(8)};
    int freeFailures = 3;                          // failed logins in a row before waits start
    std::chrono::seconds maxDelay{std::chrono::minutes(5)};  // the longest wait between attempts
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
    // After freeFailures failures in a row, the operator must wait before the next attempt, the wait
    // doubling with each failure up to maxDelay. Throws LoginRefused.
    Session login(Database& db, const std::string& operatorCode, std::string_view password, std::int64_t now);
    // The operator of a live session, or nothing for an unknown or expired token.
    std::optional<std::string> operatorFor(Database& db, std::string_view token, std::int64_t now);
    // Ends the session; false when there was none.
    bool logout(Database& db, std::string_view token);

    // Seconds an operator with `failures` failures in a row waits after the last one.
    std::int64_t delayAfter(std::int64_t failures) const;

private:
    AuthOptions options_;
    std::string dummyHash_;  // verified against for unknown operators, so they take as long
};

std::string tokenHash(std::string_view token);  // hex BLAKE2b-256: what SESSAO stores

}  // namespace rnf::server::auth
