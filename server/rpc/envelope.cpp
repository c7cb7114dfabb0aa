/*
 * Builds the JSON text of JSON-RPC errors. For HTTP errors the code is chosen from the status, and
 * the text comes from the same builder with a null id.
 */
#include "server/rpc/envelope.h"

#include "server/rpc/module.h"

#include <boost/json/serialize.hpp>

namespace rnf::server::rpc {

std::string errorResponse(std::string_view idJson, int code, std::string_view message) {
    boost::json::object error;
    error["code"] = code;
    error["message"] = message;
    // idJson goes in as it is, so a string id must arrive with its quotes; the serializer escapes
    // only the message.
    return R"({"jsonrpc":"2.0","id":)" + std::string(idJson) + R"(,"error":)" + boost::json::serialize(error) + "}";
}

void writeHttpError(http::Response& response, int status, std::string_view message) {
    // Kept for any status not matched below, such as 400.
    int error = code::kInvalidRequest;
    if (status == 401)
        error = code::kNotAuthenticated;
    if (status == 403)
        error = code::kNotAllowed;
    if (status == 404)
        error = code::kMethodNotFound;
    if (status >= 500)
        error = code::kInternalError;
    response.setStatus(status);
    response.write(errorResponse("null", error, message));
    response.log().outcome = "error " + std::to_string(error);
}

}  // namespace rnf::server::rpc
