// Where a login comes from, with and without a trusted proxy in front.

#include "server/app/cli.h"
#include "server/app/routes.h"

#include <gtest/gtest.h>

using namespace rnf::server;

namespace {

TEST(ClientAddress, OnlyATrustedProxyNamesTheClient) {
    const std::vector<std::string> trusted = {"10.0.0.5"};
    struct Case {
        const char* peer;
        const char* forwardedFor;  // nullptr: no header
        const char* address;
    } cases[] = {
        {"203.0.113.7", nullptr, "203.0.113.7"},
        {"203.0.113.7", "198.51.100.1", "203.0.113.7"},  // anyone may send the header: not believed
        {"10.0.0.5", nullptr, "10.0.0.5"},
        {"10.0.0.5", "198.51.100.1", "198.51.100.1"},
        {"10.0.0.5", "1.2.3.4, 198.51.100.1", "198.51.100.1"},  // what the client wrote before the proxy's own
        {"10.0.0.5", " ", "10.0.0.5"},
    };
    for (const auto& c : cases) {
        http::Request request;
        request.remoteAddress = c.peer;
        if (c.forwardedFor)
            request.headers.emplace_back("X-Forwarded-For", c.forwardedFor);
        EXPECT_EQ(app::clientAddress(request, trusted), c.address)
            << c.peer << " / " << (c.forwardedFor ? c.forwardedFor : "-");
    }
    const auto options = app::parseCommandLine({"--trusted-proxy", "10.0.0.5", "--trusted-proxy=10.0.0.6"}, nullptr);
    EXPECT_EQ(options.trustedProxies, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
}

}  // namespace
