/*
 * Hashes and checks passwords through libsodium.
 */
#include "server/auth/password.h"

#include <sodium.h>

#include <stdexcept>

namespace rnf::server::auth {

void initCrypto() {
    // sodium_init answers 1 when already started, so only a negative result is a failure and
    // repeated calls are harmless.
    if (sodium_init() < 0)
        throw std::runtime_error("a libsodium não pôde ser iniciada");
}

std::string hashPassword(std::string_view password) {
    initCrypto();
    char hash[crypto_pwhash_STRBYTES];
    // The salt is random, so one password hashed twice gives different strings; compare through
    // verifyPassword.
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("memória insuficiente para calcular o hash da senha");
    }
    return hash;
}

bool verifyPassword(const std::string& hash, std::string_view password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace rnf::server::auth
