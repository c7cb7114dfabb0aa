#pragma once
// The remote data module "SDX35000.rdmIntegracaoSAP": for the operators, the last run of the SAP integration job
// in full (getUltimaExecucaoJob), what the job lamp's tooltip shows. Opened by an operator's session like the
// RNF module.

#include "protocol/rdmintegracaosap.h"
#include "server/db/database.h"
#include "server/rpc/module.h"

namespace rnf::server::integration {

class RdmIntegracaoSAP : public RemoteModule {
public:
    explicit RdmIntegracaoSAP(DatabasePool& databases) : databases_(databases) {}

    std::string_view name() const override { return protocol::kIntegrationModuleName; }
    bool hasMethod(std::string_view method) const override;
    void call(const CallContext& context, std::string_view method, const boost::json::array& params,
              JsonSink& out) override;

private:
    DatabasePool& databases_;
};

}  // namespace rnf::server::integration
