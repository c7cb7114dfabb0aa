#pragma once
// The JSON text of JSON-RPC 2.0 error answers.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace rnf::server::rpc {

// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}; idJson is the id's JSON text.
std::string errorResponse(std::string_view idJson, int code, std::string_view message);

}  // namespace rnf::server::rpc
