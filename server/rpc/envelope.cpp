#include "server/rpc/envelope.h"

#include <boost/json/serialize.hpp>

namespace rnf::server {

std::string errorResponse(const boost::json::value& id, int code, std::string_view message) {
    boost::json::object error;
    error["code"] = code;
    error["message"] = message;
    boost::json::object answer;
    answer["jsonrpc"] = "2.0";
    answer["id"] = id;
    answer["error"] = std::move(error);
    return boost::json::serialize(answer);
}

}  // namespace rnf::server
