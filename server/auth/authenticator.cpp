/*
 * Opens, checks and ends login sessions while slowing down repeated guesses. A login first meets
 * the waits remembered in memory, then charges itself as a failure in the database, reads the
 * account, runs the slow password check, and clears the charge if it succeeds. The database holds
 * what servers share; the maps behind memoryMutex_ are this server's recollection, used for
 * priority and for refusing early. Two Turns queues ration password checks and writes by the
 * standing of the address.
 */
#include "server/auth/authenticator.h"

#include "server/auth/password.h"
#include "server/db/rowstream.h"

#include <sodium.h>

#include <algorithm>
#include <thread>

namespace rnf::server::auth {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMaxOperatorCode = 64;
constexpr std::size_t kMaxOrigin = 64;  // an IPv6 address with its scope fits
constexpr int kAddressFactor = 10;      // an address may fail this many times as often as one code
constexpr std::size_t kRemembered = 100000;  // entries of each in-memory map before the stale ones go

const char* const kWrongCredentials = "Operador ou senha inválidos.";

LoginRefused waitRefusal(std::int64_t seconds) {
    return LoginRefused("Muitas tentativas sem sucesso. Tente de novo em " + std::to_string(seconds) + " segundos.");
}
}  // namespace

std::string newToken() {
    unsigned char bytes[kTokenBytes];
    randombytes_buf(bytes, sizeof bytes);
    char text[sodium_base64_ENCODED_LEN(kTokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

bool wellFormedToken(std::string_view token) {
    // 43 characters for 32 bytes: the encoded length less its terminator. Callers test this first,
    // so a malformed token costs neither a hash nor a query. A change to newToken's form must be
    // made here too.
    return token.size() == sodium_base64_ENCODED_LEN(kTokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING) - 1 &&
           std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

std::string tokenHash(std::string_view token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Each password check takes tens of MB and a core for a while.
Authenticator::Authenticator(AuthOptions options)
    : options_(options),
      parallelChecks_(options.parallelChecks > 0
                          ? options.parallelChecks
                          : static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u))),
      checks_(parallelChecks_) {
    // checks_ takes its size from parallelChecks_, which must therefore stay declared before it.
    // hardware_concurrency() may answer 0, which the clamp turns into one check; 12 cores give 3,
    // 64 give 4.
    initCrypto();
}

// Made from a random token that is not kept, at the cost of a real password hash. If the
// computation throws, call_once lets the next caller try again.
const std::string& Authenticator::dummyHash() {
    std::call_once(dummyOnce_, [this] { dummyHash_ = hashPassword(newToken()); });
    return dummyHash_;
}

// With the defaults, 2 failures give 0, 3 give 2 s, 4 give 4 s, 10 give 256 s, and 11 would give
// 512 s but are cut to 300.
std::int64_t Authenticator::delayAfter(std::int64_t failures) const {
    if (failures < options_.freeFailures)
        return 0;
    // The shift stops at 30, so a huge count yields at most 2^31 and cannot overflow before the
    // cap applies.
    const std::int64_t doublings = std::min<std::int64_t>(failures - options_.freeFailures, 30);
    return std::min<std::int64_t>(std::int64_t{2} << doublings, options_.maxDelay.count());
}

std::int64_t Authenticator::waitBeforeTry(db::Database& sessions, const std::string& counter, std::string_view origin,
                                          std::int64_t now, std::int64_t& failures) {
    std::int64_t wait = 0;
    failures = 0;
    sessions.read([&](db::Database& tx) {
        auto row = tx.prepare("SELECT NRFALHAS, NRULTFALHA FROM TENTATIVA_LOGIN WHERE CDOPERADOR = ? AND DSORIGEM = ?");
        row.bind(counter).bind(std::string(origin.substr(0, kMaxOrigin))).exec();
        if (row.next()) {
            failures = row.integer(0);
            // Counted from the last failure: with 4 failures, the last at 1000, a try at 1001
            // still waits 3 s; from 1004 on the max keeps it at 0.
            wait = std::max<std::int64_t>(0, row.integer(1) + delayAfter(failures) - now);
        }
    });
    return wait;
}

void Authenticator::countFailure(db::Database& sessions, const std::string& counter, std::string_view origin,
                                 std::int64_t now) {
    sessions.write([&](db::Database& tx) {
        tx.prepare(
              "INSERT INTO TENTATIVA_LOGIN (CDOPERADOR, DSORIGEM, NRFALHAS, NRULTFALHA) VALUES (?, ?, 1, ?) "
              "ON CONFLICT (CDOPERADOR, DSORIGEM) DO UPDATE SET NRFALHAS = TENTATIVA_LOGIN.NRFALHAS + 1, "
              "NRULTFALHA = excluded.NRULTFALHA")
            .bind(counter)
            .bind(std::string(origin.substr(0, kMaxOrigin)))
            .bind(now)
            .exec();
    });
}

void Authenticator::forgetFailures(db::Database& sessions, const std::string& counter, std::string_view origin) {
    sessions.write([&](db::Database& tx) {
        tx.prepare("DELETE FROM TENTATIVA_LOGIN WHERE CDOPERADOR = ? AND DSORIGEM = ?")
            .bind(counter)
            .bind(std::string(origin.substr(0, kMaxOrigin)))
            .exec();
    });
}

// Joins the queue even when a place is free, so a newcomer still yields to waiters of higher
// standing. Each true must be matched by one give(), which callers leave to Given.
bool Authenticator::Turns::take(Standing standing, int limit) {
    std::unique_lock lock(mutex_);
    int& waiting = waiting_[standing];
    if (taken_ >= places_ && waiting >= limit)
        return false;
    ++waiting;
    // The caller is already counted in waiting_, so lower standings see it and hold back. Known
    // yields to no other standing, as all_of over an empty range is true; Failed goes only when no
    // Fresh or Known login waits.
    given_.wait(lock, [&] {
        return taken_ < places_ &&
               std::all_of(waiting_ + standing + 1, waiting_ + kStandings, [](int ahead) { return ahead == 0; });
    });
    --waiting;
    ++taken_;
    return true;
}

void Authenticator::Turns::give() {
    std::lock_guard lock(mutex_);
    --taken_;
    given_.notify_all();  // the waiter that goes first among them, whichever it is
}

bool Authenticator::verify(const std::string* hash, std::string_view password, Standing standing) {
    const std::string& against = hash ? *hash : dummyHash();
    if (!checks_.take(standing, parallelChecks_))
        throw LoginRefused("O servidor está ocupado com outras entradas. Tente de novo em instantes.");
    const Given given{checks_};
    return verifyPassword(against, password);
}

// Locks memoryMutex_ itself, so callers must not hold it: std::mutex is not recursive.
void Authenticator::remember(std::unordered_map<std::string, std::int64_t>& map, std::string key, std::int64_t value,
                             std::int64_t now) {
    std::lock_guard lock(memoryMutex_);
    if (map.size() >= kRemembered) {
        // failedAt_ holds the moment of a failure, stale maxDelay later; the other maps hold the
        // moment their entry ends. The map's address tells them apart, so another map of past
        // moments would need its own case here.
        const bool failures = &map == &failedAt_;
        for (auto entry = map.begin(); entry != map.end();) {
            const bool stale = failures ? entry->second + options_.maxDelay.count() <= now : entry->second <= now;
            entry = stale ? map.erase(entry) : std::next(entry);
        }
        if (map.size() >= kRemembered)
            map.clear();  // a flood of fresh entries: forgetting them costs only priority
    }
    map[std::move(key)] = value;
}

bool Authenticator::recentFailure(std::string_view origin, std::int64_t now) const {
    std::lock_guard lock(memoryMutex_);
    const auto found = failedAt_.find(std::string(origin.substr(0, kMaxOrigin)));
    return found != failedAt_.end() && now < found->second + options_.maxDelay.count();
}

bool Authenticator::knownClient(std::string_view origin, std::int64_t now) const {
    std::lock_guard lock(memoryMutex_);
    const auto found = knownUntil_.find(std::string(origin.substr(0, kMaxOrigin)));
    return found != knownUntil_.end() && now < found->second;
}

// A false does not prove the session invalid: another server may have opened it, or the map may
// have been emptied when full. operatorFor asks the database.
bool Authenticator::knownSession(std::string_view token, std::int64_t now) const {
    if (!wellFormedToken(token))
        return false;
    std::lock_guard lock(memoryMutex_);
    const auto found = sessions_.find(tokenHash(token));
    return found != sessions_.end() && now < found->second;
}

Session Authenticator::login(db::Database& accounts, db::Database& sessions, const std::string& operatorCode,
                             std::string_view password, std::int64_t now, std::string_view origin) {
    struct Attempt {
        bool found = false;
        std::string hash;
        std::int64_t wait = 0;  // seconds still to wait: the attempt is refused unchecked
        bool charged = false;   // this attempt is counted as a failure until it succeeds
    } attempt;
    // An empty or overlong code is neither counted nor looked up; it falls through to the dummy
    // check and the usual refusal, as an unknown one does.
    const bool plausible = !operatorCode.empty() && operatorCode.size() <= kMaxOperatorCode;
    const std::string from(origin.substr(0, kMaxOrigin));
    // A past success outweighs a recent failure: a known address that mistypes a password stays
    // Known.
    const Standing standing = knownClient(from, now) ? Known : recentFailure(from, now) ? Failed : Fresh;
    // A wait this server learned from the database is kept to without asking it again (a flood of attempts
    // that must wait costs no write).
    const std::string ownKey = from + '\n' + operatorCode;
    const std::string allKey = from + '\n';
    if (plausible) {
        std::int64_t readyAt = 0;
        {
            std::lock_guard lock(memoryMutex_);
            for (const auto* key : {&ownKey, &allKey}) {
                if (const auto found = readyAt_.find(*key); found != readyAt_.end())
                    readyAt = std::max(readyAt, found->second);
            }
        }
        if (now < readyAt) {
            remember(failedAt_, from, now, now);
            throw waitRefusal(readyAt - now);
        }
    }
    std::int64_t ownReady = 0, allReady = 0;
    if (plausible) {
        // Taken before the transaction opens, so logins queue here by standing and not inside the
        // database.
        writes_.take(standing, INT_MAX);
        const Given serial{writes_};
        sessions.write([&](db::Database& tx) {
            attempt = {};
            // Sweeps counts of any address whose last failure is over two maxDelay old, ten
            // minutes by default. No wait outlasts one maxDelay, so none is cut short.
            tx.prepare("DELETE FROM TENTATIVA_LOGIN WHERE NRULTFALHA < ?")
                .bind(now - 2 * options_.maxDelay.count())
                .exec();
            // The failures of this code from this address, and of every code from it.
            const auto failures = [&](const std::string& code, std::int64_t& count, std::int64_t& last) {
                auto row = tx.prepare(
                    "SELECT NRFALHAS, NRULTFALHA FROM TENTATIVA_LOGIN WHERE CDOPERADOR = ? AND DSORIGEM = ?");
                row.bind(code).bind(from).exec();
                count = row.next() ? row.integer(0) : 0;
                last = count ? row.integer(1) : 0;
            };
            std::int64_t own = 0, ownLast = 0, all = 0, allLast = 0;
            failures(operatorCode, own, ownLast);
            failures(std::string(), all, allLast);
            // The address as a whole gets ten times the allowance of one code. With the defaults
            // spread is 27: 29 failures over all codes bring no wait, and 30 count as
            // delayAfter(3), 2 s.
            const std::int64_t spread = static_cast<std::int64_t>(options_.freeFailures) * (kAddressFactor - 1);
            ownReady = own >= options_.freeFailures ? ownLast + delayAfter(own) : 0;
            allReady = all >= spread + options_.freeFailures ? allLast + delayAfter(all - spread) : 0;
            const std::int64_t readyAt = std::max(ownReady, allReady);
            // An attempt made during the wait is not charged, so it does not lengthen it.
            if (now < readyAt) {
                attempt.wait = readyAt - now;
                return;
            }
            // Counted before the slow check, and only if nobody counted another attempt meanwhile, so
            // parallel attempts cannot slip past the wait.
            const char* const charge =
                "INSERT INTO TENTATIVA_LOGIN (CDOPERADOR, DSORIGEM, NRFALHAS, NRULTFALHA) VALUES (?, ?, 1, ?) "
                "ON CONFLICT (CDOPERADOR, DSORIGEM) DO UPDATE SET NRFALHAS = TENTATIVA_LOGIN.NRFALHAS + 1, "
                "NRULTFALHA = excluded.NRULTFALHA WHERE TENTATIVA_LOGIN.NRFALHAS = ?";
            // With own read as 2, the update applies only while the row still says 2; if another
            // login has raised it to 3, no row changes and this attempt stays uncharged. A first
            // failure inserts its row with 1.
            auto mine = tx.prepare(charge);
            mine.bind(operatorCode).bind(from).bind(now).bind(own).exec();
            attempt.charged = mine.rowsAffected() == 1;
            tx.prepare(charge).bind(std::string()).bind(from).bind(now).bind(all).exec();
        });
    }
    if (attempt.charged) {
        // A disabled operator is refused as an unknown one is.
        accounts.read([&](db::Database& tx) {
            auto row = tx.prepare("SELECT DSSENHAHASH FROM OPERADOR WHERE CDOPERADOR = ? AND FLATIVO = 1");
            row.bind(operatorCode).exec();
            if (!row.next())
                return;
            attempt.found = true;
            attempt.hash = row.text(0).toStdString();
        });
    }
    // The same words whether the code exists or not.
    if (attempt.wait > 0) {
        // A waiting attempt is uncharged too, so it must be refused before the next test, which
        // would blame another login.
        remember(failedAt_, from, now, now);
        if (ownReady > now)
            remember(readyAt_, ownKey, ownReady, now);
        if (allReady > now)
            remember(readyAt_, allKey, allReady, now);
        throw waitRefusal(attempt.wait);
    }
    if (plausible && !attempt.charged) {
        throw LoginRefused("Outra tentativa de entrada deste operador está em andamento. Tente de novo.");
    }
    // An operator without a stored password is treated as unknown: the dummy is checked and its
    // result ignored, as usable alone refuses.
    const bool usable = attempt.found && !attempt.hash.empty();
    // Too many checks waiting is no failure of the address's own: it stays as favoured as it was.
    const bool matches = verify(usable ? &attempt.hash : nullptr, password, standing);
    if (!usable || !matches) {
        remember(failedAt_, from, now, now);
        throw LoginRefused(kWrongCredentials);
    }

    Session session{newToken(), operatorCode, now + options_.sessionLifetime.count()};
    const std::string hash = tokenHash(session.token);
    {
    // Queues again under the standing found at the start. The turn for the charge was given back
    // before the password check, so a slow check holds up no writes.
    writes_.take(standing, INT_MAX);
    const Given serial{writes_};
    sessions.write([&](db::Database& tx) {
        // Removes the charge made above with the code's earlier failures, so its next wrong
        // password from here counts as the first. Its failures from other addresses stay.
        tx.prepare("DELETE FROM TENTATIVA_LOGIN WHERE CDOPERADOR IN (?, '') AND DSORIGEM = ?")
            .bind(operatorCode)
            .bind(from)
            .exec();
        tx.prepare("DELETE FROM SESSAO WHERE NREXPIRA <= ?").bind(now).exec();
        tx.prepare("INSERT INTO SESSAO (DSTOKENHASH, CDOPERADOR, NRCRIACAO, NREXPIRA) VALUES (?, ?, ?, ?)")
            .bind(hash)
            .bind(operatorCode)
            .bind(now)
            .bind(session.expiresAt)
            .exec();
    });
    }
    {
        std::lock_guard lock(memoryMutex_);
        failedAt_.erase(from);
    }
    // After the write, so that memory does not vouch for a session the database failed to store.
    remember(sessions_, hash, session.expiresAt, now);
    remember(knownUntil_, from, session.expiresAt, now);
    return session;
}

std::optional<std::string> Authenticator::operatorFor(db::Database& db, std::string_view token, std::int64_t now) {
    if (!wellFormedToken(token))
        return std::nullopt;
    std::optional<std::string> operatorCode;
    std::int64_t expiresAt = 0;
    const std::string hash = tokenHash(token);
    // Through the streaming reader: on PostgreSQL the check goes in the same round trip as the BEGIN of the
    // transaction that the call's reads share.
    db.read([&](db::Database& tx) {
        db::streamNativeRows(
            tx, "SELECT CDOPERADOR, NREXPIRA FROM SESSAO WHERE DSTOKENHASH = ? AND NREXPIRA > ?",
            {QString::fromStdString(hash), QVariant::fromValue<qlonglong>(now)},
            [&](std::span<const db::RowValue> row) {
                operatorCode = std::string(row[0].text);
                expiresAt = row[1].integer;
            },
            db::Answer::Small);
    });
    // This is how a session opened by another server becomes known to knownSession here.
    if (operatorCode)
        remember(sessions_, hash, expiresAt, now);
    return operatorCode;
}

bool Authenticator::logout(db::Database& db, std::string_view token) {
    if (!wellFormedToken(token))
        return false;
    bool ended = false;
    const std::string hash = tokenHash(token);
    db.write([&](db::Database& tx) {
        auto remove = tx.prepare("DELETE FROM SESSAO WHERE DSTOKENHASH = ?");
        remove.bind(hash).exec();
        ended = remove.rowsAffected() > 0;
    });
    // Forgotten even when no row was deleted, as the session may have ended through another server
    // already.
    std::lock_guard lock(memoryMutex_);
    sessions_.erase(hash);
    return ended;
}

}  // namespace rnf::server::auth
