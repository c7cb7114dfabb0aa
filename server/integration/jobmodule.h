#pragma once
// The remote data module "SDX35000.rdmIntegracaoSAP": for the operators, the last run of the SAP integration job
// in full (getUltimaExecucaoJob), what the job lamp's tooltip shows. Opened by an operator's session like the
// RNF module.

#include "protocol/rdmintegracaosap.h"
#include "server/db/database.h"
#include "server/rpc/module.h"

namespace rnf::server::integration {

class RdmIntegracaoSAP : public rpc::RemoteModule {
public:
    explicit RdmIntegracaoSAP(db::DatabasePool& databases) : databases_(databases) {}

    std::string_view name() const override { return protocol::kIntegrationModuleName; }
    bool hasMethod(std::string_view method) const override;
    void call(const rpc::CallContext& context, std::string_view method, const boost::json::array& params,
              rpc::JsonSink& out) override;

private:
    db::DatabasePool& databases_;
};

}  // namespace rnf::server::integration
