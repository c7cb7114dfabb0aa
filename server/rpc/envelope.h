#pragma once
// The JSON text of JSON-RPC 2.0 error answers, also for the errors the HTTP layer answers itself.

#include "server/http/message.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace rnf::server::rpc {

// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}; idJson is the id's JSON text.
std::string errorResponse(std::string_view idJson, int code, std::string_view message);

// Answers with an HTTP status and a JSON-RPC error object (id null) carrying the message: the server's
// http::ErrorWriter, so that every error a client reads is one of JSON-RPC.
void writeHttpError(http::Response& response, int status, std::string_view message);

}  // namespace rnf::server::rpc
