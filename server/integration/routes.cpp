/*
 * Maps the integration's HTTP routes to the document writers and the transitions. Each handler
 * does its work inside withKey, which limits failed attempts, checks the bearer key, names the
 * caller in the log and turns a thrown Refused into an HTTP error. Reads stream from a read
 * transaction through ResponseSink; posts run the transition first and then answer with the
 * resulting header or run. A refusal must therefore be thrown before the first byte of an answer
 * is written.
 */
#include "server/integration/routes.h"

#include "server/integration/document.h"
#include "server/integration/keys.h"
#include "server/integration/transitions.h"
#include "server/rpc/envelope.h"

#include <boost/json/parse.hpp>

#include <QUrl>
#include <QUrlQuery>

#include <charconv>

namespace rnf::server::integration {

namespace json = boost::json;

namespace {

constexpr std::string_view kRnfPath = "/integration/v1/rnf";
constexpr std::size_t kMaxSeq = 40;

// Passes JSON on to the HTTP response as it is produced and adds the row counts to the request's
// log entry. It must not outlive the response.
class ResponseSink : public rpc::JsonSink {
public:
    explicit ResponseSink(http::Response& response) : response_(response) {}
    void write(std::string_view text) override { response_.write(text); }
    void countRows(std::size_t rows) override { response_.log().rows += rows; }

private:
    http::Response& response_;
};

using Context = Services;

// What refused keys are counted under in TENTATIVA_LOGIN: no operator code starts with '#'.
const std::string kKeyFailures = "#chave";

// Runs fn with the name of the request's key, or answers 401.
template <typename Fn>
void withKey(const Context& context, const http::Request& request, http::Response& response, const char* call,
             Fn&& fn) {
    // Set first, so that requests turned away below are logged under their call too.
    response.log().call = call;
    const std::string origin = context.origin(request);
    const std::int64_t now = context.now();
    std::int64_t failures = 0;
    // Asked before the key is looked at: while an address has to wait, even a valid key gets 429.
    // The failures counted so far come back in `failures`.
    if (const auto wait =
            context.authenticator.waitBeforeTry(context.databases.sessions(), kKeyFailures, origin, now, failures)) {
        response.setHeader("Retry-After", std::to_string(wait));
        return rpc::writeHttpError(response, 429,
                                   "Muitas tentativas com chaves inválidas deste endereço. Tente de novo em " +
                                       std::to_string(wait) + " segundos.");
    }
    const auto name = keyName(context.databases.local(), http::bearerToken(request));
    if (!name) {
        context.authenticator.countFailure(context.databases.sessions(), kKeyFailures, origin, now);
        response.setHeader("WWW-Authenticate", "Bearer");
        return rpc::writeHttpError(response, 401,
                                   "Chave de integração inválida ou revogada. Use Authorization: Bearer CHAVE.");
    }
    // A valid key clears the address's count; with nothing counted, this step is skipped.
    if (failures > 0)
        context.authenticator.forgetFailures(context.databases.sessions(), kKeyFailures, origin);
    response.log().operatorCode = "chave:" + *name;
    try {
        fn(*name);
    } catch (const Refused& refused) {
        rpc::writeHttpError(response, refused.status(), refused.what());
    }
}

std::string decoded(std::string_view text) {
    return QUrl::fromPercentEncoding(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

// Runs on the decoded text, because "%2F" turns into '/' only then: "a%2Fb" is refused here with
// 404.
std::string checkedSeq(std::string seq) {
    if (seq.empty() || seq.size() > kMaxSeq || seq.find('/') != std::string::npos)
        throw Refused(404, "Endereço desconhecido.");
    return seq;
}

PageRequest pageRequest(const http::Request& request) {
    PageRequest page;
    const QUrlQuery query(QString::fromStdString(request.query));
    // A parameter given twice takes its last value; an unknown one is refused, so that a misspelt
    // name does not go unnoticed.
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        const std::string text = value.toStdString();
        if (name == QLatin1String("status")) {
            page.status = text;
        } else if (name == QLatin1String("after")) {
            page.after = text;
        } else if (name == QLatin1String("limit")) {
            int limit = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
            // The whole text must be the number: "50x" stops before its end, "99999999999"
            // overflows an int, and "0" and "1001" are out of range. All four get 400.
            if (ec != std::errc() || end != text.data() + text.size() || limit < 1 || limit > kMaxPage)
                throw Refused(400, "limit deve ser um número de 1 a " + std::to_string(kMaxPage) + ".");
            page.limit = limit;
        } else {
            throw Refused(400, "Parâmetro desconhecido: " + name.left(40).toStdString() +
                                   " (use status, after e limit).");
        }
    }
    // There is no default status, so a request without one is refused here as well.
    if (page.status != "P" && page.status != "I" && page.status != "R")
        throw Refused(400, "status deve ser P (pendentes), I (importadas) ou R (processadas).");
    return page;
}

json::value body(const http::Request& request) {
    json::error_code ec;
    json::value value = json::parse(request.body, ec);
    if (ec)
        throw Refused(400, "O corpo não é JSON válido.");
    return value;
}

void listRnf(const Context& context, const http::Request& request, http::Response& response) {
    withKey(context, request, response, "list", [&](const std::string&) {
        const PageRequest page = pageRequest(request);
        context.databases.local().read([&](db::Database& tx) {
            ResponseSink sink(response);
            rdm::JsonOut out(sink);
            writePage(tx, page, out);
            out.flush();
        });
    });
}

void readRnf(const Context& context, const http::Request& request, http::Response& response) {
    withKey(context, request, response, "rnf", [&](const std::string&) {
        // The + 1 skips the '/' after kRnfPath: "/integration/v1/rnf/0001-5" leaves "0001-5".
        const std::string seq = checkedSeq(decoded(std::string_view(request.path).substr(kRnfPath.size() + 1)));
        context.databases.local().read([&](db::Database& tx) {
            ResponseSink sink(response);
            rdm::JsonOut out(sink);
            // writeRnf writes nothing for an unknown RNF, so the response is still untouched and
            // withKey can send the 404.
            if (!writeRnf(tx, seq, out))
                throw Refused(404, "RNF " + seq + " não encontrada.");
            out.flush();
        });
    });
}

// Reads the header anew in its own transaction after the transition, so the client sees the state
// as stored.
void answerHeader(const Context& context, const std::string& seq, http::Response& response) {
    context.databases.local().read([&](db::Database& tx) {
        ResponseSink sink(response);
        rdm::JsonOut out(sink);
        writeHeader(tx, seq, out);
        out.flush();
    });
}

void transition(const Context& context, const http::Request& request, http::Response& response) {
    const std::string_view rest = std::string_view(request.path).substr(kRnfPath.size() + 1);
    // Splits at the last '/': "0001-5/imported" gives the number "0001-5" and the action
    // "imported". Without a slash the action is empty and gets the 404 below, before any key is
    // checked.
    const auto slash = rest.rfind('/');
    const std::string_view action = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const bool imported = action == "imported";
    if (!imported && action != "processed")
        return rpc::writeHttpError(response, 404, "Endereço desconhecido.");
    withKey(context, request, response, imported ? "imported" : "processed", [&](const std::string& key) {
        const std::string seq = checkedSeq(decoded(rest.substr(0, slash)));
        const Actor actor{key, context.now()};
        const json::value given = body(request);
        const Outcome outcome = imported ? markImported(context.databases.local(), actor, seq, given)
                                         : markProcessed(context.databases.local(), actor, seq, given);
        // Repeating an acknowledgement is no error: the log notes it, and the client gets the same
        // kind of answer as the first time.
        if (outcome == Outcome::Already)
            response.log().outcome = "already";
        answerHeader(context, seq, response);
    });
}

void jobRun(const Context& context, const http::Request& request, http::Response& response) {
    withKey(context, request, response, "job-run", [&](const std::string& key) {
        // Filled in by recordRun and sent back as the answer, also when the run was already
        // recorded.
        JobRun run;
        if (recordRun(context.databases.local(), Actor{key, context.now()}, body(request), run) == Outcome::Already)
            response.log().outcome = "already";
        response.write(runJson(run));
    });
}

}  // namespace

std::vector<Route> routes(const Services& services) {
    // One copy of the services, shared by all the handlers and kept alive by them after this
    // function returns.
    const auto context = std::make_shared<Context>(services);
    // Adapts a plain function to the router's two-argument handler by adding the shared context.
    const auto bind = [context](void (*handler)(const Context&, const http::Request&, http::Response&)) {
        return [context, handler](const http::Request& rq, http::Response& rs) { handler(*context, rq, rs); };
    };
    const std::string rnf(kRnfPath);
    return {
        {"GET", rnf, false, bind(listRnf)},
        {"GET", rnf + "/", true, bind(readRnf)},
        {"POST", rnf + "/", true, bind(transition)},
        {"POST", "/integration/v1/job-runs", false, bind(jobRun)},
    };
}

}  // namespace rnf::server::integration
