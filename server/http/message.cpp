/*
 * Reads header fields and the bearer credential out of a request, and writes the default JSON
 * error answer.
 */
#include "server/http/message.h"

#include <boost/beast/core/string.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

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
    // A bare "Bearer " is 7 bytes, no longer than the scheme itself, and counts as no credential.
    if (value.size() <= scheme.size() || !boost::beast::iequals(value.substr(0, scheme.size()), scheme))
        return {};
    return value.substr(scheme.size());
}

void writeJsonError(Response& response, int status, std::string_view message) {
    boost::json::object error;
    error["status"] = status;
    error["message"] = message;
    // Set before write(), since a body that reaches the streaming threshold sends the head at
    // once.
    response.setStatus(status);
    response.write(boost::json::serialize(boost::json::object{{"error", std::move(error)}}));
    response.log().outcome = "error " + std::to_string(status);
}

}  // namespace rnf::server::http
