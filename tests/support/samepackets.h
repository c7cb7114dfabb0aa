#pragma once
// Two decodings of one answer compared as the client holds them: fields (name, kind, size), rows, and every value
// of every column, null bits, texts byte for byte and numbers bit for bit.

#include "host/data/packet.h"

#include <string>
#include <vector>

namespace rnftest {

// Adds a failure naming the packet, field and row of the first difference.
void expectSamePackets(const std::vector<erp::data::Packet>& expected, const std::vector<erp::data::Packet>& actual);

}  // namespace rnftest
