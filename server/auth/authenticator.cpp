#include "server/auth/authenticator.h"

#include "server/auth/password.h"

#include <sodium.h>

#include <algorithm>

namespace rnf::server::auth {

namespace {

constexpr std::size_t tokenBytes = 32;
constexpr std::size_t maxOperatorCode = 64;
const char* const wrongCredentials = "Operador ou senha inválidos.";

std::string newToken() {
    unsigned char bytes[tokenBytes];
    randombytes_buf(bytes, sizeof bytes);
    char text[sodium_base64_ENCODED_LEN(tokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

bool wellFormedToken(std::string_view token) {
    return token.size() == sodium_base64_ENCODED_LEN(tokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING) - 1 &&
           std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

}  // namespace

std::string tokenHash(std::string_view token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

Authenticator::Authenticator(AuthOptions options) : options_(options) {
    initCrypto();
    dummyHash_ = hashPassword(newToken());
}

std::int64_t Authenticator::delayAfter(std::int64_t failures) const {
    if (failures < options_.freeFailures) return 0;
    const std::int64_t doublings = std::min<std::int64_t>(failures - options_.freeFailures, 30);
    return std::min<std::int64_t>(std::int64_t{2} << doublings, options_.maxDelay.count());
}

Session Authenticator::login(Database& db, const std::string& operatorCode, std::string_view password, std::int64_t now) {
    struct Account {
        bool found = false;
        std::string hash;
        std::int64_t wait = 0;   // seconds still to wait: the attempt is refused unchecked
        bool charged = false;    // this attempt is counted as a failure until it succeeds
    } account;
    if (!operatorCode.empty() && operatorCode.size() <= maxOperatorCode) {
        db.write([&](Database& tx) {
            account = {};
            auto row = tx.prepare("SELECT DSSENHAHASH, NRFALHAS, NRULTFALHA FROM OPERADOR WHERE CDOPERADOR = ?");
            row.bind(operatorCode).exec();
            if (!row.next()) return;
            account.found = true;
            account.hash = row.text(0).toStdString();
            const std::int64_t failures = row.integer(1);
            const std::int64_t readyAt = row.integer(2) + delayAfter(failures);
            if (failures >= options_.freeFailures && now < readyAt) {
                account.wait = readyAt - now;
                return;
            }
            // Counted before the slow check, and only if nobody counted another attempt meanwhile, so
            // parallel attempts cannot slip past the wait.
            auto charge = tx.prepare(
                "UPDATE OPERADOR SET NRFALHAS = NRFALHAS + 1, NRULTFALHA = ? WHERE CDOPERADOR = ? AND NRFALHAS = ?");
            charge.bind(now).bind(operatorCode).bind(failures).exec();
            account.charged = charge.rowsAffected() == 1;
        });
    }
    if (account.wait > 0) {
        throw LoginRefused("Muitas tentativas sem sucesso para este operador. Tente de novo em " +
                           std::to_string(account.wait) + " segundos.");
    }
    const bool usable = account.found && account.charged && !account.hash.empty();
    const bool matches = verifyPassword(usable ? account.hash : dummyHash_, password);
    if (account.found && !account.charged) {
        throw LoginRefused("Outra tentativa de entrada deste operador está em andamento. Tente de novo.");
    }
    if (!usable || !matches) throw LoginRefused(wrongCredentials);

    Session session{newToken(), operatorCode, now + options_.sessionLifetime.count()};
    const std::string hash = tokenHash(session.token);
    db.write([&](Database& tx) {
        tx.prepare("UPDATE OPERADOR SET NRFALHAS = 0, NRULTFALHA = NULL WHERE CDOPERADOR = ?").bind(operatorCode).exec();
        tx.prepare("DELETE FROM SESSAO WHERE NREXPIRA <= ?").bind(now).exec();
        tx.prepare("INSERT INTO SESSAO (DSTOKENHASH, CDOPERADOR, NRCRIACAO, NREXPIRA) VALUES (?, ?, ?, ?)")
            .bind(hash)
            .bind(operatorCode)
            .bind(now)
            .bind(session.expiresAt)
            .exec();
    });
    return session;
}

std::optional<std::string> Authenticator::operatorFor(Database& db, std::string_view token, std::int64_t now) {
    if (!wellFormedToken(token)) return std::nullopt;
    std::optional<std::string> operatorCode;
    const std::string hash = tokenHash(token);
    db.read([&](Database& tx) {
        auto row = tx.prepare("SELECT CDOPERADOR FROM SESSAO WHERE DSTOKENHASH = ? AND NREXPIRA > ?");
        row.bind(hash).bind(now).exec();
        if (row.next()) operatorCode = row.text(0).toStdString();
    });
    return operatorCode;
}

bool Authenticator::logout(Database& db, std::string_view token) {
    if (!wellFormedToken(token)) return false;
    bool ended = false;
    const std::string hash = tokenHash(token);
    db.write([&](Database& tx) {
        auto remove = tx.prepare("DELETE FROM SESSAO WHERE DSTOKENHASH = ?");
        remove.bind(hash).exec();
        ended = remove.rowsAffected() > 0;
    });
    return ended;
}

}  // namespace rnf::server::auth
