#pragma once
// The wire protocol's vocabulary: the kinds a packet's field travels as, a packet's declared field, and the
// JSON-RPC error codes both sides speak.

#include <string_view>

namespace rnf::protocol {

// The "type" of a packet's field.
enum class WireKind {
    Text,      // "string", with its size
    Floating,  // "float"
    Integer,   // "integer"
    DateTime,  // "datetime": "YYYY-MM-DDTHH:MM:SS"
    Boolean,   // "boolean"
};

constexpr std::string_view typeName(WireKind kind) {
    switch (kind) {
        case WireKind::Text:
            return "string";
        case WireKind::Floating:
            return "float";
        case WireKind::Integer:
            return "integer";
        case WireKind::DateTime:
            return "datetime";
        case WireKind::Boolean:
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
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kRefused = -32000;           // a business rule refused the call (the range for server-defined errors)
constexpr int kNotAuthenticated = -32001;  // no session, or it ended (HTTP 401)
constexpr int kNotAllowed = -32003;
}  // namespace rpc_code

}  // namespace rnf::protocol
