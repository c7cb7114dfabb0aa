// What a call asks of the database through the real route (session check, then the call): the statements each
// connection runs once its statements are prepared, and the times it waits for PostgreSQL. A call prepares nothing
// anew, reads its session and its rows in one transaction on PostgreSQL whose BEGIN goes with the session check and
// whose COMMIT is not waited for, fetches small answers without a cursor and a cursor's first batch with its
// declaration.
#include "server/app/routes.h"
#include "server/db/admin.h"
#include "server/rdm/rdmgeracaornfserver.h"
#include "server/rules/demo.h"
#include "tests/server/support/testdb.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace rnf::server;
using namespace rnf::server::testing;

namespace {

constexpr std::int64_t kNow = 1797595200;  // 2026-12-18 12:00 UTC, the demo's today

class Answer : public http::Response {
public:
    void setStatus(int status) override { this->status = status; }
    void setHeader(std::string_view, std::string_view) override {}
    void write(std::string_view text) override { body += text; }
    int status = 200;
    std::string body;
};

class RoundTripsTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        fresh_ = std::make_unique<FreshDatabase>(GetParam());
        if (!fresh_->available())
            RNF_ENGINE_UNAVAILABLE(fresh_->skipReason());
        {
            auto db = fresh_->open();
            db::migrate(*db);
            rules::DemoOptions options;
            options.today = QDate(2026, 12, 18);
            rules::loadDemo(*db, options);
        }
        pool_ = std::make_unique<db::DatabasePool>(fresh_->url());
        modules_.add(std::make_unique<RdmGeracaoRNF>(*pool_, [] { return kNow; }));
        services_ = std::make_unique<app::Services>(
            app::Services{*pool_, authenticator_, modules_, [] { return kNow; }, rpc::RpcLimits{}});
        router_ = app::makeRouter(*services_);
        token_ = auth::newToken();
        pool_->sessions().write([&](db::Database& tx) {
            tx.prepare("INSERT INTO SESSAO (DSTOKENHASH, CDOPERADOR, NRCRIACAO, NREXPIRA) VALUES (?, 'DEMO', ?, ?)")
                .bind(auth::tokenHash(token_))
                .bind(kNow)
                .bind(kNow + 3600)
                .exec();
        });
    }

    // One call through the route; the statements both connections ran for it.
    db::StatementCounts call(const std::string& method, const boost::json::array& params) {
        const db::StatementCounts before = counts();
        http::Request request;
        request.method = "POST";
        request.path = "/rpc/SDX35000.rdmGeracaoRNF";
        request.headers = {{"Authorization", "Bearer " + token_}};
        request.body = boost::json::serialize(
            boost::json::object{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}});
        Answer answer;
        const auto route = router_.find("POST", request.path);
        EXPECT_TRUE(route.handler);
        (*route.handler)(request, answer);
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find("\"result\""), std::string::npos) << answer.body.substr(0, 300);
        const db::StatementCounts after = counts();
        return {after.run - before.run, after.prepared - before.prepared, after.roundTrips - before.roundTrips};
    }
    db::StatementCounts counts() {
        db::StatementCounts total = pool_->local().statementCounts();
        if (&pool_->sessions() != &pool_->local()) {
            total.run += pool_->sessions().statementCounts().run;
            total.prepared += pool_->sessions().statementCounts().prepared;
        }
        return total;
    }
    std::int64_t backend() { return pool_->local().integerOf("SELECT pg_backend_pid()"); }

    std::unique_ptr<FreshDatabase> fresh_;
    std::unique_ptr<db::DatabasePool> pool_;
    auth::Authenticator authenticator_{auth::AuthOptions{}};
    rpc::ModuleTable modules_;
    std::unique_ptr<app::Services> services_;
    http::Router router_;
    std::string token_;
};

TEST_P(RoundTripsTest, ACallPreparesNothingAnewAndRunsOnlyWhatItNeeds) {
    const bool postgresql = GetParam() == Engine::PostgreSql;
    struct Case {
        const char* method;
        boost::json::array params;
        // PostgreSQL: BEGIN, the session, the call's statements, COMMIT. SQLite: the session store's BEGIN, session
        // and COMMIT, then the call's BEGIN, statements and COMMIT.
        std::uint64_t postgresql, sqlite;
        std::uint64_t roundTrips;  // PostgreSQL: BEGIN and session in one, then the call's
    };
    const Case cases[] = {
        // one row, no cursor
        {"getStatusJob", {}, 4, 6, 2},
        // the operator's branches, no cursor
        {"getFilial", {"DEMO"}, 4, 6, 2},
        // the selection's branches; the branch level without a cursor; headers, notes, items and taxes each a
        // cursor declared and fetched once, in one round trip (closed with the transaction)
        {"getResumoRNF", {"T", "DEMO", "2026-11-20", "2026-11-20", "", ""}, 13, 11, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_GT(call(c.method, c.params).prepared, 0u);  // prepares what the call needs on these connections
        for (int again = 0; again < 2; ++again) {
            const db::StatementCounts counts = call(c.method, c.params);
            EXPECT_EQ(counts.prepared, 0u);
            EXPECT_EQ(counts.run, postgresql ? c.postgresql : c.sqlite);
            EXPECT_EQ(counts.roundTrips, postgresql ? c.roundTrips : 0u);
        }
    }
}

// A connection the server ended is opened again, and its statements are prepared again on it: the next calls answer
// as before, the first preparing what it needs, the one after it nothing.
TEST_P(RoundTripsTest, AfterAReconnectTheStatementsArePreparedOnTheNewConnection) {
    if (GetParam() != Engine::PostgreSql)
        GTEST_SKIP() << "SQLite's connections are files, never ended by a server";
    const boost::json::array search{"T", "DEMO", "2026-11-20", "2026-11-20", "", ""};
    call("getStatusJob", {});
    call("getResumoRNF", search);
    const std::int64_t ended = backend();
    {
        auto admin = fresh_->open();
        admin->integerOf("SELECT pg_terminate_backend(" + std::to_string(ended) + ")::int");
    }
    for (int wait = 0; wait < 100 && !pool_->local().connectionLost(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const char* method : {"getStatusJob", "getResumoRNF"}) {
        SCOPED_TRACE(method);
        const auto& params = std::string(method) == "getStatusJob" ? boost::json::array{} : search;
        EXPECT_GT(call(method, params).prepared, 0u);
        EXPECT_EQ(call(method, params).prepared, 0u);
    }
    EXPECT_NE(backend(), ended);
}

INSTANTIATE_TEST_SUITE_P(Engines, RoundTripsTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
