#pragma once
// The packet format's vocabulary, shared by everything that reads or writes data packets (the client's data
// layer and connection, the server, the wire contract of a module): the kinds a field travels as, their "type"
// names, and the JSON-RPC error codes of the framework's calls. Plain C++, the standard library only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace erp::wire {

// The kind of a packet's field. The value is also the field's kind byte in the answer in columns.
enum class FieldKind : std::uint8_t { Text, Float, Integer, DateTime, Boolean };

// The "type" of a field in a packet's "fields", by kind: a text has a "size" beside it, the rest none.
inline constexpr std::array<std::string_view, 5> kTypeNames = {"string", "float", "integer", "datetime", "boolean"};

constexpr std::string_view typeName(FieldKind kind) {
    return kTypeNames[static_cast<std::size_t>(kind)];
}

// The kind a "type" names; nullopt for a name of none.
constexpr std::optional<FieldKind> kindOfType(std::string_view name) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name)
            return static_cast<FieldKind>(i);
    return std::nullopt;
}

// JSON-RPC error codes.
namespace rpc_code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kRefused = -32000;  // a business rule refused the call (the range for server-defined errors)
inline constexpr int kNotAuthenticated = -32001;  // no session, or it ended (HTTP 401)
inline constexpr int kNotAllowed = -32003;
}  // namespace rpc_code

}  // namespace erp::wire
