#pragma once
// The packet decoder. `json` must have kJsonPadding readable bytes after its end.

#include "host/data/packet.h"

namespace erp::data::detail {

Packet decodePadded(std::string_view json);
std::vector<Packet> decodePaddedArray(std::string_view json, std::size_t expected);

}  // namespace erp::data::detail
