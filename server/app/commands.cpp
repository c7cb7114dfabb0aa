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
        throw std::runtime_error("nenhuma senha recebida na entrada padrão");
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
        throw std::runtime_error("o banco " + databases.local().displayUrl() +
                                 " ainda não tem esquema: rode antes rnf-server init --db ...");
    }
    auth::Authenticator authenticator(options.auth);
    ModuleTable modules;
    registerModules(modules, databases);
    Services services{databases, authenticator, modules, epochNow, options.rpc};
    http::HttpServer server(options.http, makeRouter(services), makePriority(services));
    const unsigned short port = server.listen(options.listenAddress, options.listenPort);
    server.stopOnSignals();
    server.start();
    const bool v6 = options.listenAddress.find(':') != std::string::npos;
    std::printf("escutando em %s%s%s:%u\n", v6 ? "[" : "", options.listenAddress.c_str(), v6 ? "]" : "", port);
    std::fflush(stdout);
    server.wait();
    return 0;
}

int init(const CliOptions& options) {
    if (options.demoPassword && options.demoPassword->empty())
        throw UsageError("--demo-password não pode ser vazia");
    auto db = Database::open(options.db);
    const int version = migrate(*db);
    std::printf("esquema de %s na versão %d\n", db->displayUrl().c_str(), version);
    if (!options.demo)
        return 0;
    DemoOptions demo;
    demo.size = options.demoSize;
    if (!options.demoToday.empty()) {
        demo.today = QDate::fromString(QString::fromStdString(options.demoToday), Qt::ISODate);
        if (!demo.today.isValid())
            throw UsageError("--demo-today espera AAAA-MM-DD; recebeu \"" + options.demoToday + "\"");
    }
    auth::initCrypto();
    Secret password{options.demoPassword.value_or(generatedPassword())};
    demo.passwordHash = [&password](const std::string&) { return auth::hashPassword(password.text); };
    const auto summary = loadDemo(*db, demo);
    std::printf("demonstração carregada: %d filiais, %lld vendas, %lld itens de venda, %lld cabeçalhos de RNF\n",
                summary.branches, static_cast<long long>(summary.sales), static_cast<long long>(summary.saleItems),
                static_cast<long long>(summary.rnfHeaders));
    if (!options.demoPassword) {
        std::printf("senha dos operadores de demonstração DEMO e DEMO2 (mostrada só agora): %s\n",
                    password.text.c_str());
    }
    return 0;
}

int passwd(const CliOptions& options) {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    Secret password{readLine(("Nova senha de " + options.argument + ": ").c_str(), terminal)};
    if (password.text.empty())
        throw std::runtime_error("a senha não pode ser vazia");
    if (terminal) {
        Secret again{readLine("Repita a senha: ", terminal)};
        if (again.text != password.text)
            throw std::runtime_error("as duas senhas são diferentes; nada foi alterado");
    }
    DatabasePool databases(options.db);
    setPasswordHash(databases.local(), options.argument, auth::hashPassword(password.text));
    // A new password lets the operator in at once, from wherever the failures came.
    forgetLoginFailures(databases.sessions(), options.argument);
    std::printf("senha de %s gravada\n", options.argument.c_str());
    return 0;
}

int jobStatus(const CliOptions& options) {
    auto db = Database::open(options.db);
    recordJobRun(*db, options.argument, epochNow());
    std::printf("execução do job SAP registrada: %s\n", options.argument.c_str());
    return 0;
}

}  // namespace rnf::server::app
