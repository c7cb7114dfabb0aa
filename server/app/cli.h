#pragma once
// The command line of rnf-server.

#include "server/auth/authenticator.h"
#include "server/http/options.h"
#include "server/rpc/dispatcher.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rnf::server::app {

enum class Command { Serve, Init, Passwd, JobStatus, Help };

struct CliOptions {
    Command command = Command::Serve;
    std::string db;  // --db, else RNF_SERVER_DB, else sqlite:rnf.db
    std::string listenAddress = "127.0.0.1";
    unsigned short listenPort = 8211;
    http::HttpOptions http;
    auth::AuthOptions auth;
    RpcLimits rpc;
    bool demo = false;
    std::string demoSize = "small";
    std::string demoToday;  // YYYY-MM-DD; empty: today
    std::optional<std::string> demoPassword;
    std::string argument;  // OPERATOR of passwd, TEXT of job-status
};

// A command line that cannot be used; what() says why (shown with a pointer to --help).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

CliOptions parseCommandLine(const std::vector<std::string>& args, const char* dbFromEnvironment);
const char* helpText();

}  // namespace rnf::server::app
