#pragma once
// Data packets: the table snapshots that remote methods return, decoded into typed columns.

#include "host/wire/wire.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace erp::data {

using row_t = std::uint32_t;

// Kinds of a field, as declared by a data set and as carried on the wire (the packet format's own, host/wire).
using erp::wire::FieldKind;

// The platform's date value: days since 1899-12-30, the fraction being the time of day; 0 means no date.
using DateValue = double;

// Raised for a packet or a data set operation that cannot be done; what() is an operator-readable
// Portuguese text (UTF-8) naming what is wrong.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PacketField {
    std::string name;
    FieldKind kind = FieldKind::Text;
    int size = 0;  // declared size of a text field; 0 for other kinds
};

class Column;  // typed values, a null bit per value, strings in one arena (column.h)

// A decoded packet: fields and columns. Movable, not copyable; a data set takes its columns over on load.
class Packet {
public:
    Packet();
    Packet(Packet&&) noexcept;
    Packet& operator=(Packet&&) noexcept;
    ~Packet();

    const std::vector<PacketField>& fields() const;
    row_t rowCount() const;
    int fieldIndex(std::string_view name) const;  // -1 when the packet has no such field
    const Column& column(int index) const;
    Column& column(int index);

    // Building a packet by hand (tests, the in-process transport, benchmarks).
    int addField(PacketField field);
    Column& columnForAppend(int index);
    void setRowCount(row_t rows);  // after every column has received exactly `rows` values

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Decodes one packet {"fields":[...],"rows":[[...],...]} straight into its columns.
// Dates arrive as "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" and are stored as DateValue.
// Throws DataError on malformed input (naming the field or row where it can).
Packet decodePacket(std::string_view json);

// Decodes a JSON array of packets, as getResumoRNF returns them; `expected` > 0 requires exactly that many.
std::vector<Packet> decodePacketArray(std::string_view json, std::size_t expected = 0);

// decodePacket and decodePacketArray read the text in windows of whole rows (PacketStream), so they
// never copy it whole. The whole-document decoders below need kJsonPadding readable bytes after
// `json` (a subrange of a larger body, or a std::string / QByteArray reserved that much larger):
inline constexpr std::size_t kJsonPadding = 64;
Packet decodePaddedPacket(std::string_view json);
std::vector<Packet> decodePaddedPacketArray(std::string_view json, std::size_t expected = 0);

namespace detail {
struct StreamState;
}

// Decodes a packet, or a JSON array of packets, from its text as the text arrives in pieces of any
// size (a response body as it comes off the network). Each packet is decoded as its bytes come and
// its rows in windows of about a megabyte, so that neither the whole text nor the parser's index of
// it is ever held; once a packet is complete its columns are trimmed to what they hold.
class PacketStream {
public:
    // `array` true: a JSON array of packets (`expected` > 0 requires exactly that many); else one
    // packet. `sizeHint`: the bytes one packet is known to span (0 when unknown), to size its columns once.
    explicit PacketStream(bool array, std::size_t expected = 0, std::size_t sizeHint = 0);
    ~PacketStream();
    PacketStream(const PacketStream&) = delete;
    PacketStream& operator=(const PacketStream&) = delete;

    // Takes the next bytes and returns how many of them belong to the value (fewer than given once
    // the value has ended). Throws DataError as soon as the text is found malformed.
    std::size_t feed(std::string_view bytes);
    bool complete() const;       // the value has ended
    std::uint64_t rows() const;  // rows decoded so far in all packets; may be read from another thread
    // The packets; throws DataError when the value has not ended or holds another number of packets.
    std::vector<Packet> finish();

private:
    std::unique_ptr<detail::StreamState> state_;
};

// Encodes a packet back to the wire form (tests, the in-process transport).
std::string encodePacket(const Packet& packet);

}  // namespace erp::data
