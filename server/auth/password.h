#pragma once
// Stored passwords: Argon2id strings (salt and cost inside), checked in constant time.

#include <string>
#include <string_view>

namespace rnf::server::auth {

// Calls sodium_init once; throws std::runtime_error when libsodium cannot start.
void initCrypto();
std::string hashPassword(std::string_view password);  // throws std::runtime_error (out of memory)
bool verifyPassword(const std::string& hash, std::string_view password);

}  // namespace rnf::server::auth
