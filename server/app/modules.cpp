#include "server/app/modules.h"

#include "server/integration/jobmodule.h"
#include "server/rdm/rdmgeracaornf.h"

namespace rnf::server::app {

void registerModules(ModuleTable& modules, DatabasePool& databases) {
    modules.add(std::make_unique<RdmGeracaoRNF>(databases));
    modules.add(std::make_unique<integration::RdmIntegracaoSAP>(databases));
}

}  // namespace rnf::server::app
