#pragma once
// The RNF as the integration reads it: JSON objects whose members are the fields of the packet layouts, each in
// its wire kind (texts as strings, numbers as numbers, dates and instants as "YYYY-MM-DDTHH:MM:SS"), streamed from
// the queries as they produce them.
//
//   one RNF:  {"NUM_SEQ_HEADER":..,(every header field),"notes":[{(note fields),"items":[{(item fields),
//              "taxes":[{(tax fields)}]}]}]}
//   a page:   {"rnf":[{(header fields)},...],"next":"NUM_SEQ_HEADER of the last one" | null}

#include "server/db/database.h"
#include "server/rdm/jsonout.h"

#include <string>

namespace rnf::server::integration {

constexpr int kDefaultPage = 100;
constexpr int kMaxPage = 1000;

struct PageRequest {
    std::string status;  // "P", "I" or "R"
    std::string after;   // headers after this NUM_SEQ_HEADER (empty: from the first)
    int limit = kDefaultPage;
};

// Headers of `status` in NUM_SEQ_HEADER order; "next" is set when more follow. Within a read transaction.
void writePage(db::Database& tx, const PageRequest& page, rdm::JsonOut& out);
// One RNF whole; false (nothing written) when there is no RNF `seq`. Within a read transaction.
bool writeRnf(db::Database& tx, const std::string& seq, rdm::JsonOut& out);
// The header of RNF `seq` alone; false (nothing written) when there is none.
bool writeHeader(db::Database& tx, const std::string& seq, rdm::JsonOut& out);

}  // namespace rnf::server::integration
