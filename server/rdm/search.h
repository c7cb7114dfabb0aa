#pragma once
// The five levels of the RNF search (getResumoRNF): branches, headers, notes, items and taxes, each a packet
// layout and the query that fills it.

#include "server/rdm/packetwriter.h"
#include "server/rdm/params.h"

#include <QDate>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rnf::server::rdm {

struct SearchLevel {
    std::span<const Field> fields;
    std::string sql;  // columns in the order of the fields
    db::Answer answer = db::Answer::Streamed;
};

// The queries of a search over `branches` branch codes. Every query takes the same parameters, in this order:
// the branch codes, the first and the last RNF date, and, with `numberRange`, the first and the last RNF number.
// Notes, items and taxes are read in the order of their keys straight from their primary keys, without a sort.
std::array<SearchLevel, 5> searchLevels(std::size_t branches, bool numberRange);

// The version of a search's answer: its criteria and the data version of each of its branches (RNFVERSAO), as one
// text. It changes whenever the same search could answer differently, so read it in the transaction that reads
// the rows (then a change committed in between cannot pass for the version of rows read before it).
std::string searchVersion(db::Database& tx, const std::vector<std::string>& branches, const QDate& first,
                          const QDate& last, const std::optional<NumberRange>& range);

}  // namespace rnf::server::rdm
