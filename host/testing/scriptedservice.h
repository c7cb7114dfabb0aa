#pragma once
// A scripted remote data module living in the test process: answers calls from a script and records
// every call in order. Installing it makes every TNetConnection connected afterwards talk to it.
//
//   erp::testing::ScriptedService service;
//   service.reply("getFilial", R"({"fields":[...],"rows":[...]})");
//   service.fail("getVdVendaDup", "Falha no servidor.");
//   service.handle("getStatusJob", [](const QString&, std::string_view params) {
//       return erp::testing::ScriptedService::ok("null");
//   });
//   service.install();   // until the service is destroyed
//   ... service.calls()[0].method == "getFilial", .params == R"(["OP01"])"

#include "host/net/netconnection.h"

#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace erp::testing {

class ScriptedService {
public:
    struct Call {
        QString method;
        std::string params;  // the JSON array of positional params, as sent
        QString serverName;
        QString host;
        int port = 0;
    };
    using Handler = std::function<net::Transport::Reply(const QString& method, std::string_view paramsJson)>;

    ScriptedService();
    ~ScriptedService();  // uninstalls itself when installed
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    // Replies built by handlers. Without `out`, the by-reference arguments are handed back as sent.
    static net::Transport::Reply ok(std::string valueJson, std::vector<QString> out = {});
    static net::Transport::Reply error(QString message, int code = -32603);

    // Scripts a method: every call answers the same (the last script given for a method wins).
    void reply(const QString& method, std::string valueJson, std::vector<QString> out = {});
    void fail(const QString& method, QString message, int code = -32603);
    void handle(const QString& method, Handler handler);
    // Answers given once each, in order, before the method's standing script (a sequence of polls).
    void replyOnce(const QString& method, net::Transport::Reply reply);
    // A method without a script fails with "Método X não programado no teste." (code -32601).

    // Opening a connection fails with this text (empty: connects succeed).
    void failConnect(QString message);
    int connectCount() const;
    QString lastHost() const { return lastHost_; }  // the address of the last connect
    int lastPort() const { return lastPort_; }

    const std::vector<Call>& calls() const;
    std::vector<Call> callsOf(const QString& method) const;
    int callCount(const QString& method) const;
    void clearCalls();

    void install();    // setTransportFactory: every connection opened from now on uses this service
    void uninstall();  // back to the HTTP transport

    // Used by the transport.
    net::Transport::Reply answer(const net::Transport::Request& request);
    void opened(const QString& host, int port);

private:
    std::map<QString, Handler> handlers_;
    std::map<QString, std::deque<net::Transport::Reply>> once_;
    std::vector<Call> calls_;
    QString connectError_, lastHost_;
    int lastPort_ = 0;
    int connects_ = 0;
    bool installed_ = false;
};

}  // namespace erp::testing
