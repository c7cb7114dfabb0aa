#pragma once
// The answer in columns: getResumoRNF's packets as blocks of typed columns instead of JSON rows, for a client that
// asks for it (Accept: kContentType). The form is described byte by byte in protocol/README.md; both sides read
// their constants from here.

#include "host/wire/wire.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace rnf::protocol::columns {

inline constexpr std::string_view kMediaType = "application/vnd.rnf.columns+octet-stream";
inline constexpr int kVersion = 1;
// What the client sends in Accept and the server in Content-Type.
inline constexpr std::string_view kContentType = "application/vnd.rnf.columns+octet-stream; version=1";

// The body starts with these four bytes and the version byte.
inline constexpr std::array<char, 4> kMagic = {'R', 'N', 'F', 'C'};

// Every frame: its kind (one byte), the length of its payload (four bytes, little-endian), the payload.
enum class Frame : std::uint8_t {
    End = 0,     // the body is complete (empty payload)
    Text = 1,    // a piece of the JSON-RPC reply's text (UTF-8)
    Packet = 2,  // a packet begins: its name and fields
    Block = 3,   // rows of the packet begun last
};
inline constexpr std::size_t kFrameHeader = 5;
inline constexpr std::uint32_t kMaxFrameBytes = 256u << 20;  // a reader refuses a longer frame

// How a column's values travel in a block.
enum class Form : std::uint8_t {
    Integers = 1,    // Integer, Boolean: whole numbers of 1, 2, 4 or 8 bytes
    Scaled = 2,      // Float: whole numbers m of 1, 2, 4 or 8 bytes and a scale k, the value m / 10^k (exact)
    Doubles = 3,     // Float: IEEE-754 doubles, 8 bytes each
    Days = 4,        // DateTime: days since 1970-01-01, whole numbers of 1, 2, 4 or 8 bytes
    Seconds = 5,     // DateTime: seconds since 1970-01-01T00:00:00 UTC, whole numbers of 1, 2, 4 or 8 bytes
    Dictionary = 6,  // Text: the distinct texts once, a code (1, 2 or 4 bytes) a row
    Texts = 7,       // Text: offsets and bytes, a text a row
};

// The kind of a field in a packet frame: its FieldKind's value as one byte.
using erp::wire::FieldKind;
static_assert(int(FieldKind::Text) == 0 && int(FieldKind::Float) == 1 && int(FieldKind::Integer) == 2 &&
              int(FieldKind::DateTime) == 3 && int(FieldKind::Boolean) == 4);

inline constexpr std::uint32_t kMaxBlockRows = 65536;  // a reader refuses a block of more rows
inline constexpr int kMaxScale = 15;                   // 10^15 and below are exact in a double
// |m| of a Scaled value stays below 2^53: every such whole number is exact in a double.
inline constexpr std::int64_t kExactLimit = std::int64_t(1) << 53;

}  // namespace rnf::protocol::columns
