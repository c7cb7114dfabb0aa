// The client's packet decoder on whatever a server might send: a packet, an array of them, or a clear
// DataError, never a crash or a read outside the text.

#include "host/data/packet.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    try {
        erp::data::decodePacket(json);
    } catch (const erp::data::DataError&) {
    }
    try {
        erp::data::decodePacketArray(json);
    } catch (const erp::data::DataError&) {
    }
    return 0;
}
