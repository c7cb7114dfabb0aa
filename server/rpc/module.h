#pragma once
// What the HTTP/JSON-RPC layer needs from a remote data module, and what a module needs from it.

#include "protocol/wire.h"

#include <boost/json/array.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rnf::server::rpc {

// JSON-RPC error codes of the wire protocol.
namespace code = protocol::rpc_code;

// A refused call; what() is the Portuguese text shown to the operator.
class RpcError : public std::runtime_error {
public:
    RpcError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Who is calling: the operator of the authenticated session.
struct CallContext {
    std::string operatorCode;
};

// Receives the JSON text of an answer in pieces; the HTTP layer streams them to the client.
class JsonSink {
public:
    virtual ~JsonSink() = default;
    virtual void write(std::string_view text) = 0;
    // Optional: how many data rows the answer carries, for the request log.
    virtual void countRows(std::size_t rows) { (void)rows; }
    // Whether the caller asked for the answer in columns (protocol/columns.h): a module may then send its packets
    // as whole frames through writeFrames, between the pieces of its text.
    virtual bool takesFrames() const { return false; }
    virtual void writeFrames(std::string_view frames) {
        (void)frames;
        throw std::logic_error("resposta em colunas para quem não a pediu");
    }
};

// A remote data module: methods called by name with positional params.
class RemoteModule {
public:
    virtual ~RemoteModule() = default;
    virtual std::string_view name() const = 0;  // e.g. "SDX35000.rdmGeracaoRNF"
    virtual bool hasMethod(std::string_view method) const = 0;
    // Checks the params and runs the method, writing the JSON text of the JSON-RPC "result" member:
    // {"value":<packet | array of packets | null>,"out":[...]}.
    // A refused call throws RpcError before anything is written. A failure after the first write
    // cannot be answered any more: the exception propagates and the HTTP layer aborts the response.
    virtual void call(const CallContext& context, std::string_view method, const boost::json::array& params,
                      JsonSink& out) = 0;
};

}  // namespace rnf::server::rpc
