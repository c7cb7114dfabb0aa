#include "server/http/router.h"

#include "server/rpc/envelope.h"
#include "server/rpc/module.h"

#include <boost/beast/core/string.hpp>

namespace rnf::server::http {

std::string_view Request::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (boost::beast::iequals(field, name))
            return value;
    }
    return {};
}

std::string_view bearerToken(const Request& request) {
    const auto value = request.header("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    if (value.size() <= scheme.size() || !boost::beast::iequals(value.substr(0, scheme.size()), scheme))
        return {};
    return value.substr(scheme.size());
}

void writeHttpError(Response& response, int status, std::string_view message) {
    int code = rpc::code::kInvalidRequest;
    if (status == 401)
        code = rpc::code::kNotAuthenticated;
    if (status == 403)
        code = rpc::code::kNotAllowed;
    if (status == 404)
        code = rpc::code::kMethodNotFound;
    if (status >= 500)
        code = rpc::code::kInternalError;
    response.setStatus(status);
    response.write(rpc::errorResponse("null", code, message));
    response.log().outcome = "error " + std::to_string(code);
}

void Router::add(std::string method, std::string path, Handler handler) {
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void Router::addPrefix(std::string method, std::string prefix, Handler handler) {
    prefixes_[{std::move(method), std::move(prefix)}] = std::move(handler);
}

Router::Match Router::find(std::string_view method, std::string_view path) const {
    Match match;
    const auto consider = [&](const auto& routes, auto covers) {
        for (const auto& [key, handler] : routes) {
            if (!covers(key.second))
                continue;
            match.pathKnown = true;
            match.allowed += (match.allowed.empty() ? "" : ", ") + key.first;
            if (key.first == method)
                match.handler = &handler;
        }
    };
    consider(routes_, [&](const std::string& known) { return known == path; });
    if (!match.pathKnown) {
        consider(prefixes_, [&](const std::string& prefix) {
            return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix;
        });
    }
    return match;
}

}  // namespace rnf::server::http
