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

enum class Command {
    Serve, Init, Passwd, JobStatus, Operator, Branch, Audit, IntegrationKey, Export, ImportAck, Help, Version
};

struct CliOptions {
    Command command = Command::Serve;
    std::string db;  // --db, else RNF_SERVER_DB, else sqlite:rnf.db
    std::string listenAddress = "127.0.0.1";
    unsigned short listenPort = 8211;
    http::HttpOptions http;
    auth::AuthOptions auth;
    rpc::RpcLimits rpc;
    std::vector<std::string> trustedProxies;  // --trusted-proxy, any number of times
    std::string reportsFolder;                // --reports; empty: the installed definitions (see main)
    std::string metricsAddress;               // --metrics-listen; empty: no /metrics
    unsigned short metricsPort = 0;
    bool logHealth = false;                   // --log-health: /health and /metrics requests in the request log
    std::string configFile;                   // the configuration file read, empty when none
    bool demo = false;
    std::string demoSize = "small";
    std::string demoToday;  // YYYY-MM-DD; empty: today
    std::optional<std::string> demoPassword;
    std::string argument;  // OPERATOR of passwd, TEXT of job-status, add|list|revoke of integration-key, FILE of import-ack
    std::string keyName;   // NAME of integration-key add and revoke
    std::string exportStatus = "P";  // export --status
    std::string exportDir;           // export --dir
    // operator and branch: what to do ("add", "list", ...) and its operands (a code, a list of branch codes)
    std::string subcommand;
    std::vector<std::string> operands;
    bool create = false;      // passwd --create: a new operator
    std::string name;         // --name of a new operator or branch
    std::string unit;         // branch add --unit
    std::string sapCompany;   // branch add --sap-company
    std::string sapUnit;      // branch add --sap-unit
    int auditLimit = 50;      // audit --limit
};

// A command line that cannot be used; what() says why (shown with a pointer to --help).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the server's configuration file is looked for when --config names none.
inline constexpr const char* kDefaultConfigFile = "/etc/rnf-server/rnf-server.conf";

// The options from, in increasing precedence: the defaults, the configuration file (--config FILE, else
// `defaultConfig` when it exists), RNF_SERVER_DB (`dbFromEnvironment`) and the command line. The file holds one
// option a line under the flag's name without "--" ("listen = 0.0.0.0:8211", "log-health = yes"); blank lines and
// lines starting with '#' are skipped. An option the command line gives replaces the file's (all of the file's
// values of a repeatable one).
CliOptions parseCommandLine(const std::vector<std::string>& args, const char* dbFromEnvironment,
                            const std::string& defaultConfig = kDefaultConfigFile);
const char* helpText();

}  // namespace rnf::server::app
