#pragma once
// The remote data module "ERP.rdmRelatorio": getDadosRelatorio runs the query of a report definition installed
// on the server with the values the client gives, so that a desktop prints its reports without a database
// connection of its own. Only the installed queries run, every value bound as a parameter; P_CDOPERADOR must be
// the session's operator and every branch of P_CDFILIAL one of the operator's (FILIOPER), checked before the
// first byte of the answer; the rows stream out as the query yields them.

#include "server/db/database.h"
#include "server/reportdata/installed.h"
#include "server/rpc/module.h"

namespace rnf::server::reportdata {

class RdmRelatorio : public rpc::RemoteModule {
public:
    RdmRelatorio(db::DatabasePool& databases, InstalledReports reports);

    std::string_view name() const override { return protocol::report::kModuleName; }
    bool hasMethod(std::string_view method) const override;
    // params: the report code, then each parameter as its name and its value (text, number, boolean or null).
    void call(const rpc::CallContext& context, std::string_view method, const boost::json::array& params,
              rpc::JsonSink& out) override;

private:
    db::DatabasePool& databases_;
    InstalledReports reports_;
};

}  // namespace rnf::server::reportdata
