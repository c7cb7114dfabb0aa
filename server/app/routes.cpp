/*
 * Answers the server's HTTP requests: login, logout, health, the integration paths and one POST
 * route for each remote module. makeRouter() binds the handlers to Services by reference, so that
 * object must outlive the router, and the modules must be in the table beforehand because their
 * routes are made from its names at that moment. A remote call has its session checked first, then
 * runs through an exchange into the response, and its outcome is copied to the request log.
 * Outside /health, a database failure is answered only if databaseRefusal() has a text for it;
 * otherwise the exception travels on.
 */
#include "server/app/routes.h"

#include "protocol/columns.h"
#include "server/db/admin.h"
#include "server/integration/routes.h"
#include "server/rdm/columnwriter.h"
#include "server/rpc/envelope.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace rnf::server::app {

namespace json = boost::json;

namespace {

const char* const kSessionRequired = "Sessão inválida ou expirada. Entre novamente.";
constexpr std::size_t kLoginBodyLimit = 4 * 1024;

// Call this only from a catch block: the bare throw passes on the exception being handled, and
// with none in flight it would end the process.
void refuseUnavailable(http::Response& response, const db::DbError& e) {
    const char* text = rpc::databaseRefusal(e);
    if (!text)
        throw;
    rpc::writeHttpError(response, 503, text);
    response.log().outcome = std::string("database: ") + e.what();
}

void refuseSession(http::Response& response) {
    // HTTP requires a 401 to name the scheme the client should authenticate with.
    response.setHeader("WWW-Authenticate", "Bearer");
    rpc::writeHttpError(response, 401, kSessionRequired);
}

void writeJson(http::Response& response, const json::object& body) {
    response.write(json::serialize(body));
}

void login(Services& services, const http::Request& request, http::Response& response) {
    // Set ahead of every branch, because a successful answer carries a session token that no cache
    // may keep.
    response.setHeader("Cache-Control", "no-store");
    // An operator code and a password: a few bytes. Nothing bigger is parsed before anyone has logged in.
    if (request.body.size() > kLoginBodyLimit)
        return rpc::writeHttpError(response, 413, "Corpo do login grande demais: no máximo 4 KB.");
    const BoundedJson document(request.body);
    // The pointers below lead into document, which must therefore live until the code and password
    // have been used. Text that does not parse, a body that is not an object, and a missing or
    // non-string field all end in the same 400.
    const auto* object = document.parsed() ? document.value().if_object() : nullptr;
    const auto* operatorCode = object ? object->if_contains("operator") : nullptr;
    const auto* password = object ? object->if_contains("password") : nullptr;
    if (!operatorCode || !operatorCode->is_string() || !password || !password->is_string()) {
        return rpc::writeHttpError(response, 400, R"(Corpo esperado: {"operator":"...","password":"..."}.)");
    }
    const std::string code(operatorCode->get_string());
    // Logged before the password is checked, so that a refused login also names the operator that
    // was tried.
    response.log().operatorCode = code;
    try {
        const auto session = services.authenticator.login(services.databases.local(), services.databases.sessions(),
                                                          code, password->get_string(), services.now(),
                                                          request.clientAddress);
        writeJson(response, {{"token", session.token},
                             {"operator", session.operatorCode},
                             {"expiresAt", localDateTime(session.expiresAt)}});
    } catch (const auth::LoginRefused& e) {
        // On this route a 401 is what the metrics count as a refused login; the 400 and 413 above
        // are not counted.
        rpc::writeHttpError(response, 401, e.what());
    } catch (const db::DbError& e) {
        refuseUnavailable(response, e);
    }
}

void logout(Services& services, const http::Request& request, http::Response& response) {
    try {
        if (!services.authenticator.logout(services.databases.sessions(), http::bearerToken(request)))
            return refuseSession(response);
    } catch (const db::DbError& e) {
        return refuseUnavailable(response, e);
    }
    response.setStatus(204);
}

// Every database error ends here as a 503 with a short text for the caller, while the detail goes
// only to the log. The schema is compared only when the database reports no problem of its own, so
// the first problem found is the one told.
void health(Services& services, const http::Request&, http::Response& response) {
    std::string problem;
    try {
        db::Database& db = services.databases.local();
        problem = db.problem();
        // Another server's init may have moved the schema on since this one started.
        if (problem.empty()) {
            problem = db::schemaMismatch(db::schemaState(db), "deste servidor");
            if (!problem.empty())
                problem[0] = 'O';  // the text starts "o esquema" or "o banco"
        }
    } catch (const db::DbError& e) {
        response.log().outcome = std::string("database: ") + e.what();
        problem = "O banco de dados está inacessível.";
    }
    if (problem.empty())
        return writeJson(response, {{"status", "ok"}});
    response.setStatus(503);
    writeJson(response, {{"status", "unavailable"}, {"problem", problem}});
}

// Whether an Accept header asks for the answer in columns (protocol/columns.h) in the version this server writes.
bool asksForColumns(std::string_view accept) {
    const auto trimmed = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    };
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    while (!accept.empty()) {
        // min() turns "not found" into the length, so the last range needs no comma after it. The
        // same is done for semicolons below.
        const std::size_t comma = std::min(accept.find(','), accept.size());
        std::string_view range = accept.substr(0, comma);
        accept.remove_prefix(std::min(comma + 1, accept.size()));
        const std::size_t semicolon = std::min(range.find(';'), range.size());
        if (!same(trimmed(range.substr(0, semicolon)), protocol::columns::kMediaType))
            continue;
        // Both flags start afresh for each range. A range of the right type without this version
        // is passed over, and a later one may still match. Preferences are not weighed: q=0.5 is
        // accepted like q=1, and only a zero refuses.
        bool version = false, refused = false;
        for (range.remove_prefix(semicolon); !range.empty();) {
            // Drops the semicolon that range starts with on each round; what remains up to the
            // next one is a single parameter.
            range.remove_prefix(1);
            const std::size_t next = std::min(range.find(';'), range.size());
            const std::string_view parameter = trimmed(range.substr(0, next));
            range.remove_prefix(next);
            version = version || parameter == "version=" + std::to_string(protocol::columns::kVersion);
            refused = refused || parameter == "q=0" || parameter == "q=0.0" || parameter == "q=0.00" ||
                      parameter == "q=0.000";
        }
        if (version && !refused)
            return true;
    }
    return false;
}

// Passes what an exchange writes straight into the HTTP response. It keeps a reference, so the
// response must outlive it.
class ResponseSink : public rpc::JsonSink {
public:
    explicit ResponseSink(http::Response& response) : response_(response) {}
    void write(std::string_view text) override { response_.write(text); }

private:
    http::Response& response_;
};

// Runs the exchange into the response: JSON text, or, for a caller that asked for it, the answer in columns.
void answerExchange(rpc::RpcExchange& exchange, rpc::RemoteModule& module, const rpc::CallContext& context,
                    const http::Request& request, http::Response& response) {
    ResponseSink plain(response);
    if (!asksForColumns(request.header("Accept")))
        return exchange.run(module, context, plain);
    // Set before the run, which begins writing the body.
    response.setHeader("Content-Type", protocol::columns::kContentType);
    rdm::ColumnsBody columns(plain);
    exchange.run(module, context, columns);
    // Reached only when the run returns normally; an exception leaves the columns unfinished.
    columns.finish();
}

// Joins the method names with commas and adds up the rows. Only the first failing call sets the
// outcome: if A succeeds, B fails with code 5 and C with code 7, call becomes "A,B,C" and outcome
// starts with "error 5".
void summarise(const rpc::RpcExchange& exchange, http::RequestLog& log) {
    for (const auto& call : exchange.calls()) {
        if (!log.call.empty())
            log.call += ',';
        log.call += call.method;
        log.calls.emplace_back(call.method, call.code);
        log.rows += call.rows;
        if (call.code && log.outcome == "ok") {
            log.outcome = "error " + std::to_string(call.code) + (call.detail.empty() ? "" : ": " + call.detail);
        }
    }
}

void rpc(Services& services, rpc::RemoteModule& module, const http::Request& request, http::Response& response) {
    std::optional<std::string> operatorCode;
    // Declared outside the try block so that it lasts to the end of the function and still covers
    // the calls run below.
    std::optional<db::SharedReads> shared;  // the session check and the calls read in one transaction
    try {
        shared.emplace(services.databases.sessions());
        operatorCode =
            services.authenticator.operatorFor(services.databases.sessions(), http::bearerToken(request), services.now());
    } catch (const db::DbError& e) {
        const char* text = rpc::databaseRefusal(e);
        if (!text)
            throw;
        // Every call gets the protocol's own answer: the client shows it and may try again.
        rpc::RpcExchange exchange(request.body, services.rpcLimits);
        exchange.refuseAll(rpc::code::kInternalError, text);
        // With nothing to answer, the status becomes 204 No Content; it is set before the exchange
        // runs.
        if (!exchange.answers())
            response.setStatus(204);
        answerExchange(exchange, module, rpc::CallContext{}, request, response);
        summarise(exchange, response.log());
        // Comes after summarise(), which would have left the refusal's error code here; the log
        // should show the database's own message.
        response.log().outcome = std::string("database: ") + e.what();
        return;
    }
    // An empty value means that the token belongs to no valid session, so the body is not even
    // handed to an exchange.
    if (!operatorCode)
        return refuseSession(response);
    response.log().operatorCode = *operatorCode;
    rpc::RpcExchange exchange(request.body, services.rpcLimits);
    if (!exchange.answers())
        response.setStatus(204);
    try {
        answerExchange(exchange, module, rpc::CallContext{*operatorCode}, request, response);
    } catch (...) {
        // The calls made before the exception still reach the log and the metrics; the exception
        // then goes on to the caller.
        summarise(exchange, response.log());
        throw;
    }
    summarise(exchange, response.log());
}

}  // namespace

// Gives the server's local time without an offset: at three hours behind UTC, 0 becomes
// 1969-12-31T21:00:00. localtime_r fills a buffer of its own, so concurrent requests do not share
// one.
std::string localDateTime(std::int64_t epochSeconds) {
    const std::time_t time = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The three checks hold Services by reference and ask for the time at each call, so they judge by
// the current state and not by that of the moment they were made.
http::Priority makePriority(Services& services) {
    return {[&services](std::string_view address) { return services.authenticator.recentFailure(address, services.now()); },
            [&services](const http::Request& head) {
                return services.authenticator.knownSession(bearerToken(head), services.now());
            },
            [&services](std::string_view address) { return services.authenticator.knownClient(address, services.now()); }};
}

http::Router makeRouter(Services& services) {
    http::Router router;
    // Every request's log line names the client as the routes see it.
    const auto add = [&](const char* method, const std::string& path, const http::Handler& handler) {
        // The handler is copied into the route, while services is only referred to. The client is
        // noted before the handler runs, so the log has it even if the handler throws.
        router.add(method, path, [&services, handler](const http::Request& rq, http::Response& rs) {
            rs.log().client = rq.clientAddress;
            handler(rq, rs);
        });
    };
    add("POST", "/auth/login", [&services](const auto& rq, auto& rs) { login(services, rq, rs); });
    add("POST", "/auth/logout", [&services](const auto& rq, auto& rs) { logout(services, rq, rs); });
    add("GET", "/health", [&services](const auto& rq, auto& rs) { health(services, rq, rs); });
    const integration::Services integration{
        services.databases, services.authenticator, services.now,
        [&services](const http::Request& rq) { return rq.clientAddress; }};
    // Only the handler is moved out of each route; its method, path and prefix flag are still read
    // below.
    for (auto& route : integration::routes(integration)) {
        // The log names the client, and the database's outages are answered, as on every other route.
        http::Handler handler = [&services, inner = std::move(route.handler)](const http::Request& rq,
                                                                              http::Response& rs) {
            rs.log().client = rq.clientAddress;
            try {
                inner(rq, rs);
            } catch (const db::DbError& e) {
                refuseUnavailable(rs, e);
            }
        };
        if (route.prefix)
            router.addPrefix(route.method, route.path, std::move(handler));
        else
            router.add(route.method, route.path, std::move(handler));
    }
    for (const auto& name : services.modules.names()) {
        // The module is looked up once here and the pointer kept in the route, so the table must
        // keep its modules alive while the router is in use.
        rpc::RemoteModule* module = services.modules.find(name);
        add("POST", "/rpc/" + name, [&services, module](const auto& rq, auto& rs) { rpc(services, *module, rq, rs); });
    }
    return router;
}

}  // namespace rnf::server::app
