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

void writeHttpError(Response& response, int status, std::string_view message) {
    int code = rpc_code::kInvalidRequest;
    if (status == 401)
        code = rpc_code::kNotAuthenticated;
    if (status == 403)
        code = rpc_code::kNotAllowed;
    if (status == 404)
        code = rpc_code::kMethodNotFound;
    if (status >= 500)
        code = rpc_code::kInternalError;
    response.setStatus(status);
    response.write(errorResponse("null", code, message));
    response.log().outcome = "error " + std::to_string(code);
}

void Router::add(std::string method, std::string path, Handler handler) {
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

Router::Match Router::find(std::string_view method, std::string_view path) const {
    Match match;
    for (const auto& [key, handler] : routes_) {
        if (key.second != path)
            continue;
        match.pathKnown = true;
        match.allowed += (match.allowed.empty() ? "" : ", ") + key.first;
        if (key.first == method)
            match.handler = &handler;
    }
    return match;
}

}  // namespace rnf::server::http
