/*
 * Answers every demo load with std::logic_error, which handlers for DbError don't catch.
 */
#include "server/db/admin.h"

#include <stdexcept>

namespace rnf::server {

DemoSummary loadDemo(Database&, const DemoOptions&) { throw std::logic_error("demo data: not yet available"); }

}  // namespace rnf::server
