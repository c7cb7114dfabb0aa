// The client's packet decoder on whatever a server might send: a packet, an array of them, or a clear
// DataError, never a crash or a read outside the text. The same bytes go through the packet stream in small
// pieces (the scanner's state carried from piece to piece, as the reply decoder feeds it) and through the
// scanner's readers of a whole text and of an envelope's members.

#include "host/data/jsonscanner.h"
#include "host/data/packet.h"

#include <algorithm>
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
    try {
        erp::data::PacketStream stream(true);
        for (std::size_t at = 0; at < json.size();) {
            const std::size_t piece = std::min<std::size_t>(json.size() - at, 1 + at % 13);
            const std::size_t used = stream.feed(json.substr(at, piece));
            if (used < piece)
                break;
            at += piece;
        }
        stream.finish();
    } catch (const erp::data::DataError&) {
    }

    namespace json_ = erp::data::json;
    json_::Member value{"value"}, result{"result"};
    if (json_::findMembers(json, 0, {&value, &result}) != json_::npos && result.found())
        json_::findMembers(json, result.begin, {&value});
    json_::MemberPath path;
    for (const char c : json)
        if (path.step(c) > 0 && !path.key(1).empty())
            static_cast<void>(path.key(path.depth()));
    return 0;
}
