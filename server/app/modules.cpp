#include "server/app/modules.h"

namespace rnf::server::app {

void registerModules(ModuleTable& modules, DatabasePool& databases) {
    (void)modules;
    (void)databases;
}

}  // namespace rnf::server::app
