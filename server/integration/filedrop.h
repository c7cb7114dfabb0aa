#pragma once
// The integration through folders: pending RNF written as files for a job that reads a folder, and the job's
// acknowledgements read back from a file.

#include "server/db/database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rnf::server::integration {

struct ExportSummary {
    std::vector<std::string> written;  // file names, in NUM_SEQ_HEADER order
    int alreadyThere = 0;              // RNF whose file the folder already holds
};

// Writes each RNF of `status` as one file in `dir`: the document GET /integration/v1/rnf/SEQ answers, named after
// the header's DES_ARQUIVO (a name that is no plain file name gives way to RNF_<NUM_SEQ_HEADER>.json), dated with
// its DTH_GERACAO_ARQ_CLI. A file is written under a temporary name, flushed to disk and renamed, so that a
// reader never sees half of one; a file already there is left as it is. Throws std::runtime_error.
ExportSummary exportRnf(db::Database& db, const std::string& status, const std::string& dir);

// The file name an RNF is exported under.
std::string exportName(const std::string& desArquivo, const std::string& seq);

struct AckLine {
    std::string what;  // the entry, as the report names it ("RNF 0001-00000005 importada")
    std::string result;  // "alterada", "já estava assim", or the refusal
    bool refused = false;
};

// Applies the acknowledgements of `path`, each entry its own transition, in order:
//   {"acks":[{"rnf":"SEQ","action":"imported","body":{"at":".."}},
//            {"rnf":"SEQ","action":"processed","body":{"at":"..","notes":[..]}},
//            {"action":"job-run","body":{"status":"..","started":"..",..}}]}
// The bodies are those of the HTTP interface. The changes are recorded as made by "arquivo:<file name>".
// Throws std::runtime_error for a file that cannot be read or is not of this form (then nothing is applied).
std::vector<AckLine> importAcks(db::Database& db, const std::string& path, std::int64_t now);

}  // namespace rnf::server::integration
