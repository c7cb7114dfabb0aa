#include "server/app/cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace rnf::server::app {

namespace {

std::uint64_t number(const std::string& option, const std::string& text, std::uint64_t min, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError(option + " expects a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", got \"" + text + "\"");
    }
    return value;
}

std::chrono::milliseconds seconds(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !std::isfinite(value) || value <= 0 || value > 86400) {
        throw UsageError(option + " expects seconds (above 0, at most 86400), got \"" + text + "\"");
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(value * 1000)));
}

void listenOn(CliOptions& options, const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw UsageError("--listen expects ADDRESS:PORT, got \"" + text + "\"");
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    options.listenAddress = address;
    options.listenPort = static_cast<unsigned short>(number("--listen", text.substr(colon + 1), 0, 65535));
}

}  // namespace

CliOptions parseCommandLine(const std::vector<std::string>& args, const char* dbFromEnvironment) {
    CliOptions options;
    options.db = dbFromEnvironment && *dbFromEnvironment ? dbFromEnvironment : "sqlite:rnf.db";
    options.http.workerThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
    std::size_t at = 0;
    if (at < args.size()) {
        const std::map<std::string, Command> commands = {
            {"init", Command::Init}, {"passwd", Command::Passwd}, {"job-status", Command::JobStatus}};
        if (const auto found = commands.find(args[at]); found != commands.end()) {
            options.command = found->second;
            ++at;
        }
    }
    using Setter = std::function<void(const std::string&)>;
    const std::map<std::string, Setter> valued = {
        {"--db", [&](const std::string& v) { options.db = v; }},
        {"--listen", [&](const std::string& v) { listenOn(options, v); }},
        {"--tls-cert", [&](const std::string& v) { options.http.tlsCertFile = v; }},
        {"--tls-key", [&](const std::string& v) { options.http.tlsKeyFile = v; }},
        {"--threads",
         [&](const std::string& v) { options.http.workerThreads = static_cast<int>(number("--threads", v, 1, 256)); }},
        {"--io-threads",
         [&](const std::string& v) { options.http.ioThreads = static_cast<int>(number("--io-threads", v, 1, 64)); }},
        {"--max-connections",
         [&](const std::string& v) { options.http.maxConnections = number("--max-connections", v, 1, 100000); }},
        {"--header-limit",
         [&](const std::string& v) { options.http.headerLimit = number("--header-limit", v, 1024, 1 << 20); }},
        {"--max-headers", [&](const std::string& v) { options.http.maxHeaders = number("--max-headers", v, 1, 1000); }},
        {"--body-limit",
         [&](const std::string& v) {
             options.http.bodyLimit = number("--body-limit", v, 1024, std::uint64_t{1} << 32);
         }},
        {"--read-timeout", [&](const std::string& v) { options.http.readTimeout = seconds("--read-timeout", v); }},
        {"--idle-timeout", [&](const std::string& v) { options.http.idleTimeout = seconds("--idle-timeout", v); }},
        {"--write-timeout", [&](const std::string& v) { options.http.writeTimeout = seconds("--write-timeout", v); }},
        {"--drain-timeout", [&](const std::string& v) { options.http.drainTimeout = seconds("--drain-timeout", v); }},
        {"--trusted-proxy", [&](const std::string& v) { options.trustedProxies.push_back(v); }},
        {"--max-batch", [&](const std::string& v) { options.rpc.maxBatch = number("--max-batch", v, 1, 10000); }},
        {"--batch-rows",
         [&](const std::string& v) { options.rpc.batchRows = number("--batch-rows", v, 1, std::uint64_t{1} << 40); }},
        {"--session-hours",
         [&](const std::string& v) {
             options.auth.sessionLifetime = std::chrono::hours(number("--session-hours", v, 1, 24 * 31));
         }},
        {"--login-free-failures",
         [&](const std::string& v) {
             options.auth.freeFailures = static_cast<int>(number("--login-free-failures", v, 1, 100));
         }},
        {"--login-max-delay",
         [&](const std::string& v) {
             options.auth.maxDelay = std::chrono::seconds(number("--login-max-delay", v, 1, 86400));
         }},
        {"--demo-size", [&](const std::string& v) { options.demoSize = v; }},
        {"--demo-today", [&](const std::string& v) { options.demoToday = v; }},
        {"--demo-password", [&](const std::string& v) { options.demoPassword = v; }},
    };
    std::vector<std::string> positional;
    for (; at < args.size(); ++at) {
        std::string arg = args[at];
        if (arg == "--help" || arg == "-h") {
            options.command = Command::Help;
            return options;
        }
        if (arg == "--demo") {
            options.demo = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const auto setter = valued.find(arg);
        if (setter == valued.end()) {
            if (arg.rfind("--", 0) == 0)
                throw UsageError("unknown option " + arg);
            positional.push_back(arg);
            continue;
        }
        if (!inlineValue) {
            if (at + 1 >= args.size())
                throw UsageError(arg + " needs a value");
            value = args[++at];
        }
        setter->second(value);
    }
    const bool takesArgument = options.command == Command::Passwd || options.command == Command::JobStatus;
    if (takesArgument && positional.size() != 1) {
        throw UsageError(options.command == Command::Passwd ? "passwd expects one OPERATOR"
                                                            : "job-status expects one TEXT");
    }
    if (!takesArgument && !positional.empty())
        throw UsageError("unexpected argument \"" + positional.front() + "\"");
    if (takesArgument)
        options.argument = positional.front();
    return options;
}

const char* helpText() {
    return R"(usage: rnf-server [OPTIONS]                 serve the RNF remote data module over HTTP
       rnf-server init [OPTIONS]            create or migrate the schema (safe to run again)
       rnf-server passwd OPERATOR [OPTIONS] set an operator's password (read from the terminal or stdin)
       rnf-server job-status TEXT [OPTIONS] record a run of the SAP integration job (e.g. SUCCEEDED)

Database (every command):
  --db URL                 sqlite:PATH (WAL, busy timeout; created when missing),
                           postgresql://USER@HOST:PORT/DBNAME, or a libpq service name whose
                           password, if any, comes from the PostgreSQL password file.
                           Default: $RNF_SERVER_DB, else sqlite:rnf.db

Serving:
  --listen ADDRESS:PORT    where to listen (default 127.0.0.1:8211; port 0 takes a free port).
                           Prints "listening on ADDRESS:PORT" on stdout once ready.
  --tls-cert FILE          PEM certificate chain; with --tls-key serves HTTPS only
  --tls-key FILE           PEM private key
  --threads N              worker threads running calls, each with its own database
                           connection (default: the number of cores, 2 to 16)
  --io-threads N           threads doing socket I/O (default 2)
  --max-connections N      open connections (default 256); at the limit the one that has waited
                           longest for a request is closed, and 503 answered only when all are busy
  --header-limit BYTES     request line and headers (default 16384; over it: 431)
  --max-headers N          header fields per request (default 64; over it: 431)
  --body-limit BYTES       request body, also when chunked, and after gzip decompression
                           (default 8388608; over it: 413)
  --read-timeout S         seconds to receive a whole request once begun (default 15)
  --idle-timeout S         seconds a kept-alive connection may wait for its next request (default 30)
  --write-timeout S        seconds the client may take to accept each piece of an answer (default 30)
  --drain-timeout S        on SIGTERM or SIGINT: seconds the requests being served may take to finish
                           before the server ends (default 10); no new connection is accepted meanwhile
  --max-batch N            calls in one JSON-RPC batch (default 32; a longer batch is refused whole)
  --batch-rows N           rows the answers of one batch may carry; its calls after that are refused
                           (default 1000000)
  --trusted-proxy ADDRESS  a proxy in front (HAProxy with option forwardfor): failed logins of the
                           requests it forwards are counted by the address it appends to
                           X-Forwarded-For (repeat for several proxies)
  --session-hours H        lifetime of a login session (default 8)
  --login-free-failures N  failed logins in a row allowed before waits begin (default 3)
  --login-max-delay S      longest wait between login attempts of one operator (default 300)

init:
  --demo                   also load the demo data (operators DEMO and DEMO2)
  --demo-size SIZE         small (default), large (about 1,000,000 items in one search) or a factor N
  --demo-today DATE        the day the demo's dates are relative to (YYYY-MM-DD; default today)
  --demo-password PW       the demo operators' password; without it one is generated and printed once

HTTP interface (JSON, UTF-8; answers gzip-compressed when the request accepts it):
  POST /auth/login  {"operator":"DEMO","password":"..."}  -> 200 {"token","operator","expiresAt"} | 401
  POST /auth/logout with Authorization: Bearer TOKEN       -> 204 | 401
  GET  /health                                             -> 200 {"status":"ok"}
                                                  | 503 {"status":"unavailable","problem":"..."}
  POST /rpc/SDX35000.rdmGeracaoRNF with Authorization: Bearer TOKEN and a JSON-RPC 2.0 request
       or batch: every JSON-RPC answer has HTTP 200, a request of notifications only 204.
  Request bodies may be sent with Content-Encoding: gzip; other encodings are refused with 415.

Each request is logged on stderr in one line (method, operator, call, rows, status, outcome,
duration); tokens, passwords and Authorization headers are never logged.

Exit status: 0 success, 1 failure, 2 wrong command line.
)";
}

}  // namespace rnf::server::app
