#pragma once
// A migrated database with the small demo (today fixed at 2026-12-18) and the module over it, on each engine:
// every test has a copy of its own of the demo, which is loaded once per test process.

#include "server/db/admin.h"
#include "server/rdm/rdmgeracaornf.h"
#include "server/rules/demo.h"
#include "tests/server/support/testdb.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rnf::server::testing {

// Collects what the module writes, piece by piece.
class StringSink : public rpc::JsonSink {
public:
    void write(std::string_view text) override {
        text_.append(text);
        ++pieces_;
        largest_ = std::max(largest_, text.size());
    }
    const std::string& text() const { return text_; }
    std::size_t pieces() const { return pieces_; }
    std::size_t largest() const { return largest_; }

private:
    std::string text_;
    std::size_t pieces_ = 0;
    std::size_t largest_ = 0;
};

inline const QDate kDemoToday(2026, 12, 18);
// "YYYY-MM-DD" of the day `days` before the demo's today.
std::string daysAgo(int days);
// The migrated small demo the tests' databases are copies of.
DatabaseTemplate& demoDatabase();

class RdmTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override;
    // The database each test gets a copy of.
    virtual DatabaseTemplate& demo() { return demoDatabase(); }
    void TearDown() override;

    // Calls a method as the session's operator `op`; returns the JSON-RPC "result" ({"value":..,"out":[..]}).
    boost::json::value call(const std::string& method, boost::json::array params, const std::string& op = "DEMO");
    // The refusal of a call: its code and message (fails the test when the call succeeds or writes anything).
    std::pair<int, std::string> refusal(const std::string& method, boost::json::array params,
                                        const std::string& op = "DEMO");
    std::int64_t scalar(const std::string& sql);

    std::unique_ptr<FreshDatabase> fresh_;
    std::unique_ptr<db::DatabasePool> pool_;
    std::unique_ptr<RdmGeracaoRNF> module_;
    std::unique_ptr<db::Database> db_;  // for the checks of the tests
};

// The rows of a packet ({"fields":..,"rows":..}).
const boost::json::array& rows(const boost::json::value& packet);
// Index of a field by name in a packet (-1 when missing).
int fieldIndex(const boost::json::value& packet, std::string_view name);

}  // namespace rnf::server::testing
