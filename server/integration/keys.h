#pragma once
// Integration keys: the credentials of the integration job, apart from the operators'. A key opens the
// integration interface only; an operator's session never does. Only the key's hash is stored, as for a session's
// token: a key is 32 random bytes, so a fast hash keeps it as safe as a slow one keeps a password.

#include "server/db/database.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rnf::server::integration {

// A key that cannot be added or revoked; what() says why, in Portuguese.
class KeyRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct KeyInfo {
    std::string name;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> revokedAt;
};

// Creates a key named `name` (letters, digits, '.', '_', '-'; 1 to 40) and returns it: it is never shown again.
std::string addKey(db::Database& db, const std::string& name, std::int64_t now);
std::vector<KeyInfo> listKeys(db::Database& db);
// From now on the key opens nothing. Revoking a revoked key is refused, as is an unknown name.
void revokeKey(db::Database& db, const std::string& name, std::int64_t now);
// The name of the live key `key` is, or nothing.
std::optional<std::string> keyName(db::Database& db, std::string_view key);

}  // namespace rnf::server::integration
