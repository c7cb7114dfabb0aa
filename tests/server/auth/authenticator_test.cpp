// Logins and sessions on both database engines, with two authenticators standing for two servers.

#include "server/auth/authenticator.h"
#include "server/auth/password.h"
#include "server/db/admin.h"
#include "tests/server/support/testdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace rnf::server;
using rnf::server::auth::Authenticator;
using rnf::server::auth::AuthOptions;
using rnf::server::auth::LoginRefused;
using rnf::server::testing::Engine;

namespace {

constexpr std::int64_t kT0 = 1'800'000'000;

// A migrated database with operator OP01 (password "certa-123"), and a second connection to it.
class AuthenticatorTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        fresh = std::make_unique<rnf::server::testing::FreshDatabase>(GetParam());
        if (!fresh->available())
            RNF_ENGINE_UNAVAILABLE(fresh->skipReason());
        db = fresh->open();
        other = fresh->open();
        db::migrate(*db);
        db::setPasswordHash(*db, "OP01", auth::hashPassword("certa-123"));
    }

    static AuthOptions options() {
        AuthOptions o;
        o.sessionLifetime = std::chrono::hours(1);
        o.freeFailures = 3;
        o.maxDelay = std::chrono::seconds(60);
        return o;
    }
    // The text of a refused login, or "" when it succeeded.
    static std::string refusal(Authenticator& auth, db::Database& db, const std::string& op, const std::string& pw,
                               std::int64_t now, const std::string& origin = "127.0.0.1") {
        try {
            auth.login(db, op, pw, now, origin);
            return "";
        } catch (const LoginRefused& e) {
            return e.what();
        }
    }

    std::unique_ptr<rnf::server::testing::FreshDatabase> fresh;
    std::unique_ptr<db::Database> db;
    std::unique_ptr<db::Database> other;
};

TEST_P(AuthenticatorTest, ASessionIsSharedByEveryServerOfTheDatabaseUntilItExpiresOrEnds) {
    Authenticator first(options());
    Authenticator second(options());

    const auto session = first.login(*db, "OP01", "certa-123", kT0);
    EXPECT_EQ(session.operatorCode, "OP01");
    EXPECT_EQ(session.expiresAt, kT0 + 3600);
    EXPECT_EQ(second.operatorFor(*other, session.token, kT0 + 10), std::optional<std::string>("OP01"));
    EXPECT_EQ(second.operatorFor(*other, session.token, kT0 + 3600), std::nullopt);  // expired
    EXPECT_NE(first.login(*db, "OP01", "certa-123", kT0).token, session.token);

    // Only a hash of the token is stored.
    auto stored = db->prepare("SELECT DSTOKENHASH FROM SESSAO");
    stored.exec();
    int sessions = 0;
    while (stored.next()) {
        ++sessions;
        EXPECT_EQ(stored.text(0).toStdString().find(session.token), std::string::npos);
    }
    EXPECT_EQ(sessions, 2);

    EXPECT_TRUE(second.logout(*other, session.token));
    EXPECT_EQ(first.operatorFor(*db, session.token, kT0 + 10), std::nullopt);
    EXPECT_FALSE(first.logout(*db, session.token));
    for (const char* forged : {"", "x", "' OR 1=1 --", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        EXPECT_EQ(first.operatorFor(*db, forged, kT0), std::nullopt) << forged;
    }
}

TEST_P(AuthenticatorTest, RefusesBadCredentialsAlikeAndAsSlowlyForUnknownOperators) {
    db->execute("INSERT INTO OPERADOR (CDOPERADOR, NMOPERADOR) VALUES ('SEMSENHA', 'Sem senha')");
    Authenticator auth(options());
    using Clock = std::chrono::steady_clock;
    auto timed = [&](const std::string& op, const std::string& pw, std::int64_t now) {
        const auto started = Clock::now();
        EXPECT_EQ(refusal(auth, *db, op, pw, now), "Operador ou senha inválidos.") << op;
        return Clock::now() - started;
    };
    // Spread in time so that the known operator's failures never reach the wait.
    const auto known = std::min({timed("OP01", "errada", kT0), timed("OP01", "", kT0 + 1000)});
    const auto unknown = std::min({timed("NINGUEM", "errada", kT0), timed("NINGUEM", "", kT0 + 1000)});
    timed("SEMSENHA", "", kT0);
    timed("", "certa-123", kT0);
    timed(std::string(500, 'A'), "x", kT0);
    EXPECT_GT(unknown, known / 2);
}

TEST_P(AuthenticatorTest, RepeatedFailuresMakeTheOperatorWaitOnEveryServer) {
    Authenticator first(options());
    Authenticator second(options());

    for (int attempt = 0; attempt < 3; ++attempt) {
        Authenticator& auth = attempt % 2 ? second : first;
        EXPECT_EQ(refusal(auth, attempt % 2 ? *other : *db, "OP01", "errada", kT0), "Operador ou senha inválidos.");
    }
    // The fourth attempt within the wait is refused unchecked, even with the right password.
    EXPECT_NE(refusal(second, *other, "OP01", "certa-123", kT0 + 1).find("Tente de novo em 1 segundos"),
              std::string::npos);
    EXPECT_EQ(refusal(first, *db, "OP01", "errada", kT0 + 2), "Operador ou senha inválidos.");
    EXPECT_NE(refusal(first, *db, "OP01", "certa-123", kT0 + 5).find("Muitas tentativas"),
              std::string::npos);  // 4 s now
    EXPECT_EQ(refusal(first, *db, "OP01", "certa-123", kT0 + 6), "");
    // Success starts the count again.
    EXPECT_EQ(refusal(first, *db, "OP01", "errada", kT0 + 6), "Operador ou senha inválidos.");
    EXPECT_EQ(refusal(first, *db, "OP01", "certa-123", kT0 + 6), "");

    EXPECT_EQ(first.delayAfter(2), 0);
    EXPECT_EQ(first.delayAfter(3), 2);
    EXPECT_EQ(first.delayAfter(4), 4);
    EXPECT_EQ(first.delayAfter(1000), 60);
}

TEST_P(AuthenticatorTest, FailuresFromOneAddressNeverLockTheOperatorOutElsewhere) {
    Authenticator auth(options());
    const std::string attacker = "203.0.113.9";
    // Known or not, a code tried from one address is refused in the same words at the same step.
    for (const char* code : {"OP01", "NINGUEM"}) {
        std::vector<std::string> texts;
        for (int attempt = 0; attempt < 5; ++attempt)
            texts.push_back(refusal(auth, *db, code, "errada", kT0, attacker));
        EXPECT_EQ(texts, (std::vector<std::string>{"Operador ou senha inválidos.", "Operador ou senha inválidos.",
                                                   "Operador ou senha inválidos.",
                                                   "Muitas tentativas sem sucesso. Tente de novo em 2 segundos.",
                                                   "Muitas tentativas sem sucesso. Tente de novo em 2 segundos."}))
            << code;
    }
    // The operator at another address gets in at once.
    EXPECT_EQ(refusal(auth, *db, "OP01", "certa-123", kT0, "198.51.100.7"), "");
    // An address trying many codes waits for all of them, a code it never tried too.
    for (int code = 0; code < 40; ++code)
        refusal(auth, *db, "X" + std::to_string(code), "errada", kT0 + 100, attacker);
    EXPECT_NE(refusal(auth, *db, "OP01", "certa-123", kT0 + 100, attacker).find("Muitas tentativas"),
              std::string::npos);
    EXPECT_EQ(refusal(auth, *db, "OP01", "certa-123", kT0 + 100, "198.51.100.7"), "");
}

TEST_P(AuthenticatorTest, ChecksOnlyAFewPasswordsAtOnce) {
    auto oneAtATime = options();
    oneAtATime.parallelChecks = 1;  // one check runs, one waits
    Authenticator auth(oneAtATime);
    constexpr int attempts = 16;
    std::vector<std::unique_ptr<db::Database>> connections;
    for (int i = 0; i < attempts; ++i)
        connections.push_back(fresh->open());
    std::vector<std::string> texts(attempts);
    std::vector<std::thread> threads;
    for (int i = 0; i < attempts; ++i) {
        threads.emplace_back([&, i] {
            texts[i] =
                refusal(auth, *connections[i], "N" + std::to_string(i), "errada", kT0, "192.0.2." + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto busy = std::count(texts.begin(), texts.end(),
                                 "O servidor está ocupado com outras entradas. Tente de novo em instantes.");
    EXPECT_GE(busy, 4);  // most arrive while the first check runs
    EXPECT_EQ(busy + std::count(texts.begin(), texts.end(), "Operador ou senha inválidos."), attempts);
}

// Under a flood of attempts from addresses never seen before, an address that logged in lately has places of its
// own to wait in and its check goes first: it is never refused as busy.
TEST_P(AuthenticatorTest, AClientThatLoggedInLatelyIsCheckedBeforeAFloodOfNewAddresses) {
    auto oneAtATime = options();
    oneAtATime.parallelChecks = 1;
    Authenticator auth(oneAtATime);
    auth.login(*db, "OP01", "certa-123", kT0, "10.0.0.5");
    constexpr int flooders = 8;
    std::vector<std::unique_ptr<db::Database>> connections;
    for (int i = 0; i < flooders; ++i)
        connections.push_back(fresh->open());
    std::atomic<bool> stop{false};
    std::atomic<int> busy{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < flooders; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; !stop && n < 200; ++n) {
                const auto text = refusal(auth, *connections[i], "OP01", "errada", kT0 + 1,
                                          "10.1." + std::to_string(i) + "." + std::to_string(n));
                busy += text.find("ocupado") != std::string::npos ? 1 : 0;
            }
        });
    }
    while (busy == 0)  // the flood fills the places to wait in
        std::this_thread::yield();
    std::vector<std::string> mine;
    for (int i = 0; i < 5; ++i)
        mine.push_back(refusal(auth, *other, "OP01", "certa-123", kT0 + 1, "10.0.0.5"));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mine, std::vector<std::string>(5, ""));
}

TEST(AuthenticatorSqlite, LoginsAndLogoutsDoNotWaitBehindALongWrite) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    {
        auto db = fresh.open();
        db::migrate(*db);
        db::setPasswordHash(*db, "OP01", auth::hashPassword("certa-123"));
    }
    db::DatabasePool pool(fresh.url());
    std::atomic<bool> holding{false}, done{false}, released{false};
    std::thread generation([&] {  // holds the database's write lock, as a long generation does
        pool.local().write([&](db::Database&) {
            holding = true;
            for (int i = 0; i < 150 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        released = true;
    });
    for (int i = 0; i < 100 && !holding; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Authenticator auth(AuthOptions{});
    EXPECT_THROW(auth.login(pool.local(), pool.sessions(), "OP01", "errada", kT0, "127.0.0.1"), LoginRefused);
    const auto session = auth.login(pool.local(), pool.sessions(), "OP01", "certa-123", kT0, "127.0.0.1");
    EXPECT_EQ(auth.operatorFor(pool.sessions(), session.token, kT0), std::optional<std::string>("OP01"));
    EXPECT_TRUE(auth.logout(pool.sessions(), session.token));
    EXPECT_FALSE(released.load());
    done = true;
    generation.join();
}

TEST(AuthenticatorStart, MakesTheDummyHashOnlyWhenAnUnknownOperatorNeedsIt) {
    using Clock = std::chrono::steady_clock;
    auth::initCrypto();
    auto started = Clock::now();
    auth::hashPassword("medida");
    const auto oneHash = Clock::now() - started;
    started = Clock::now();
    for (int i = 0; i < 3; ++i)
        Authenticator auth{AuthOptions{}};
    EXPECT_LT(Clock::now() - started, oneHash / 4);
}

TEST_P(AuthenticatorTest, RemembersFailingAndKnownAddressesKnownSessionsAndWaitsInItsOwnMemory) {
    Authenticator auth(options());
    EXPECT_FALSE(auth.recentFailure("10.0.0.9", kT0));
    EXPECT_EQ(refusal(auth, *db, "OP01", "errada", kT0, "10.0.0.9"), "Operador ou senha inválidos.");
    EXPECT_TRUE(auth.recentFailure("10.0.0.9", kT0 + 59));
    EXPECT_FALSE(auth.recentFailure("10.0.0.9", kT0 + 60));  // maxDelay later
    EXPECT_FALSE(auth.recentFailure("10.0.0.8", kT0));

    EXPECT_FALSE(auth.knownClient("10.0.0.9", kT0));
    const auto session = auth.login(*db, "OP01", "certa-123", kT0 + 1, "10.0.0.9");
    EXPECT_FALSE(auth.recentFailure("10.0.0.9", kT0 + 1));  // a success forgets the address's failures
    EXPECT_TRUE(auth.knownClient("10.0.0.9", session.expiresAt - 1));  // for a session's lifetime
    EXPECT_FALSE(auth.knownClient("10.0.0.9", session.expiresAt));
    EXPECT_FALSE(auth.knownClient("10.0.0.8", kT0 + 1));
    EXPECT_TRUE(auth.knownSession(session.token, kT0 + 2));
    EXPECT_FALSE(auth.knownSession(session.token, session.expiresAt));
    EXPECT_FALSE(auth.knownSession(std::string(session.token.size(), 'A'), kT0 + 2));
    Authenticator other(options());  // another server knows it once it has found it valid
    EXPECT_FALSE(other.knownSession(session.token, kT0 + 2));
    ASSERT_TRUE(other.operatorFor(*this->other, session.token, kT0 + 2));
    EXPECT_TRUE(other.knownSession(session.token, kT0 + 2));
    EXPECT_TRUE(auth.logout(*db, session.token));
    EXPECT_FALSE(auth.knownSession(session.token, kT0 + 3));

    // Once the database has imposed a wait, the attempts during it are refused without asking it again.
    for (int i = 0; i < 3; ++i)
        refusal(auth, *db, "OP01", "errada", kT0 + 10, "10.0.0.7");
    EXPECT_NE(refusal(auth, *db, "OP01", "errada", kT0 + 10, "10.0.0.7").find("Muitas tentativas"), std::string::npos);
    db->execute("DELETE FROM TENTATIVA_LOGIN");
    EXPECT_NE(refusal(auth, *db, "OP01", "certa-123", kT0 + 11, "10.0.0.7").find("Muitas tentativas"),
              std::string::npos);
    EXPECT_EQ(refusal(auth, *db, "OP01", "certa-123", kT0 + 13, "10.0.0.7"), "");  // the wait (2 s) is over
}

INSTANTIATE_TEST_SUITE_P(Engines, AuthenticatorTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return rnf::server::testing::engineName(info.param); });

}  // namespace
