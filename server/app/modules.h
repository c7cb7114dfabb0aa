#pragma once
// The remote data modules rnf-server offers: one entry per module.

#include "server/db/database.h"
#include "server/rpc/dispatcher.h"

#include <string>

namespace rnf::server::app {

// The RNF module and the report data of the definitions in `reportsFolder` (what cannot be used is told on
// stderr, with the number of reports served).
void registerModules(rpc::ModuleTable& modules, db::DatabasePool& databases, const std::string& reportsFolder);

// Where the installed report definitions are: share/erp/reports of the prefix the program runs from
// (/usr/bin/rnf-server: /usr/share/erp/reports), else reports/ beside the program (a build tree).
std::string installedReportsFolder();

}  // namespace rnf::server::app
