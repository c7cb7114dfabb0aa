#pragma once
// Packets as the server sends them ({"fields":[...],"rows":[...]}), built from the layouts the wire contract
// declares (protocol/rdmgeracaornfcontract.h): a layout changed there reaches every test that scripts an answer.

#include "protocol/rdmgeracaornfcontract.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace rnftest {

namespace packets = rnf::protocol::packet;
using Layout = std::span<const rnf::protocol::PacketField>;

// One row: field name -> value (QString, double, QDate; fields left out travel as null).
using Row = std::vector<std::pair<const char*, QVariant>>;

// A packet with the fields of `layout` and these rows; a row naming a field the layout lacks fails the test.
std::string packetJson(Layout layout, const std::vector<Row>& rows);
// A packet of `layout` with one row per value, `field` holding it and every other field null.
std::string columnPacket(Layout layout, const char* field, const std::vector<QString>& values);

// getStatusJob's answer: the job's state, one row a value.
inline std::string jobStatusPacket(const std::vector<QString>& states) {
    return columnPacket(packets::kJobStatus, "STATUS", states);
}

}  // namespace rnftest
