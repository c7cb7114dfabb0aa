#include "server/rpc/envelope.h"

#include <boost/json/serialize.hpp>

namespace rnf::server::rpc {

std::string errorResponse(std::string_view idJson, int code, std::string_view message) {
    boost::json::object error;
    error["code"] = code;
    error["message"] = message;
    return R"({"jsonrpc":"2.0","id":)" + std::string(idJson) + R"(,"error":)" + boost::json::serialize(error) + "}";
}

}  // namespace rnf::server::rpc
