#pragma once
// The remote data module "SDX35000.rdmGeracaoRNF": the methods of the RNF screens over the server's database.
// Every method checks all of its arguments (the operator against the session, every branch against FILIOPER)
// before it writes the first byte of its answer, and streams its rows as the queries produce them.

#include "protocol/rdmgeracaornf.h"
#include "server/db/database.h"
#include "server/rpc/module.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace rnf::server {

class RdmGeracaoRNF : public rpc::RemoteModule {
public:
    // clock: epoch seconds, the time recorded with a generation.
    explicit RdmGeracaoRNF(db::DatabasePool& databases, std::function<std::int64_t()> clock = {});

    std::string_view name() const override { return protocol::kModuleName; }
    bool hasMethod(std::string_view method) const override;
    void call(const rpc::CallContext& context, std::string_view method, const boost::json::array& params,
              rpc::JsonSink& out) override;

private:
    db::DatabasePool& databases_;
    std::function<std::int64_t()> clock_;
};

}  // namespace rnf::server
