/*
 * Runs the server and carries out its administration commands, one function to a command. Each
 * takes the parsed CliOptions and returns 0, or 1 when an integration key operation or an
 * acknowledgement is refused; other failures leave as exceptions for the caller. serve assembles
 * the database pool, authenticator, modules and HTTP servers as locals, then blocks until the main
 * server stops. The other commands open the database, do one job, print the result in Portuguese
 * on stdout and end. init migrates the schema, while serve, passwd and the operator, branch and
 * audit commands refuse a database whose schema does not match. Changes to operators and branches
 * carry the system user's name along for the audit trail.
 */
#include "server/app/commands.h"

#include "server/app/metrics.h"
#include "server/app/modules.h"
#include "server/app/routes.h"
#include "server/auth/password.h"
#include "server/db/admin.h"
#include "server/http/server.h"
#include "server/integration/filedrop.h"
#include "server/integration/keys.h"
#include "server/rpc/envelope.h"
#include "server/rules/demo.h"

#include <QDateTime>

#include <QString>

#include <pwd.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>

namespace rnf::server::app {

namespace {

// Also handed to Services as a function pointer, so request handling and the commands take their
// time, in whole seconds, from the same clock.
std::int64_t epochNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string generatedPassword() {
    static constexpr char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    // sizeof counts the terminating NUL, hence the minus one: the index runs from 0 to 54.
    // randombytes_uniform has no modulo bias, which a plain remainder would bring in.
    for (int i = 0; i < 16; ++i)
        password += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return password;
}

// One line from stdin; from a terminal without echo.
std::string readLine(const char* prompt, bool terminal) {
    termios saved{};
    // The prompt goes to stderr, so stdout carries nothing but the command's result.
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards whatever was typed before echo went off, so stray earlier keys
        // do not end up in the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    // The outcome is kept instead of thrown on at once: the terminal must get its echo back first,
    // or the user's shell would be left silent.
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the cursor is moved to a new line here.
        std::fputs("\n", stderr);
    }
    if (!got)
        throw std::runtime_error("nenhuma senha recebida na entrada padrão");
    // Input piped from a file with CRLF line ends keeps its carriage return after getline; "abc\r"
    // becomes "abc". An empty line is returned as an empty string and left to the caller to judge.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string localTime(std::int64_t epochSeconds) {
    return QDateTime::fromSecsSinceEpoch(epochSeconds).toString("dd/MM/yyyy HH:mm:ss").toStdString();
}

std::string hostAndPort(const std::string& address, unsigned short port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// GET /metrics on the address of --metrics-listen, plain HTTP on a thread of its own; its requests are logged
// only with --log-health and not counted.
std::unique_ptr<http::HttpServer> serveMetrics(const CliOptions& options, Metrics& metrics, http::HttpServer& server,
                                               db::DatabasePool& databases) {
    // The handlers below keep references to options, metrics, server and databases, so these must
    // outlive the returned server.
    http::Router router;
    router.add("GET", "/metrics", [&](const http::Request&, http::Response& response) {
        // The connection count is that of the main server, not of this one. The database counts as
        // down, with no versions, until the read below succeeds.
        Metrics::Gauges gauges{server.connections(), databases.openConnections(), false, {}};
        // A database failure does not fail the request: the remaining metrics are still rendered,
        // with databaseUp false, and the reason goes into the request's log record.
        try {
            gauges.versions = Metrics::readVersions(databases.local());
            gauges.databaseUp = true;
        } catch (const db::DbError& e) {
            response.log().outcome = std::string("database: ") + e.what();
        }
        response.setHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        response.write(metrics.render(gauges));
    });
    http::HttpOptions httpOptions;
    httpOptions.errorWriter = rpc::writeHttpError;
    httpOptions.ioThreads = 1;
    httpOptions.workerThreads = 1;
    httpOptions.onRequest = [&options](const http::RequestRecord& record) {
        if (options.logHealth)
            http::logRequest(record);
    };
    auto metricsServer = std::make_unique<http::HttpServer>(httpOptions, std::move(router));
    const unsigned short port = metricsServer->listen(options.metricsAddress, options.metricsPort);
    metricsServer->start();
    std::printf("métricas em %s\n", hostAndPort(options.metricsAddress, port).c_str());
    // stdout is fully buffered when it is a pipe or a file; without the flush, a supervisor
    // waiting for this line would not see it while the server runs.
    std::fflush(stdout);
    return metricsServer;
}

// Holds a password and overwrites it when the scope ends, also when an exception unwinds it.
// sodium_memzero is used because a compiler may drop a plain memset on memory about to be freed.
// The wipe covers the text's length at that moment, so do not shorten the text beforehand.
struct Secret {
    std::string text;
    ~Secret() { sodium_memzero(text.data(), text.size()); }
};

// Who runs a command, as the audit trail records it: the system user, and who became it through sudo.
std::string systemUser() {
    // getpwuid returns null for a user id without an account entry, as can happen in a container;
    // the number then stands in, as in "uid 1000".
    const struct ::passwd* account = getpwuid(geteuid());
    std::string user = account ? account->pw_name : "uid " + std::to_string(geteuid());
    // Run by ana through sudo, this gives "root (sudo: ana)". The addition is left out when both
    // names are the same.
    if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo && user != sudo)
        user += std::string(" (sudo: ") + sudo + ")";
    return user;
}

// Refuses a database whose schema is not the one this program knows.
db::Database& requireCurrentSchema(db::Database& db) {
    // An empty text from schemaMismatch means the schema fits. The same reference is returned so
    // that the check can wrap an argument in place, as passwd does.
    if (const std::string mismatch = db::schemaMismatch(db::schemaState(db), db.displayUrl()); !mismatch.empty())
        throw std::runtime_error(mismatch);
    return db;
}

std::unique_ptr<db::Database> openCurrent(const std::string& url) {
    auto db = db::Database::open(url);
    requireCurrentSchema(*db);
    return db;
}

// Rows under a header, each column as wide as its widest cell.
void printTable(const std::vector<std::vector<std::string>>& rows) {
    // Widths are counted in QString characters, not in UTF-8 bytes: "SITUAÇÃO" is 8 wide but takes
    // 10 bytes, and padding by printf would push accented rows out of line.
    std::vector<qsizetype> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; widths grows to the longest, with new columns starting at 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], QString::fromStdString(row[c]).size());
    }
    for (const auto& row : rows) {
        QString line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const QString cell = QString::fromStdString(row[c]);
            // Two spaces separate the columns. The last cell is not padded, so lines have no
            // trailing blanks.
            line += c + 1 < row.size() ? cell.leftJustified(widths[c] + 2) : cell;
        }
        std::printf("%s\n", line.toStdString().c_str());
    }
}

std::string joined(const std::vector<std::string>& codes, const char* none) {
    std::string text;
    for (const auto& code : codes)
        text += (text.empty() ? "" : ",") + code;
    return text.empty() ? none : text;
}

// Splits at commas and trims spaces around the codes. For "0001, 0002" (length 10) the first comma
// is at 4 and gives "0001"; from 5 no comma is found, so the end, 10, is used and " 0002" is
// trimmed to "0002"; start becomes 11 and the loop ends. An empty list gives no codes.
std::vector<std::string> branchCodes(const std::string& list) {
    std::vector<std::string> codes;
    std::size_t start = 0;
    // The comparison is <= so that a trailing comma is noticed: in "0001," start reaches 5, the
    // length, and the empty piece there is rejected instead of silently ignored.
    while (start <= list.size() && !list.empty()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string code = list.substr(start, comma - start);
        while (!code.empty() && code.front() == ' ')
            code.erase(code.begin());
        while (!code.empty() && code.back() == ' ')
            code.pop_back();
        if (code.empty())
            throw UsageError("lista de filiais com um código vazio: \"" + list + "\" (use 0001,0002)");
        codes.push_back(code);
        start = comma + 1;
    }
    return codes;
}

}  // namespace

// The order of the locals matters: they are destroyed in reverse, so the HTTP servers go before
// the pool, modules and metrics that their handlers use.
int serve(const CliOptions& options) {
    db::DatabasePool databases(options.db);
    // Checked before any port is opened, so a server with the wrong schema does not accept a
    // request.
    requireCurrentSchema(databases.local());
    auth::Authenticator authenticator(options.auth);
    rpc::ModuleTable modules;
    registerModules(modules, databases,
                    options.reportsFolder.empty() ? installedReportsFolder() : options.reportsFolder);
    Services services{databases, authenticator, modules, epochNow, options.rpc};
    Metrics metrics(modules);
    http::HttpOptions httpOptions = options.http;
    httpOptions.errorWriter = rpc::writeHttpError;
    httpOptions.trustedProxies = options.trustedProxies;
    // Metrics count probe requests too; leaving them out applies to the log alone, unless
    // --log-health is given.
    httpOptions.onRequest = [&metrics, &options](const http::RequestRecord& record) {
        metrics.observe(record);
        if (options.logHealth || !isProbe(record.path))
            http::logRequest(record);
    };
    http::HttpServer server(httpOptions, makeRouter(services), makePriority(services));
    // The port listen returns is the one announced below, rather than the one in the options.
    const unsigned short port = server.listen(options.listenAddress, options.listenPort);
    std::unique_ptr<http::HttpServer> metricsServer;
    if (!options.metricsAddress.empty())
        metricsServer = serveMetrics(options, metrics, server, databases);
    server.stopOnSignals();
    server.start();
    const std::string address = hostAndPort(options.listenAddress, port);
    std::printf("escutando em %s\n", address.c_str());
    std::fflush(stdout);
    http::logLine("rnf-server " RNF_VERSION " iniciado: escutando em " + address + ", banco " +
                  databases.local().displayUrl() + (options.configFile.empty() ? "" : ", configuração " + options.configFile));
    // Blocks here for the server's whole life. The metrics server is stopped afterwards, while the
    // main server its handler asks for connections still exists.
    server.wait();
    if (metricsServer)
        metricsServer->stop();
    http::logLine("rnf-server " RNF_VERSION " encerrado");
    return 0;
}

int init(const CliOptions& options) {
    // Refused before the database is opened, so this mistake does not leave a migrated schema
    // behind.
    if (options.demoPassword && options.demoPassword->empty())
        throw UsageError("--demo-password não pode ser vazia");
    auto db = db::Database::open(options.db);
    const int version = db::migrate(*db);
    std::printf("esquema de %s na versão %d\n", db->displayUrl().c_str(), version);
    if (!options.demo)
        return 0;
    rules::DemoOptions demo;
    demo.size = options.demoSize;
    if (!options.demoToday.empty()) {
        demo.today = QDate::fromString(QString::fromStdString(options.demoToday), Qt::ISODate);
        if (!demo.today.isValid())
            throw UsageError("--demo-today espera AAAA-MM-DD; recebeu \"" + options.demoToday + "\"");
    }
    // Must precede the next line even when a password was given: value_or evaluates its argument
    // regardless, so the random generator runs in both cases.
    auth::initCrypto();
    Secret password{options.demoPassword.value_or(generatedPassword())};
    // The argument is ignored, so the demo operators share one password, though it is hashed anew
    // on each call.
    demo.passwordHash = [&password](const std::string&) { return auth::hashPassword(password.text); };
    const auto summary = rules::loadDemo(*db, demo);
    std::printf("demonstração carregada: %d filiais, %lld vendas, %lld itens de venda, %lld cabeçalhos de RNF\n",
                summary.branches, static_cast<long long>(summary.sales), static_cast<long long>(summary.saleItems),
                static_cast<long long>(summary.rnfHeaders));
    // A password chosen on the command line is known to the user and is not echoed back.
    if (!options.demoPassword) {
        std::printf("senha dos operadores de demonstração DEMO e DEMO2 (mostrada só agora): %s\n",
                    password.text.c_str());
    }
    return 0;
}

int passwd(const CliOptions& options) {
    // From a terminal the password is asked for twice, as typing is invisible; from a pipe a
    // single line is read.
    const bool terminal = isatty(STDIN_FILENO) == 1;
    Secret password{readLine(("Nova senha de " + options.argument + ": ").c_str(), terminal)};
    if (password.text.empty())
        throw std::runtime_error("a senha não pode ser vazia");
    if (terminal) {
        Secret again{readLine("Repita a senha: ", terminal)};
        if (again.text != password.text)
            throw std::runtime_error("as duas senhas são diferentes; nada foi alterado");
    }
    // Opened after the password has been read and confirmed, so a typing mistake ends the command
    // without touching the database.
    db::DatabasePool databases(options.db);
    db::setPasswordHash(requireCurrentSchema(databases.local()), options.argument, auth::hashPassword(password.text),
                        {options.create, options.name, systemUser()});
    // A new password lets the operator in at once, from wherever the failures came.
    db::forgetLoginFailures(databases.sessions(), options.argument);
    std::printf("senha de %s gravada\n", options.argument.c_str());
    return 0;
}

int jobStatus(const CliOptions& options) {
    auto db = db::Database::open(options.db);
    db::recordJobRun(*db, options.argument, epochNow());
    std::printf("execução do job SAP registrada: %s\n", options.argument.c_str());
    return 0;
}

int integrationKey(const CliOptions& options) {
    auto db = db::Database::open(options.db);
    // A KeyRefused becomes a message on stderr and status 1; other exceptions pass through to the
    // caller.
    try {
        if (options.argument == "add") {
            const std::string key = integration::addKey(*db, options.keyName, epochNow());
            // The key stands alone on the second line, which makes it easy to copy or to cut out
            // in a script.
            std::printf("chave de integração %s criada (mostrada só agora; guarde-a com o job):\n%s\n",
                        options.keyName.c_str(), key.c_str());
        } else if (options.argument == "revoke") {
            integration::revokeKey(*db, options.keyName, epochNow());
            std::printf("chave de integração %s revogada\n", options.keyName.c_str());
        } else {
            for (const auto& key : integration::listKeys(*db)) {
                // The temporary strings behind the c_str() calls live until the end of the whole
                // printf statement, so the pointers stay valid.
                std::printf("%-40s criada em %s%s\n", key.name.c_str(), localTime(key.createdAt).c_str(),
                            key.revokedAt ? (", revogada em " + localTime(*key.revokedAt)).c_str() : "");
            }
        }
    } catch (const integration::KeyRefused& e) {
        std::fprintf(stderr, "rnf-server: %s\n", e.what());
        return 1;
    }
    return 0;
}

int exportRnf(const CliOptions& options) {
    auto db = db::Database::open(options.db);
    const auto summary = integration::exportRnf(*db, options.exportStatus, options.exportDir);
    // Names the files written by this run; those already present are merely counted in the summary
    // line.
    for (const auto& name : summary.written)
        std::printf("%s\n", name.c_str());
    std::printf("%zu arquivo(s) gravado(s) em %s; %d já estava(m) lá\n", summary.written.size(),
                options.exportDir.c_str(), summary.alreadyThere);
    return 0;
}

int importAck(const CliOptions& options) {
    auto db = db::Database::open(options.db);
    bool refused = false;
    for (const auto& line : integration::importAcks(*db, options.argument, epochNow())) {
        std::printf("%s: %s\n", line.what.c_str(), line.result.c_str());
        // Once set, the flag stays set while the remaining results are still printed: with the
        // second of three refused, all three appear and the status is 1.
        refused = refused || line.refused;
    }
    return refused ? 1 : 0;
}

}  // namespace rnf::server::app

namespace rnf::server::app {

int operators(const CliOptions& options) {
    const auto db = openCurrent(options.db);
    const std::string& sub = options.subcommand;
    // list may come without operands, so front() is guarded here.
    const std::string code = options.operands.empty() ? std::string() : options.operands.front();
    if (sub == "list") {
        std::vector<std::vector<std::string>> rows = {{"OPERADOR", "NOME", "SITUAÇÃO", "SENHA", "FILIAIS"}};
        for (const auto& op : db::listOperators(*db)) {
            rows.push_back({op.code, op.name, op.enabled ? "ativo" : "desativado", op.hasPassword ? "sim" : "não",
                            joined(op.branches, "nenhuma")});
        }
        printTable(rows);
    } else if (sub == "add") {
        db::addOperator(*db, code, options.name, systemUser());
        std::printf("operador %s criado, sem senha e sem filiais: defina-as com rnf-server passwd %s e rnf-server "
                    "operator branches %s 0001,...\n",
                    code.c_str(), code.c_str(), code.c_str());
    } else if (sub == "disable" || sub == "enable") {
        const bool enable = sub == "enable";
        // Sessions are reached through the pool, separately from db; setOperatorEnabled gets both
        // because disabling an operator also ends the sessions.
        db::DatabasePool pool(options.db);
        const bool changed = db::setOperatorEnabled(*db, pool.sessions(), code, enable, systemUser());
        // Disabling an active operator reports the ended sessions; one already disabled reads "já
        // estava desativado", without mention of sessions.
        std::printf("operador %s %s%s\n", code.c_str(), changed ? "" : "já estava ",
                    enable ? "ativo" : (changed ? "desativado: suas sessões foram encerradas" : "desativado"));
    } else {  // branches: to change them (a list given), then to see them
        if (options.operands.size() == 2)
            db::setOperatorBranches(*db, code, branchCodes(options.operands[1]), systemUser());
        // Read back from the database after a change, so the output shows what is stored rather
        // than what was typed.
        std::printf("filiais de %s: %s\n", code.c_str(),
                    joined(db::findOperator(*db, code).branches, "nenhuma").c_str());
    }
    return 0;
}

int branches(const CliOptions& options) {
    const auto db = openCurrent(options.db);
    if (options.subcommand == "list") {
        std::vector<std::vector<std::string>> rows = {
            {"FILIAL", "NOME", "UNIDADE", "EMPRESA SAP", "UNIDADE SAP", "OPERADORES"}};
        for (const auto& b : db::listBranches(*db))
            rows.push_back({b.code, b.name, b.unit, b.sapCompany, b.sapUnit, std::to_string(b.operators)});
        printTable(rows);
        return 0;
    }
    // Reached for any subcommand other than list, and needs at least one operand: front() on an
    // empty vector is undefined. The final 0 is the operator count, as a new branch has none
    // linked yet.
    db::BranchInfo branch{options.operands.front(), options.name, options.unit, options.sapCompany, options.sapUnit, 0};
    db::addBranch(*db, branch, systemUser());
    std::printf("filial %s criada (%s); ligue-a aos operadores com rnf-server operator branches OPERADOR ...\n",
                branch.code.c_str(), branch.name.c_str());
    return 0;
}

int auditTrail(const CliOptions& options) {
    const auto db = openCurrent(options.db);
    std::vector<std::vector<std::string>> rows = {{"QUANDO", "USUÁRIO", "AÇÃO", "ALVO", "DETALHE"}};
    // auditLimit, 50 unless --limit says otherwise, is passed to the query, so the whole trail is
    // not loaded to be cut here.
    for (const auto& entry : rnf::server::db::auditTrail(*db, options.auditLimit))
        rows.push_back({localDateTime(entry.when), entry.user, entry.action, entry.target, entry.detail});
    printTable(rows);
    return 0;
}

}  // namespace rnf::server::app
