/*
 * Serves scripted HTTP answers on a loopback port, working on raw bytes so that tests can send
 * malformed or oddly split replies. Bytes from each socket gather in a buffer until a request is
 * complete; it is then recorded and passed to the script, whose reply goes out at once, after a
 * delay, or in paced pieces. Signals and timers drive all of this on the owner's thread, so
 * nothing is answered unless its event loop runs. The static helpers build replies with head and
 * body.
 */
#include "tests/host/net/rawhttpserver.h"

#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace erp::net::testing {

RawHttpServer::RawHttpServer(Script script) : script_(std::move(script)) {
    // Port 0 lets the system choose a free port, so servers can run side by side.
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("test server: listen failed");
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            // Makes the socket go away with the server, which closes connections still open.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                pending_.erase(socket);
                socket->deleteLater();
            });
        }
    });
}

void RawHttpServer::readFrom(QTcpSocket* socket) {
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    // One read may bring part of a request or several at once. An incomplete one stays in the
    // buffer for the next read.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        RawRequest request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        const qsizetype length =
            request.headers.count("content-length") ? request.headers["content-length"].toLongLong() : 0;
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        // Recorded before the script runs, so requests left unanswered are counted too.
        requests_.push_back(request);
        const std::optional<QByteArray> reply = script_(request);
        if (!reply)
            continue;
        // Pacing takes precedence: with it set, the delay is not used.
        if (paceBytes_ > 0) {  // the head at once, then the body piece by piece
            const qsizetype head = reply->indexOf("\r\n\r\n") + 4;
            socket->write(reply->left(head));
            // With the socket as context, the timer is dropped if the socket is destroyed first.
            QTimer::singleShot(paceMs_, socket, [this, socket, body = reply->mid(head)] { writePaced(socket, body); });
            continue;
        }
        if (delayMs_ == 0) {
            socket->write(*reply);
            continue;
        }
        QTimer::singleShot(delayMs_, socket, [socket, bytes = *reply] { socket->write(bytes); });
    }
}

void RawHttpServer::writePaced(QTcpSocket* socket, QByteArray bytes) {
    socket->write(bytes.left(paceBytes_));
    bytes.remove(0, paceBytes_);
    if (!bytes.isEmpty())
        QTimer::singleShot(paceMs_, socket, [this, socket, rest = std::move(bytes)] { writePaced(socket, rest); });
}

QByteArray RawHttpServer::answer(int status, const QByteArray& body, const QByteArray& extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

QByteArray RawHttpServer::gzipChunked(const QByteArray& body) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can complete
    // the stream.
    QByteArray packed(static_cast<qsizetype>(deflateBound(&stream, body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);

    QByteArray raw =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    // 6400 packed bytes give 64 chunks of 100; 100 bytes give 15 chunks, the last of 2.
    const qsizetype pieceSize = std::max<qsizetype>(7, packed.size() / 64);  // many small chunks, not too many
    for (qsizetype at = 0; at < packed.size(); at += pieceSize) {
        const QByteArray piece = packed.mid(at, pieceSize);
        raw += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return raw + "0\r\n\r\n";
}

QByteArray RawHttpServer::rpcResult(int id, const QByteArray& valueJson, const QByteArray& outJson) {
    // Both texts are inserted unchecked, so a test can build a faulty answer, such as numbers in
    // "out".
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"result":{"value":)" + valueJson + R"(,"out":)" +
           outJson + "}}";
}

}  // namespace erp::net::testing
