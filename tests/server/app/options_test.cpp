// rnf-server's valued options: each sets its own setting, as "--option value" and as "--option=value", and a value
// outside its range is refused with a message that names the option, the range and what was given.
#include "server/app/cli.h"

#include <gtest/gtest.h>

#include <functional>

using namespace rnf::server;
using namespace std::chrono_literals;

namespace {

// A table drives a single test that calls the command-line parser directly, with no process
// started. Each row gives an option, a value, a check on the parsed settings and, where a refusal
// is tested, a bad value with part of the expected message. The parser starts afresh for each
// call, so the rows share nothing and their order does not matter. The test does not discover
// options by itself: a new valued option is covered only once it has a row.
struct Case {
    const char* option;
    const char* value;
    std::function<bool(const app::CliOptions&)> set;  // the setting holds what `value` says
    const char* refused;                             // a value out of range
    const char* message;                             // part of the refusal
};

// For --read-timeout, 1.5 must arrive as 1500 ms in both spellings and 0 must be refused. Many
// refused values lie just past a bound, as 257 does for 1 to 256 threads, so a changed range needs
// both its value and its message changed here.
TEST(CommandLineOptions, EachSetsItsSettingAndRefusesValuesOutOfRange) {
    // clang-format off
    const Case cases[] = {
        {"--db", "postgresql://x@127.0.0.1/y", [](auto& o) { return o.db == "postgresql://x@127.0.0.1/y"; }, nullptr, nullptr},
        {"--listen", "[::1]:9301", [](auto& o) { return o.listenAddress == "::1" && o.listenPort == 9301; }, "127.0.0.1:65536", "--listen espera um número inteiro de 0 a 65535"},
        {"--tls-cert", "c.pem", [](auto& o) { return o.http.tlsCertFile == "c.pem"; }, nullptr, nullptr},
        {"--tls-key", "k.pem", [](auto& o) { return o.http.tlsKeyFile == "k.pem"; }, nullptr, nullptr},
        {"--threads", "7", [](auto& o) { return o.http.workerThreads == 7; }, "257", "--threads espera um número inteiro de 1 a 256"},
        {"--io-threads", "3", [](auto& o) { return o.http.ioThreads == 3; }, "0", "de 1 a 64"},
        {"--max-connections", "900", [](auto& o) { return o.http.maxConnections == 900u; }, "100001", "de 1 a 100000"},
        {"--header-limit", "2048", [](auto& o) { return o.http.headerLimit == 2048u; }, "1023", "de 1024 a 1048576"},
        {"--max-headers", "12", [](auto& o) { return o.http.maxHeaders == 12u; }, "1001", "de 1 a 1000"},
        {"--body-limit", "4096", [](auto& o) { return o.http.bodyLimit == 4096u; }, "1000", "de 1024 a 4294967296"},
        {"--read-timeout", "1.5", [](auto& o) { return o.http.readTimeout == 1500ms; }, "0", "--read-timeout espera segundos"},
        {"--idle-timeout", "2", [](auto& o) { return o.http.idleTimeout == 2000ms; }, "86401", "--idle-timeout espera segundos"},
        {"--write-timeout", "0.25", [](auto& o) { return o.http.writeTimeout == 250ms; }, "-1", "--write-timeout espera segundos"},
        {"--drain-timeout", "4", [](auto& o) { return o.http.drainTimeout == 4000ms; }, "x", "--drain-timeout espera segundos"},
        {"--trusted-proxy", "10.1.2.3", [](auto& o) { return o.trustedProxies == std::vector<std::string>{"10.1.2.3"}; }, nullptr, nullptr},
        {"--max-batch", "5", [](auto& o) { return o.rpc.maxBatch == 5u; }, "10001", "de 1 a 10000"},
        {"--batch-rows", "77", [](auto& o) { return o.rpc.batchRows == 77u; }, "0", "de 1 a 1099511627776"},
        {"--session-hours", "9", [](auto& o) { return o.auth.sessionLifetime == 9h; }, "745", "de 1 a 744"},
        {"--login-free-failures", "4", [](auto& o) { return o.auth.freeFailures == 4; }, "101", "de 1 a 100"},
        {"--login-max-delay", "90", [](auto& o) { return o.auth.maxDelay == 90s; }, "86401", "de 1 a 86400"},
        {"--demo-size", "large", [](auto& o) { return o.demoSize == "large"; }, nullptr, nullptr},
        {"--demo-today", "2026-12-18", [](auto& o) { return o.demoToday == "2026-12-18"; }, nullptr, nullptr},
        {"--demo-password", "s3gredo", [](auto& o) { return o.demoPassword == "s3gredo"; }, nullptr, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_TRUE(c.set(app::parseCommandLine({c.option, c.value}, nullptr)));
        EXPECT_TRUE(c.set(app::parseCommandLine({std::string(c.option) + "=" + c.value}, nullptr)));
        // Without this a row could prove nothing: if the default already satisfied the check, a
        // parser that ignored the option would pass the two lines above.
        EXPECT_FALSE(c.set(app::parseCommandLine({}, nullptr))) << "the default is not the value of the case";
        // Rows with a null here test no refusal.
        if (!c.refused)
            continue;
        // Only UsageError counts as a refusal. Another exception leaves the test and fails it, and
        // a value that is accepted reaches the failure after the call.
        try {
            app::parseCommandLine({c.option, c.refused}, nullptr);
            ADD_FAILURE() << c.refused << " was taken";
        } catch (const app::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            // Looked for apart from the row's message, which stops before this part, so each
            // refusal is checked for quoting what it was given.
            EXPECT_NE(std::string(error.what()).find("recebeu \""), std::string::npos) << error.what();
        }
    }
}

}  // namespace
