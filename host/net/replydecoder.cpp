/*
 * Turns the body of an HTTP answer into a Transport::Reply, decoding its packets on a worker
 * thread while bytes still arrive. push queues the bytes, the worker feeds them to State, and
 * close lets it drain the queue and call back; reply or takeBody then joins the thread and reads
 * what it left. In the JSON form the value is cut out and null put in its place, so that
 * readRpcReply can check the small remaining text; in the columns form ColumnsStream takes all
 * bytes. The content type must be set before the first push, and close or stop must come before
 * reply or takeBody, or the join waits forever.
 */
#include "host/net/replydecoder.h"

#include "host/data/columnsdecoder.h"
#include "host/data/jsonscanner.h"
#include "host/wire/wire.h"
#include "protocol/columns.h"

#include <simdjson.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace erp::net::detail {

namespace rpc_code = erp::wire::rpc_code;
using erp::data::json::findMembers;
using erp::data::json::Member;
using erp::data::json::npos;
using erp::data::json::skipBlanks;

namespace {

// Decodes a small JSON fragment (an error object, the "out" array) with a padded copy.
simdjson::dom::element parseSmall(simdjson::dom::parser& parser, std::string_view json) {
    return parser.parse(json.data(), json.size(), true).value();  // throws simdjson_error
}

}  // namespace

QString errorMessageOf(std::string_view body) {
    try {
        simdjson::dom::parser parser;
        simdjson::dom::element root = parseSmall(parser, body);
        // Accepts several shapes: an error member that is a text or an object with a message, or
        // the same two forms standing as the whole body. Any other shape, like text that is no
        // JSON, gives an empty string.
        simdjson::dom::element error = root;
        if (root.is_object() && root["error"].error() == simdjson::SUCCESS)
            error = root["error"].value();
        if (error.is_string())
            return QString::fromUtf8(std::string(error.get_string().value()));
        std::string_view message;
        if (error.is_object() && error["message"].get(message) == simdjson::SUCCESS)
            return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    } catch (const simdjson::simdjson_error&) {
    }
    return {};
}

Transport::Reply readRpcReply(std::string body, std::int64_t id, const QString& server) {
    const auto invalid = [&](const char* what) {
        return Transport::Reply{
            RemoteResult::failure(
                rpc_code::kInternalError,
                QStringLiteral("Resposta inválida do servidor %1: %2.").arg(server, QString::fromUtf8(what))),
            {}};
    };
    // A view into body, so body must stay in place until the last return moves it.
    const std::string_view json(body);
    Member id_{"id"}, error{"error"}, result{"result"};
    const std::size_t end = findMembers(json, 0, {&id_, &error, &result});
    // The object must be the whole text; only blanks may follow it.
    if (end == npos || skipBlanks(json, end) != json.size())
        return invalid("o texto não é um objeto JSON-RPC");
    // An error about an unreadable request may carry a null id.
    if ((!id_.found() || id_.text(json) != std::to_string(id)) && !error.found())
        return invalid("a resposta não é desta chamada");
    // Checked before the result, so an error member decides the outcome even when a result stands
    // beside it.
    if (error.found()) {
        try {
            simdjson::dom::parser parser;
            simdjson::dom::element object = parseSmall(parser, error.text(json));
            const std::int64_t code = object["code"].get_int64().value();
            const std::string_view message = object["message"].get_string().value();
            // Code 0 would read as no error, so it becomes the internal error code.
            return {RemoteResult::failure(code == 0 ? rpc_code::kInternalError : static_cast<int>(code),
                                          QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()))),
                    {}};
        } catch (const simdjson::simdjson_error&) {
            return invalid("objeto de erro malformado");
        }
    }
    if (!result.found())
        return invalid("falta o resultado");

    Member value{"value"}, outs{"out"};
    // A null result is accepted and ends as a null value with nothing in out; other non-objects
    // are refused.
    if (json[result.begin] == '{')
        findMembers(json, result.begin, {&value, &outs});
    else if (result.text(json) != "null")
        return invalid("o resultado não é um objeto");

    std::vector<QString> out;
    if (outs.found() && outs.text(json) != "null") {
        try {
            simdjson::dom::parser parser;
            for (simdjson::dom::element item : parseSmall(parser, outs.text(json)).get_array()) {
                const std::string_view text = item.get_string().value();
                out.push_back(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
            }
        } catch (const simdjson::simdjson_error&) {
            return invalid("\"out\" deve ser uma lista de textos");
        }
    }
    if (!value.found())
        return {RemoteResult::success("null"), std::move(out)};
    // The value's span is made of numbers, not pointers, so it stays right after the body has
    // moved, and the value is never copied.
    return {RemoteResult::success(std::move(body), value.begin, value.end - value.begin), std::move(out)};
}

// ---- decoding the reply as it arrives ------------------------------------------------------------

struct ReplyDecoder::State {
    explicit State(std::size_t count) : packets(count), stream(true, count) {}

    std::size_t packets;
    erp::data::PacketStream stream;
    std::unique_ptr<erp::data::ColumnsStream> columns;  // the answer in columns, when it came so
    erp::data::json::MemberPath path;  // over the envelope, to the result's value
    // In the JSON form this goes from Envelope to Value to After, or from Value to Failed. In the
    // columns form it stays at Envelope unless decoding fails.
    enum class Part { Envelope, Value, After, Failed } part = Part::Envelope;
    std::string envelope;  // the body without the value
    std::string error;

    // Guards the queue, the two flags and whenDone. The decoding members above are not covered:
    // the worker changes them, and reply and takeBody read them after joining it.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QByteArray> queue;
    bool closed = false, stopped = false;
    std::function<void()> whenDone;
    std::thread thread;

    // Runs one step of the decode; a malformed answer, or one too large for the memory, fails it for good.
    template <typename Step>
    void decodeStep(Step&& step) {
        // An exception leaving the thread's function would end the process, so these two kinds are
        // kept as a text for reply() to use.
        try {
            step();
        } catch (const erp::data::DataError& failure) {
            error = failure.what();
            part = Part::Failed;
        } catch (const std::bad_alloc&) {
            error = "Memória insuficiente para carregar a resposta do servidor.";
            part = Part::Failed;
        }
    }

    // Takes one byte of the envelope; true when it opens the list that is the result's value.
    bool valueBegins(char c) {
        // The path has to see each envelope byte, so step comes first in the condition. In
        // {"id":1,"result":{"value":[ the last bracket matches; a value that is null or an object
        // never does and stays in the envelope.
        return path.step(c) == 2 && c == '[' && path.key(1) == "result" && path.key(2) == "value";
    }

    void feed(std::string_view bytes) {
        if (columns) {
            if (part != Part::Failed)
                decodeStep([&] { columns->feed(bytes); });
            return;
        }
        while (!bytes.empty()) {
            switch (part) {
                case Part::Envelope: {
                    std::size_t at = 0;
                    for (; at < bytes.size(); ++at) {
                        const char c = bytes[at];
                        if (valueBegins(c)) {
                            // With the list replaced, {"id":1,"result":{"value":[...]}} is kept as
                            // {"id":1,"result":{"value":null}}, which is still a whole JSON
                            // object.
                            envelope += "null";
                            part = Part::Value;
                            break;  // the stream takes the value from its bracket on
                        }
                        envelope.push_back(c);
                    }
                    // After a match, at is still on the bracket, so the stream receives it as its
                    // first byte.
                    bytes.remove_prefix(at);
                    break;
                }
                case Part::Value:
                    decodeStep([&] {
                        // The stream reports how many bytes it used; those after the list's end
                        // are left for the After part. When it throws, nothing is removed, but
                        // part is then Failed and the loop returns instead of repeating.
                        bytes.remove_prefix(stream.feed(bytes));
                        if (stream.complete())
                            part = Part::After;
                    });
                    break;
                case Part::After:  // the rest of the envelope, read whole at the end
                    envelope.append(bytes);
                    return;
                case Part::Failed:
                    return;
            }
        }
    }

    void run() {
        for (;;) {
            QByteArray bytes;
            {
                std::unique_lock lock(mutex);
                // Stopping wins over bytes still queued and abandons them, while closing ends the
                // loop only once the queue is empty.
                wake.wait(lock, [this] { return stopped || closed || !queue.empty(); });
                if (stopped)
                    return;
                if (queue.empty())
                    break;  // closed and drained
                bytes = std::move(queue.front());
                queue.pop_front();
            }
            // Decoded outside the lock, so push never waits for a decoding step.
            feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
        // Taken under the lock but called without it. The callback runs on the worker thread, so
        // it must not call stop, reply or takeBody, which would make the thread join itself.
        std::function<void()> done;
        {
            std::lock_guard lock(mutex);
            done = std::move(whenDone);
        }
        if (done)
            done();
    }
};

ReplyDecoder::ReplyDecoder(std::size_t packets) : state_(std::make_unique<State>(packets)) {
    // Started in the constructor's body, once State is complete. The thread holds a plain pointer
    // to it, so State may go only after a join.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

ReplyDecoder::~ReplyDecoder() {
    // Destroying a std::thread that is still joinable ends the process, so the worker is always
    // joined here.
    stop();
}

void ReplyDecoder::setContentType(const QString& contentType) {
    // Parameters after the semicolon are dropped before comparing. A type that does not match
    // leaves columns null, which selects the JSON form.
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    const auto media = rnf::protocol::columns::kMediaType;
    // Written without the lock, which is why it must happen before bytes are queued: the worker
    // looks at columns for each chunk.
    if (type.compare(QLatin1String(media.data(), qsizetype(media.size())), Qt::CaseInsensitive) == 0)
        state_->columns = std::make_unique<erp::data::ColumnsStream>();
}

void ReplyDecoder::push(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(bytes);
    }
    state_->wake.notify_one();
}

void ReplyDecoder::close(std::function<void()> whenDone) {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        // Set under the same lock as closed, so a worker that sees the end also finds the
        // callback. Bytes pushed later may find the worker already gone.
        state_->whenDone = std::move(whenDone);
    }
    state_->wake.notify_one();
}

void ReplyDecoder::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->queue.clear();
        state_->whenDone = nullptr;
    }
    state_->wake.notify_one();
    // Once joined the thread is no longer joinable, so stopping twice, or after reply, does no
    // harm.
    if (state_->thread.joinable())
        state_->thread.join();  // what it was given to call back must outlive it
}

std::uint64_t ReplyDecoder::rows() const {
    return state_->columns ? state_->columns->rows() : state_->stream.rows();
}

std::string ReplyDecoder::takeBody() {
    if (state_->thread.joinable())
        state_->thread.join();
    // In the JSON form this empties the envelope, so a later reply() would have nothing to read. A
    // list already being decoded appears in the text as null.
    return state_->columns ? state_->columns->text() : std::move(state_->envelope);
}

Transport::Reply ReplyDecoder::reply(std::int64_t id, const QString& server) {
    if (state_->thread.joinable())
        state_->thread.join();
    State& d = *state_;
    if (d.columns) {
        // The reply's text says null where the packets stood; they came as frames beside it.
        std::vector<erp::data::Packet> packets;
        if (d.part != State::Part::Failed) {
            try {
                // Frames that turn out bad only at the end are recorded like a failure during
                // feeding, so both take the same way below.
                packets = d.columns->finish();
            } catch (const erp::data::DataError& failure) {
                d.error = failure.what();
                d.part = State::Part::Failed;
            }
        }
        Transport::Reply reply = readRpcReply(d.columns->text(), id, server);
        if (d.part == State::Part::Failed) {
            // A body cut short or malformed: what was wrong with it says more than its unfinished text.
            if (!reply.result.ok())
                return {RemoteResult::failure(rpc_code::kInternalError, QString::fromStdString(d.error)), {}};
            // The envelope is a valid success, so the result stays ok and the error comes out of
            // takePackets.
            reply.result.setPacketError(d.error);
        } else if (reply.result.ok() && !packets.empty()) {
            // Without packets the result is not marked as streamed, so isNull still answers true
            // for a method that returned null.
            reply.result.setPackets(std::move(packets));
        }
        return reply;
    }
    // False when no list was met, as for an error or a null value. The envelope is then the whole
    // body, and the result read from it stands as it is.
    const bool hadValue = d.part != State::Part::Envelope;
    // Moves the envelope out, so in this form reply can be used once.
    Transport::Reply reply = readRpcReply(std::move(d.envelope), id, server);
    if (!reply.result.ok() || !hadValue)
        return reply;
    if (d.part == State::Part::Failed) {
        reply.result.setPacketError(d.error);
        return reply;
    }
    try {
        reply.result.setPackets(d.stream.finish());
    } catch (const erp::data::DataError& failure) {
        // Kept in the result instead of thrown, so whoever takes the packets gets the error.
        reply.result.setPacketError(failure.what());
    }
    return reply;
}

}  // namespace erp::net::detail
