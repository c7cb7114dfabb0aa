// The command line's settings of the connection limits and the trusted proxies.

#include "server/app/cli.h"

#include <gtest/gtest.h>

using namespace rnf::server;
using namespace std::chrono_literals;

namespace {

TEST(CommandLine, TakesTheLimitsAndTrustedProxies) {
    // An option's value may follow as the next argument or after an equals sign, and a repeated
    // --trusted-proxy adds to the list in the order given.
    const auto options = app::parseCommandLine({"--trusted-proxy", "10.0.0.5", "--trusted-proxy=2001:db8::5",
                                                "--max-per-address", "8", "--reserved-connections", "0",
                                                "--head-timeout", "2.5"},
                                               nullptr);
    EXPECT_EQ(options.trustedProxies, (std::vector<std::string>{"10.0.0.5", "2001:db8::5"}));
    EXPECT_EQ(options.http.maxPerAddress, 8u);
    EXPECT_EQ(options.http.reservedConnections, 0u);
    // The timeout is given in seconds and may have a fraction: 2.5 becomes 2500 ms.
    EXPECT_EQ(options.http.headTimeout, 2500ms);
    // A host name is refused, unlike the two literal IP addresses above.
    EXPECT_THROW(app::parseCommandLine({"--trusted-proxy", "proxy.example"}, nullptr), app::UsageError);
    // Zero is refused here, though --reserved-connections accepts it.
    EXPECT_THROW(app::parseCommandLine({"--max-per-address", "0"}, nullptr), app::UsageError);
}

}  // namespace
