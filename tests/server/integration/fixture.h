#pragma once
// A small RNF database for the integration's tests: branch 0001 with three RNF, one in each state.
//   0001-00000001  P  notes 1 ("10": items 1 with taxes 1 and 2, item 2 without taxes) and 2 ("9", no items)
//   0001-00000002  I  imported 2026-12-03; note 1 (item 1, tax 1) and note 2
//   0001-00000003  R  imported 2026-12-04, processed 2026-12-05 10:11:12; note 1 with documents C1 / F1

#include "server/db/database.h"
#include "server/rpc/module.h"
#include "tests/server/support/testdb.h"

#include <string>

namespace rnf::server::testing {

inline const char* const kPending = "0001-00000001";
inline const char* const kImported = "0001-00000002";
inline const char* const kProcessed = "0001-00000003";

void fillRnf(db::Database& db);  // into a migrated database
DatabaseTemplate& rnfTemplate();

// Collects an answer's text.
class TextSink : public rpc::JsonSink {
public:
    void write(std::string_view text) override { text_ += text; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace rnf::server::testing
