/*
 * Plays the remote server inside the test process. Once installed, the transport factory builds
 * transports that only refer back to this service, so opening a connection ends in opened() and a
 * call in answer(). All those connections share one set of scripts and one call log. The service
 * must outlive the transports made from it, since they hold a plain reference.
 */
#include "host/testing/scriptedservice.h"

#include "host/wire/wire.h"

#include <stdexcept>

namespace erp::testing {

namespace {

class InProcessTransport final : public net::Transport {
public:
    explicit InProcessTransport(ScriptedService& service) : service_(service) {}
    void open(const QString& host, int port) override { service_.opened(host, port); }
    // Nothing to release: scripts and recorded calls belong to the service and outlast the
    // connection.
    void close() override {}
    Reply call(const Request& request) override { return service_.answer(request); }

private:
    ScriptedService& service_;
};

}  // namespace

ScriptedService::ScriptedService() = default;

ScriptedService::~ScriptedService() {
    uninstall();
}

net::Transport::Reply ScriptedService::ok(std::string valueJson, std::vector<QString> out) {
    return {net::RemoteResult::success(std::move(valueJson)), std::move(out)};
}

net::Transport::Reply ScriptedService::error(QString message, int code) {
    return {net::RemoteResult::failure(code, std::move(message)), {}};
}

void ScriptedService::reply(const QString& method, std::string valueJson, std::vector<QString> out) {
    // The captured values are copied into a new Reply at each call, so the script can answer any
    // number of times.
    handle(method, [valueJson = std::move(valueJson), out = std::move(out)](const QString&, std::string_view) {
        return ok(valueJson, out);
    });
}

void ScriptedService::fail(const QString& method, QString message, int code) {
    handle(method,
           [message = std::move(message), code](const QString&, std::string_view) { return error(message, code); });
}

void ScriptedService::handle(const QString& method, Handler handler) {
    // Replaces the standing script only; replies queued with replyOnce for the method stay queued.
    handlers_[method] = std::move(handler);
}

void ScriptedService::replyOnce(const QString& method, net::Transport::Reply reply) {
    once_[method].push_back(std::move(reply));
}

void ScriptedService::failConnect(QString message) {
    connectError_ = std::move(message);
}

int ScriptedService::connectCount() const {
    return connects_;
}

const std::vector<ScriptedService::Call>& ScriptedService::calls() const {
    return calls_;
}

std::vector<ScriptedService::Call> ScriptedService::callsOf(const QString& method) const {
    std::vector<Call> found;
    for (const Call& call : calls_)
        if (call.method == method)
            found.push_back(call);
    return found;
}

int ScriptedService::callCount(const QString& method) const {
    return static_cast<int>(callsOf(method).size());
}

void ScriptedService::clearCalls() {
    calls_.clear();
}

void ScriptedService::install() {
    net::setTransportFactory([this] { return std::make_unique<InProcessTransport>(*this); });
    installed_ = true;
}

void ScriptedService::uninstall() {
    // Without this check, destroying a service that was never installed would clear a factory set
    // by another one.
    if (!installed_)
        return;
    net::setTransportFactory({});
    installed_ = false;
}

void ScriptedService::opened(const QString& host, int port) {
    // Throws before anything is stored, so a failed attempt changes neither the count nor the last
    // address.
    if (!connectError_.isEmpty())
        throw std::runtime_error(connectError_.toStdString());
    ++connects_;
    lastHost_ = host;
    lastPort_ = port;
}

net::Transport::Reply ScriptedService::answer(const net::Transport::Request& request) {
    // Logged before a reply is chosen, so unscripted and failing calls are recorded and a handler
    // already finds its own call in the log.
    calls_.push_back({request.method, request.paramsJson, request.serverName, request.host, request.port});
    net::Transport::Reply reply =
        ScriptedService::error(QStringLiteral("Método %1 não programado no teste.").arg(request.method),
                               erp::wire::rpc_code::kMethodNotFound);
    // A used-up queue stays in the map, so it must also be tested for emptiness. With two replies
    // queued, the third call goes on to the standing handler, or to the error above if there is
    // none.
    if (auto queued = once_.find(request.method); queued != once_.end() && !queued->second.empty()) {
        reply = std::move(queued->second.front());
        queued->second.pop_front();
    } else if (auto handler = handlers_.find(request.method); handler != handlers_.end()) {
        reply = handler->second(request.method, request.paramsJson);
    }
    // Only a success without out values gets the arguments back; an error keeps its list empty.
    if (reply.result.ok() && reply.out.empty())
        reply.out = request.refValues;
    return reply;
}

}  // namespace erp::testing
