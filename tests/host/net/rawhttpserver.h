#pragma once
// A tiny HTTP server on 127.0.0.1 for connection tests: each request is handed to a script that
// returns the raw bytes to answer (status line, headers, body) or nothing to leave the client waiting.

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace erp::net::testing {

struct RawRequest {
    QByteArray method, path;
    std::map<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
};

class RawHttpServer : public QObject {
public:
    using Script = std::function<std::optional<QByteArray>(const RawRequest&)>;

    explicit RawHttpServer(Script script);
    int port() const { return static_cast<int>(server_.serverPort()); }
    const std::vector<RawRequest>& requests() const { return requests_; }
    int connections() const { return connections_; }
    void stop() { server_.close(); }
    void setDelay(int ms) { delayMs_ = ms; }  // answers are written this much later
    // Answers are written head first, then the body `bytes` at a time, one piece every `intervalMs`
    // (a slow but living server).
    void setPacing(int bytes, int intervalMs) {
        paceBytes_ = bytes;
        paceMs_ = intervalMs;
    }

    // Raw answers.
    static QByteArray answer(int status, const QByteArray& body, const QByteArray& extraHeaders = {});
    static QByteArray gzipChunked(const QByteArray& body);  // gzip-encoded, sent in chunks
    static QByteArray rpcResult(int id, const QByteArray& valueJson, const QByteArray& outJson = "[]");

private:
    void readFrom(QTcpSocket* socket);

    QTcpServer server_;
    Script script_;
    std::map<QTcpSocket*, QByteArray> pending_;
    std::vector<RawRequest> requests_;
    int connections_ = 0;
    int delayMs_ = 0;
    int paceBytes_ = 0, paceMs_ = 0;
    void writePaced(QTcpSocket* socket, QByteArray bytes);
};

}  // namespace erp::net::testing
