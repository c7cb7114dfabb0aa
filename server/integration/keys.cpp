/*
 * Keeps the integration keys in CHAVEINTEGRACAO, where a key is found by its hash and administered
 * by its name. The plain key exists only in the result of addKey; later requests are matched by
 * hashing what they bring. Revoking sets a date instead of deleting the row, so the name stays
 * taken and listed.
 */
#include "server/integration/keys.h"

#include "server/auth/authenticator.h"
#include "server/auth/password.h"

#include <algorithm>

namespace rnf::server::integration {

namespace {

constexpr std::size_t kMaxName = 40;

bool validName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxName && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

}  // namespace

std::string addKey(db::Database& db, const std::string& name, std::int64_t now) {
    if (!validName(name))
        throw KeyRefused("nome de chave inválido: use de 1 a 40 letras, dígitos, '.', '_' ou '-'");
    // Comes before newToken, which draws on the crypto set up here.
    auth::initCrypto();
    const std::string key = auth::newToken();
    db.write([&](db::Database& tx) {
        // Looks at revoked keys too, so a name never passes to a second key. The check and the
        // insert share one write transaction, and the exception leaves it before anything is
        // inserted.
        db::Query known = tx.prepare("SELECT 1 FROM CHAVEINTEGRACAO WHERE NMCHAVE = ?");
        known.bind(name).exec();
        if (known.next())
            throw KeyRefused("já existe uma chave chamada " + name + " (revogada ou não); escolha outro nome");
        tx.prepare("INSERT INTO CHAVEINTEGRACAO (NMCHAVE, DSCHAVEHASH, NRCRIACAO) VALUES (?, ?, ?)")
            .bind(name)
            .bind(auth::tokenHash(key))
            .bind(now)
            .exec();
    });
    return key;
}

std::vector<KeyInfo> listKeys(db::Database& db) {
    std::vector<KeyInfo> keys;
    db.read([&](db::Database& tx) {
        db::Query rows = tx.prepare("SELECT NMCHAVE, NRCRIACAO, NRREVOGADA FROM CHAVEINTEGRACAO ORDER BY NMCHAVE");
        rows.exec();
        while (rows.next()) {
            KeyInfo key{rows.text(0).toStdString(), rows.integer(1), std::nullopt};
            if (!rows.isNull(2))
                key.revokedAt = rows.integer(2);
            keys.push_back(std::move(key));
        }
    });
    return keys;
}

void revokeKey(db::Database& db, const std::string& name, std::int64_t now) {
    db.write([&](db::Database& tx) {
        // The condition on NRREVOGADA keeps the first revocation date. An unknown name and a
        // revoked key both change 0 rows and get the same refusal.
        db::Query revoke =
            tx.prepare("UPDATE CHAVEINTEGRACAO SET NRREVOGADA = ? WHERE NMCHAVE = ? AND NRREVOGADA IS NULL");
        revoke.bind(now).bind(name).exec();
        if (revoke.rowsAffected() != 1)
            throw KeyRefused("nenhuma chave ativa chamada " + name);
    });
}

std::optional<std::string> keyName(db::Database& db, std::string_view key) {
    // Text that cannot be a key is turned away without hashing or a query.
    if (!auth::wellFormedToken(key))
        return std::nullopt;
    std::optional<std::string> name;
    const std::string hash = auth::tokenHash(key);
    db.read([&](db::Database& tx) {
        // A revoked key finds no row, so the caller cannot tell it from an unknown one.
        db::Query row = tx.prepare("SELECT NMCHAVE FROM CHAVEINTEGRACAO WHERE DSCHAVEHASH = ? AND NRREVOGADA IS NULL");
        row.bind(hash).exec();
        if (row.next())
            name = row.text(0).toStdString();
    });
    return name;
}

}  // namespace rnf::server::integration
