#pragma once
// The remote data module "SDX35000.rdmGeracaoRNF": the methods of the RNF screens over the server's database.
// Every method checks all of its arguments (the operator against the session, every branch against FILIOPER)
// before it writes the first byte of its answer, and streams its rows as the queries produce them.

#include "protocol/rdmgeracaornfcontract.h"
#include "server/db/database.h"
#include "server/rpc/module.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace rnf::server {

class RdmGeracaoRNF : public RemoteModule {
public:
    // clock: epoch seconds, the time recorded with a generation.
    explicit RdmGeracaoRNF(DatabasePool& databases, std::function<std::int64_t()> clock = {});

    std::string_view name() const override { return protocol::kModuleName; }
    bool hasMethod(std::string_view method) const override;
    void call(const CallContext& context, std::string_view method, const boost::json::array& params,
              JsonSink& out) override;

private:
    DatabasePool& databases_;
    std::function<std::int64_t()> clock_;
};

}  // namespace rnf::server
