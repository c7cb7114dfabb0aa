#pragma once
// The remote data modules rnf-server offers: one entry per module.

#include "server/db/database.h"
#include "server/rpc/dispatcher.h"

namespace rnf::server::app {

void registerModules(ModuleTable& modules, DatabasePool& databases);

}  // namespace rnf::server::app
