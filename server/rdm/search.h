#pragma once
// The five levels of the RNF search (getResumoRNF): branches, headers, notes, items and taxes, each a packet
// layout and the query that fills it.

#include "server/rdm/packetwriter.h"

#include <array>
#include <span>
#include <string>

namespace rnf::server::rdm {

struct SearchLevel {
    std::span<const Field> fields;
    std::string sql;  // columns in the order of the fields
};

// The queries of a search over `branches` branch codes. Every query takes the same parameters, in this order:
// the branch codes, the first and the last RNF date, and, with `numberRange`, the first and the last RNF number.
// Notes, items and taxes are read in the order of their keys straight from their primary keys, without a sort.
std::array<SearchLevel, 5> searchLevels(std::size_t branches, bool numberRange);

}  // namespace rnf::server::rdm
