#pragma once
// What the integration writes back: an RNF imported (P -> I), processed (I -> R, with the SAP documents of its
// notes) and the runs of the integration job. Each is one write transaction: it changes everything it asks for or
// nothing. The same request again changes nothing and is answered as the first ("already"); from any other state it
// is refused. Every change records the key and the time in INTEGRACAO_AUDITORIA; the data versions of the search
// move with the rows (the triggers on RNFCABECALHO and RNFNOTA).

#include "server/db/database.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace rnf::server::integration {

// A request that cannot be applied; what() is the Portuguese text, status the HTTP status that answers it
// (400 malformed, 404 no such RNF, 409 the RNF's state does not allow it, 422 a note of another RNF).
class Refused : public std::runtime_error {
public:
    Refused(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

enum class Outcome { Changed, Already };

// Who writes and when (epoch seconds): the name of the key, or of the acknowledgement file's sender.
struct Actor {
    std::string key;
    std::int64_t now = 0;
};

// {"at":"YYYY-MM-DD[THH:MM[:SS]]"}: DTA_IMPORTACAO.
Outcome markImported(db::Database& db, const Actor& actor, const std::string& seq, const boost::json::value& body);
// {"at":"YYYY-MM-DDTHH:MM[:SS]","notes":[{"NUM_SEQ_CORPO":n,"NUM_DOC_CONT":"..","NUM_DOC_FISC":".."}]}:
// DTA_PROCESS, HRA_PROCESS ("HHMMSS") and the documents of the notes named.
Outcome markProcessed(db::Database& db, const Actor& actor, const std::string& seq, const boost::json::value& body);

// One run of an integration job as recorded (times in epoch seconds), and as it is answered.
struct JobRun {
    std::string job = "SAP";
    std::string status;
    std::int64_t started = 0;
    std::optional<std::int64_t> finished;
    std::optional<std::string> message;
};
constexpr int kRunsKept = 1000;  // per job; older runs are removed as new ones come

// {"status":"SUCCEEDED"|..,"started":"..","finished":".."|null,"message":".."|null,"job":"SAP"}: what
// getStatusJob answers from then on. A run is known by its job and start; `run` gets the run as checked.
Outcome recordRun(db::Database& db, const Actor& actor, const boost::json::value& body, JobRun& run);
// The run as a JSON object, times as "YYYY-MM-DDTHH:MM:SS" in the server's time zone.
std::string runJson(const JobRun& run);

}  // namespace rnf::server::integration
