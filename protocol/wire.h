#pragma once
// The wire protocol's vocabulary: the kinds a packet's field travels as, a packet's declared field, and the
// JSON-RPC error codes both sides speak.

#include <string_view>

namespace rnf::protocol {

// The "type" of a packet's field.
enum class WireKind {
    text,      // "string", with its size
    floating,  // "float"
    integer,   // "integer"
    datetime,  // "datetime": "YYYY-MM-DDTHH:MM:SS"
    boolean,   // "boolean"
};

constexpr std::string_view typeName(WireKind kind) {
    switch (kind) {
        case WireKind::text:
            return "string";
        case WireKind::floating:
            return "float";
        case WireKind::integer:
            return "integer";
        case WireKind::datetime:
            return "datetime";
        case WireKind::boolean:
            return "boolean";
    }
    return "string";
}

// One declared field of a packet: its name, kind and, for a text, its size in characters (0 for the rest).
struct PacketField {
    std::string_view name;
    WireKind kind;
    int size = 0;
};

// JSON-RPC error codes.
namespace rpc_code {
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;
constexpr int refused = -32000;            // a business rule refused the call (the range for server-defined errors)
constexpr int not_authenticated = -32001;  // no session, or it ended (HTTP 401)
constexpr int not_allowed = -32003;
}  // namespace rpc_code

}  // namespace rnf::protocol
