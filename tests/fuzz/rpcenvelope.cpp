// The JSON-RPC envelope on whatever body a client posts: the answer is valid JSON (or nothing for
// notifications only), and the module sees only calls that passed the checks.

#include "server/rpc/dispatcher.h"

#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace rnf::server;

namespace {

class EchoModule : public rpc::RemoteModule {
public:
    std::string_view name() const override { return "Fuzz.rdm"; }
    bool hasMethod(std::string_view method) const override { return method == "echo" || method == "refuse"; }
    void call(const rpc::CallContext&, std::string_view method, const boost::json::array& params,
              rpc::JsonSink& out) override {
        if (method == "refuse")
            throw rpc::RpcError(rpc::code::kInvalidParams, "Parâmetro inválido.");
        // Its own numbers only: a module never writes back what a client sent as a number.
        out.write(R"({"value":)" + std::to_string(params.size()) + R"(,"out":[]})");
        out.countRows(params.size());
    }
};

class TextSink : public rpc::JsonSink {
public:
    void write(std::string_view text) override { text_ += text; }
    std::string text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rpc::RpcExchange exchange(std::string_view(reinterpret_cast<const char*>(data), size), rpc::RpcLimits{8, 64});
    EchoModule module;
    TextSink out;
    exchange.run(module, rpc::CallContext{"FUZZ"}, out);
    if (!exchange.answers()) {
        if (!out.text_.empty())
            std::abort();
        return 0;
    }
    boost::json::error_code ec;
    boost::json::parse(out.text_, ec);
    if (ec)
        std::abort();
    return 0;
}
