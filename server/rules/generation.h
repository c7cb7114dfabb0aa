#pragma once
// Generating RNF from the sales not yet summarised: one RNF per branch and day, status "P", numbered after
// the branch's last RNF, with a note per coupon, its items and their ICMS, PIS and COFINS. The SQL is the same
// on both engines; the caller decides whether the sales may be summarised (validation) and owns the transaction.

#include "server/db/database.h"

#include <QDate>

#include <cstdint>
#include <string>
#include <vector>

namespace rnf::server::rules {

struct GenerationRequest {
    std::string operatorCode;
    std::vector<std::string> branches;  // already checked against the operator's branches
    std::string selection;              // the selection as the operator gave it, recorded with the run
    QDate first;
    QDate last;
    std::int64_t now = 0;  // epoch seconds: the run's time, the headers' time of generation
};

struct GenerationResult {
    std::int64_t run = 0;  // NRSEQGERACAO of the recorded run
    int headers = 0;       // RNF generated (0 when every sale of the period was already summarised)
};

// Key of the lock that every generation takes (one generation at a time on a database).
constexpr std::int64_t kGenerationLockKey = 0x524e4647;

// Must run inside db.write(); takes the generation lock, records the run (also when it generates nothing) and
// summarises every pending sale of the branches and period whose branch-day has no RNF yet.
GenerationResult generateRnf(db::Database& tx, const GenerationRequest& request);

}  // namespace rnf::server::rules
