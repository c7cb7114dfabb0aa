#include "server/app/commands.h"

#include "server/app/modules.h"
#include "server/app/routes.h"
#include "server/auth/password.h"
#include "server/db/admin.h"
#include "server/http/server.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>

namespace rnf::server::app {

namespace {

std::int64_t epochNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string generatedPassword() {
    static constexpr char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    for (int i = 0; i < 16; ++i)
        password += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return password;
}

// One line from stdin; from a terminal without echo.
std::string readLine(const char* prompt, bool terminal) {
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!got)
        throw std::runtime_error("no password given on stdin");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

struct Secret {
    std::string text;
    ~Secret() { sodium_memzero(text.data(), text.size()); }
};

}  // namespace

int serve(const CliOptions& options) {
    DatabasePool databases(options.db);
    if (schemaVersion(databases.local()) == 0) {
        throw std::runtime_error("the database " + databases.local().displayUrl() +
                                 " has no schema yet: run rnf-server init --db ... first");
    }
    auth::Authenticator authenticator(options.auth);
    ModuleTable modules;
    registerModules(modules, databases);
    Services services{databases, authenticator, modules, epochNow, options.rpc, options.trustedProxies};
    http::HttpServer server(options.http, makeRouter(services));
    const unsigned short port = server.listen(options.listenAddress, options.listenPort);
    server.stopOnSignals();
    server.start();
    const bool v6 = options.listenAddress.find(':') != std::string::npos;
    std::printf("listening on %s%s%s:%u\n", v6 ? "[" : "", options.listenAddress.c_str(), v6 ? "]" : "", port);
    std::fflush(stdout);
    server.wait();
    return 0;
}

int init(const CliOptions& options) {
    if (options.demoPassword && options.demoPassword->empty())
        throw UsageError("--demo-password must not be empty");
    auto db = Database::open(options.db);
    const int version = migrate(*db);
    std::printf("schema of %s at version %d\n", db->displayUrl().c_str(), version);
    if (!options.demo)
        return 0;
    DemoOptions demo;
    demo.size = options.demoSize;
    if (!options.demoToday.empty()) {
        demo.today = QDate::fromString(QString::fromStdString(options.demoToday), Qt::ISODate);
        if (!demo.today.isValid())
            throw UsageError("--demo-today expects YYYY-MM-DD, got \"" + options.demoToday + "\"");
    }
    auth::initCrypto();
    Secret password{options.demoPassword.value_or(generatedPassword())};
    demo.passwordHash = [&password](const std::string&) { return auth::hashPassword(password.text); };
    const auto summary = loadDemo(*db, demo);
    std::printf("demo loaded: %d branches, %lld sales, %lld sale items, %lld RNF headers\n", summary.branches,
                static_cast<long long>(summary.sales), static_cast<long long>(summary.saleItems),
                static_cast<long long>(summary.rnfHeaders));
    if (!options.demoPassword) {
        std::printf("password of the demo operators DEMO and DEMO2 (shown only now): %s\n", password.text.c_str());
    }
    return 0;
}

int passwd(const CliOptions& options) {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    Secret password{readLine(("Nova senha de " + options.argument + ": ").c_str(), terminal)};
    if (password.text.empty())
        throw std::runtime_error("the password must not be empty");
    if (terminal) {
        Secret again{readLine("Repita a senha: ", terminal)};
        if (again.text != password.text)
            throw std::runtime_error("the two passwords differ; nothing was changed");
    }
    DatabasePool databases(options.db);
    setPasswordHash(databases.local(), options.argument, auth::hashPassword(password.text));
    // A new password lets the operator in at once, from wherever the failures came.
    forgetLoginFailures(databases.sessions(), options.argument);
    std::printf("password of %s stored\n", options.argument.c_str());
    return 0;
}

int jobStatus(const CliOptions& options) {
    auto db = Database::open(options.db);
    recordJobRun(*db, options.argument, epochNow());
    std::printf("SAP job run recorded: %s\n", options.argument.c_str());
    return 0;
}

}  // namespace rnf::server::app
