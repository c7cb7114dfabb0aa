#pragma once
// JSON-RPC 2.0 over a remote data module: single calls, batches and notifications. The module's
// result text is streamed into the envelope as the module writes it.

#include "server/json/bounded.h"
#include "server/rpc/module.h"

#include <boost/json/value.hpp>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rnf::server::rpc {

// The remote data modules this server offers, keyed by name.
class ModuleTable {
public:
    void add(std::unique_ptr<RemoteModule> module);
    RemoteModule* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, std::unique_ptr<RemoteModule>, std::less<>> modules_;
};

// The text for a failure of the database that passes (unavailable, or busy with another write): the operator may
// try again soon. nullptr for any other failure. Every road of a request answers these with it: the session's
// lookup, the method, the end of its transaction.
const char* databaseRefusal(const std::exception& failure);

// What the request log says about one call.
struct CallRecord {
    std::string method;
    int code = 0;  // 0: answered with a result
    std::size_t rows = 0;
    std::string detail;  // the cause of an internal error, for the log only
};

// What one request may ask of a worker.
struct RpcLimits {
    std::size_t maxBatch = 32;          // calls in a batch; a longer batch is refused whole
    std::size_t batchRows = 1'000'000;  // rows a batch's answers may carry; the calls after that are refused
};

// One request body: parsed (within BoundedJson's budget) and checked at construction, run against a module by run().
class RpcExchange {
public:
    explicit RpcExchange(std::string_view body, RpcLimits limits = {});

    // Every call not already refused gets this error instead of being run (run() then only answers).
    void refuseAll(int code, const std::string& message);
    // False when every call is a notification: nothing is written and HTTP answers 204.
    bool answers() const { return answers_; }
    // Runs the calls in order and writes the JSON answer (nothing when !answers()). A module failure
    // after its first write propagates: the answer is then incomplete and must be aborted.
    void run(RemoteModule& module, const CallContext& context, JsonSink& out);
    const std::vector<CallRecord>& calls() const { return records_; }

private:
    struct Call {
        std::string id = "null";  // the id's JSON text as the request wrote it (a number keeps every digit)
        bool notification = false;
        int refusal = 0;      // a code found while checking, before the module sees the call
        std::string message;  // of the refusal
        std::string method;
        const boost::json::array* params = nullptr;  // in document_; none: no params
    };
    static Call check(const boost::json::value& element, std::string_view idText);
    void runOne(RemoteModule& module, const CallContext& context, Call& call, JsonSink& out, bool& first);

    RpcLimits limits_;
    BoundedJson document_;
    std::vector<Call> calls_;
    std::size_t rows_ = 0;  // of the answers so far
    bool batch_ = false;
    bool answers_ = false;
    std::vector<CallRecord> records_;
};

}  // namespace rnf::server::rpc
