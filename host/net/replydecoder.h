#pragma once
// The JSON-RPC reply: its envelope read for the call's answer, whole or as its bytes arrive (the result's
// packets going through a packet stream, or through the stream of the answer in columns).

#include "host/net/netconnection.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace erp::net::detail {

// Decodes a JSON-RPC reply on a thread of its own as its bytes arrive: the result's value, an array of
// packets, goes through a packet stream, the rest of the envelope is kept (the value's place holding null).
class ReplyDecoder {
public:
    explicit ReplyDecoder(std::size_t packets);
    ~ReplyDecoder();  // stops and joins the thread
    ReplyDecoder(const ReplyDecoder&) = delete;
    ReplyDecoder& operator=(const ReplyDecoder&) = delete;

    // Before the first bytes: the answer's Content-Type; the answer in columns is read as such, anything else as JSON.
    void setContentType(const QString& contentType);
    void push(const QByteArray& bytes);          // the next bytes of the body
    void close(std::function<void()> whenDone);  // no more bytes; `whenDone` runs on the decoder's thread at the end
    void stop();                                 // abandon the body (a cancelled or failed exchange); joins the thread
    std::uint64_t rows() const;

    // After close() and its whenDone: the body of an answer that is no JSON-RPC reply (an HTTP error).
    std::string takeBody();
    // After close() and its whenDone: the reply, its packets attached.
    Transport::Reply reply(std::int64_t id, const QString& server);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads a JSON-RPC reply envelope for request `id`; the body is kept in the result undecoded.
Transport::Reply readRpcReply(std::string body, std::int64_t id, const QString& server);

// The `message` of a JSON error object {"error":{"message":...}} or {"message":...}; empty when none.
QString errorMessageOf(std::string_view body);

}  // namespace erp::net::detail
