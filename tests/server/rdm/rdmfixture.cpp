/*
 * Gives the tests of the RNF module a demo database, a module over it and helpers to call it and
 * read its packets. SetUp opens a fresh database for each test and builds the module on a pool of
 * its own, with a fixed clock; TearDown releases them in reverse. Tests then go through call for
 * an answer or refusal for an expected error, and pick values out with rows and fieldIndex.
 */
#include "tests/server/rdm/rdmfixture.h"

namespace rnf::server::testing {

// Counts back from the demo's fixed day, not the real date, so results do not change with the
// calendar.
std::string daysAgo(int days) {
    return kDemoToday.addDays(-days).toString(Qt::ISODate).toStdString();
}

// The static makes one template on first use, shared by later callers.
DatabaseTemplate& demoDatabase() {
    static DatabaseTemplate demo([](db::Database& db) {
        db::migrate(db);
        rules::DemoOptions options;
        options.today = kDemoToday;
        rules::loadDemo(db, options);
    });
    return demo;
}

void RdmTest::SetUp() {
    fresh_ = std::make_unique<FreshDatabase>(GetParam(), demo());
    if (!fresh_->available())
        RNF_ENGINE_UNAVAILABLE(fresh_->skipReason());
    db_ = fresh_->open();
    pool_ = std::make_unique<db::DatabasePool>(fresh_->url());
    module_ = std::make_unique<RdmGeracaoRNF>(*pool_, [] { return std::int64_t{1797595200}; });
}

void RdmTest::TearDown() {
    module_.reset();
    pool_.reset();
    db_.reset();
}

boost::json::value RdmTest::call(const std::string& method, boost::json::array params, const std::string& op) {
    StringSink sink;
    module_->call(rpc::CallContext{op}, method, params, sink);
    boost::system::error_code error;
    boost::json::value result = boost::json::parse(sink.text(), error);
    // A parse error is recorded without stopping: the caller then gets a null value.
    EXPECT_FALSE(error) << method << ": " << sink.text().substr(0, 200);
    return result;
}

// Returns code 0 with an empty message when nothing was refused, besides failing the test.
std::pair<int, std::string> RdmTest::refusal(const std::string& method, boost::json::array params,
                                             const std::string& op) {
    StringSink sink;
    try {
        module_->call(rpc::CallContext{op}, method, params, sink);
    } catch (const rpc::RpcError& error) {
        EXPECT_EQ(sink.text(), "") << "a refused call wrote part of an answer";
        return {error.code(), error.what()};
    }
    ADD_FAILURE() << method << " was not refused: " << sink.text().substr(0, 200);
    return {0, {}};
}

// Gives -1 when the query has no row.
std::int64_t RdmTest::scalar(const std::string& sql) {
    db::Query query = db_->prepare(sql);
    query.exec();
    return query.next() ? query.integer(0) : -1;
}

// The reference points into the packet, which must outlive it.
const boost::json::array& rows(const boost::json::value& packet) {
    return packet.at("rows").as_array();
}

int fieldIndex(const boost::json::value& packet, std::string_view name) {
    const auto& fields = packet.at("fields").as_array();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].at("name").as_string() == name)
            return static_cast<int>(i);
    return -1;
}

INSTANTIATE_TEST_SUITE_P(Engines, RdmTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace rnf::server::testing
