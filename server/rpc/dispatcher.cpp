/*
 * Parses a JSON-RPC body into a list of calls, runs them in order against one module and streams
 * the responses to a sink. The constructor does not throw for a malformed request but stores the
 * refusal in the call, so that in a batch a bad element gets its own error while the others run.
 * Each result passes through ResultSink, which adds the envelope and delays the first bytes so
 * that a failure can still replace them. Once bytes have gone out, a failure is rethrown to the
 * caller of run. Request ids are taken from the body's own text, so numbers are echoed exactly as
 * sent.
 */
#include "server/rpc/dispatcher.h"

#include "server/db/database.h"
#include "server/rpc/envelope.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace rnf::server::rpc {

namespace json = boost::json;

// The name is copied before the module is moved away. Adding a second module under the same name
// destroys the first, along with any pointer find gave out for it.
void ModuleTable::add(std::unique_ptr<RemoteModule> module) {
    const std::string name(module->name());
    modules_[name] = std::move(module);
}

RemoteModule* ModuleTable::find(std::string_view name) const {
    const auto found = modules_.find(name);
    return found == modules_.end() ? nullptr : found->second.get();
}

std::vector<std::string> ModuleTable::names() const {
    std::vector<std::string> names;
    for (const auto& entry : modules_)
        names.push_back(entry.first);
    return names;
}

namespace {

const char* const kInvalidRequestText = "Requisição JSON-RPC inválida.";
const char* const kDatabaseUnavailable = "O banco de dados está indisponível no momento. Tente de novo em instantes.";
const char* const kDatabaseBusy = "O banco de dados está ocupado com outra gravação. Tente de novo em instantes.";

// Puts the envelope around the module's result. The first piece of a result (up to kHeld bytes) is held back
// until the module returns: a small answer whose transaction then fails to end is still answered as a failure.
class ResultSink : public JsonSink {
public:
    // A result of 65,535 bytes is still wholly held when the module returns; one more byte
    // releases it, and from then on the call can no longer be answered with an error.
    static constexpr std::size_t kHeld = 64 * 1024;

    ResultSink(JsonSink& out, std::string prefix, CallRecord& record)
        : out_(out), prefix_(std::move(prefix)), record_(record) {}
    void write(std::string_view text) override { hold(text, false); }
    void countRows(std::size_t rows) override { record_.rows += rows; }
    bool takesFrames() const override { return out_.takesFrames(); }
    void writeFrames(std::string_view frames) override { hold(frames, true); }
    // Something of the result has gone out: a failure can no longer be answered.
    bool started() const { return released_; }
    bool written() const { return written_; }
    // May be called again without effect. The flag is set before the first write, so if the outer
    // sink throws halfway, started() already tells runOne not to append an error to a partial
    // answer.
    void release() {
        if (released_)
            return;
        released_ = true;
        out_.write(prefix_);
        for (const auto& [frames, bytes] : held_)
            frames ? out_.writeFrames(bytes) : out_.write(bytes);
        // Swapping with an empty vector gives the memory back at once, which clear() need not do
        // while a long result goes on streaming.
        std::vector<std::pair<bool, std::string>>().swap(held_);
    }

private:
    // Text and frames are held in their order, each kind handed on as it came.
    void hold(std::string_view bytes, bool frames) {
        // Set even for an empty piece; runOne reads it to decide whether the result must be filled
        // in as null.
        written_ = true;
        if (released_)
            return frames ? out_.writeFrames(bytes) : out_.write(bytes);
        // Neighbouring pieces of one kind are merged: texts "a" and "b", frames "F" and text "c"
        // are held as three entries, "ab", "F" and "c".
        if (held_.empty() || held_.back().first != frames)
            held_.emplace_back(frames, std::string());
        held_.back().second += bytes;
        heldBytes_ += bytes.size();
        if (heldBytes_ >= kHeld)
            release();
    }

    JsonSink& out_;
    std::string prefix_;
    CallRecord& record_;
    std::vector<std::pair<bool, std::string>> held_;
    std::size_t heldBytes_ = 0;
    bool written_ = false;
    bool released_ = false;
};

// Stands in for the real output when a call is a notification: the module runs as usual and its
// rows are still counted, but nothing is sent.
class DiscardSink : public JsonSink {
public:
    void write(std::string_view) override {}
};

// Where the text of a JSON document (already known to be valid) has its values: enough to find the
// original text of each request's "id", which a parsed number would round (2^53 and beyond, 1e999).
class JsonText {
public:
    // Keeps only a view, so the body must outlive this object and the ids it returns. For
    // [{"id":1e999},5] the ids are "1e999" and "", one per element, which keeps them aligned with
    // the parsed array.
    explicit JsonText(std::string_view text) : text_(text) {}

    // The text of the "id" member of each request: of the object, or of each element of the array
    // ("" where an element is no object or has no id).
    std::vector<std::string_view> ids() {
        std::vector<std::string_view> found;
        space();
        if (peek() == '{') {
            found.push_back(idOfObject());
        } else if (peek() == '[') {
            ++at_;
            // At the end of the text peek() gives a null character, which differs from ']', so the
            // length test is what stops the loop.
            for (space(); peek() != ']' && at_ < text_.size(); space()) {
                // An element that is no object is still skipped with value(), so that the position
                // moves on to the next comma.
                found.push_back(peek() == '{' ? idOfObject() : (value(), std::string_view()));
                space();
                if (peek() == ',')
                    ++at_;
            }
        }
        return found;
    }

private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Skips one value and returns its text.
    std::string_view value() {
        const std::size_t start = at_;
        if (peek() == '"') {
            // A backslash skips the character after it as well, so the quote in "a\"b" does not
            // end the string.
            for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
                if (text_[at_] == '\\')
                    ++at_;
            }
            ++at_;
        } else if (peek() == '{' || peek() == '[') {
            // One counter serves both kinds of bracket, which is enough because the text is known
            // to be valid. Strings are skipped whole, so the brace inside {"a":"}"} is not
            // counted.
            int depth = 0;
            do {
                if (peek() == '"') {
                    value();
                    continue;
                }
                if (peek() == '{' || peek() == '[')
                    ++depth;
                if (peek() == '}' || peek() == ']')
                    --depth;
                ++at_;
            } while (depth > 0 && at_ < text_.size());
        } else {
            // Numbers, true, false and null have no closing mark and end at a comma, a closing
            // bracket, white space or the end of the text.
            while (at_ < text_.size() && std::string_view(",]} \t\n\r").find(text_[at_]) == std::string_view::npos)
                ++at_;
        }
        return text_.substr(start, at_ - start);
    }
    std::string_view idOfObject() {
        std::string_view id;
        ++at_;
        for (space(); peek() != '}' && at_ < text_.size(); space()) {
            const std::string_view key = value();
            space();
            ++at_;  // ':'
            space();
            const std::string_view member = value();
            json::error_code ec;
            if (key == "\"id\"" || (key.find('\\') != std::string_view::npos && json::parse(key, ec) == "id"))
                id = member;
            space();
            if (peek() == ',')
                ++at_;
        }
        ++at_;
        return id;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// Null means the failure is not one of these two database conditions; runOne then answers with its
// general internal error text.
const char* databaseRefusal(const std::exception& failure) {
    if (dynamic_cast<const db::DbUnavailable*>(&failure))
        return kDatabaseUnavailable;
    if (dynamic_cast<const db::DbBusy*>(&failure))
        return kDatabaseBusy;
    return nullptr;
}

RpcExchange::RpcExchange(std::string_view body, RpcLimits limits) : limits_(limits), document_(body) {
    const json::value& parsed = document_.value();
    // A refusal of the whole body leaves one call and batch_ false, so it is answered as a single
    // object even when the body was an array.
    if (document_.overBudget()) {
        Call call;
        call.refusal = code::kInvalidRequest;
        call.message = "Requisição JSON com valores demais para o seu tamanho.";
        calls_.push_back(std::move(call));
    } else if (!document_.parsed()) {
        Call call;
        call.refusal = code::kParseError;
        call.message = "Requisição com JSON inválido.";
        calls_.push_back(std::move(call));
    } else if (parsed.is_array() && parsed.get_array().size() > limits_.maxBatch) {
        Call call;
        call.refusal = code::kInvalidRequest;
        call.message = "Lote com chamadas demais: no máximo " + std::to_string(limits_.maxBatch) + " por requisição.";
        calls_.push_back(std::move(call));
    } else if (parsed.is_array() && !parsed.get_array().empty()) {
        batch_ = true;
        const auto ids = JsonText(body).ids();
        for (std::size_t i = 0; i < parsed.get_array().size(); ++i) {
            calls_.push_back(check(parsed.get_array()[i], i < ids.size() ? ids[i] : std::string_view()));
        }
    } else if (parsed.is_array()) {
        calls_.push_back(check(json::value(), {}));
    } else {
        const auto ids = JsonText(body).ids();
        calls_.push_back(check(parsed, ids.empty() ? std::string_view() : ids.front()));
    }
    // Stays false when every call is a notification; run then leaves out the closing bracket, as
    // no opening one was written.
    for (const auto& call : calls_)
        answers_ = answers_ || !call.notification;
}

// The call starts out refused, so each early return below is an invalid request; the refusal is
// cleared only once the version and method have passed.
RpcExchange::Call RpcExchange::check(const json::value& element, std::string_view idText) {
    Call call;
    call.refusal = code::kInvalidRequest;
    call.message = kInvalidRequestText;
    if (!element.is_object())
        return call;
    const auto& object = element.get_object();
    const auto* id = object.if_contains("id");
    if (id && !id->is_string() && !id->is_number() && !id->is_null())
        return call;
    // The id is kept as JSON text, quotes included, because it is pasted unchanged into the
    // response. A number uses the client's spelling, so 1.50 returns as 1.50.
    if (id)
        call.id = id->is_number() && !idText.empty() ? std::string(idText) : json::serialize(*id);
    const auto* version = object.if_contains("jsonrpc");
    const auto* method = object.if_contains("method");
    if (!version || !version->is_string() || version->get_string() != "2.0" || !method || !method->is_string()) {
        return call;
    }
    // Only an absent id makes a notification; an explicit null id still gets a response.
    call.notification = id == nullptr;
    call.method = method->get_string();
    const auto* params = object.if_contains("params");
    call.refusal = 0;
    call.message.clear();
    if (!params)
        return call;
    if (params->is_array()) {
        // Points at the parsed array without copying it, so the document must stay in place until
        // run has finished.
        call.params = &params->get_array();
    } else if (params->is_object()) {
        call.refusal = code::kInvalidParams;
        call.message = "Os parâmetros devem ser uma lista posicional.";
    } else {
        call.refusal = code::kInvalidRequest;
        call.message = kInvalidRequestText;
    }
    return call;
}

// Calls already refused keep their own, more exact error. After this run invokes no method of the
// module, but still writes the responses and records.
void RpcExchange::refuseAll(int code, const std::string& message) {
    for (auto& call : calls_) {
        if (call.refusal)
            continue;
        call.refusal = code;
        call.message = message;
    }
}

void RpcExchange::run(RemoteModule& module, const CallContext& context, JsonSink& out) {
    bool first = true;
    for (auto& call : calls_)
        runOne(module, context, call, out, first);
    if (batch_ && answers_)
        out.write("]");
}

void RpcExchange::runOne(RemoteModule& module, const CallContext& context, Call& call, JsonSink& out, bool& first) {
    // A record is added for refused calls and notifications too. The reference is used only until
    // this method returns, before the next record is added.
    CallRecord& record = records_.emplace_back();
    record.method = call.method.empty() ? "-" : call.method;
    if (!call.refusal && !module.hasMethod(call.method)) {
        call.refusal = code::kMethodNotFound;
        call.message = "Método desconhecido: " + call.method + ".";
    }
    // The opening bracket travels with the first response written, not with the first call. For a
    // notification followed by id 1, the response to id 1 carries "[".
    const std::string separator = batch_ ? (first ? "[" : ",") : "";
    DiscardSink discard;
    ResultSink result(call.notification ? static_cast<JsonSink&>(discard) : out,
                      separator + R"({"jsonrpc":"2.0","id":)" + call.id + R"(,"result":)", record);
    // Tested before a call against the rows of the earlier ones, so a call under way is not cut
    // short. With a limit of 1000, calls bringing 600 and 700 rows both run and the third is
    // refused.
    if (!call.refusal && batch_ && rows_ >= limits_.batchRows) {
        call.refusal = code::kInvalidRequest;
        call.message = "O lote já trouxe linhas demais (" + std::to_string(limits_.batchRows) +
                       "): faça as chamadas restantes em outra requisição.";
    }
    int code = call.refusal;
    std::string message = call.message;
    if (!code) {
        try {
            static const json::array kNoParams;
            module.call(context, call.method, call.params ? *call.params : kNoParams, result);
        } catch (const RpcError& e) {
            // The envelope and part of the result are already out, so an error object here would
            // break the JSON; the caller has to deal with the failure.
            if (result.started())
                throw;
            code = e.code();
            message = e.what();
            if (code == code::kInternalError)
                record.detail = message;  // a fault of the server's own, for the log too
        } catch (const std::exception& e) {
            // This handler must follow the one for RpcError, whose text is meant for the client.
            // Here the client gets a general text and the real one goes into the record.
            if (result.started())
                throw;
            code = code::kInternalError;
            const char* retry = databaseRefusal(e);
            message = retry ? retry : "Erro interno do servidor.";
            record.detail = e.what();
        }
    }
    record.code = code;
    if (code)
        record.rows = 0;  // a failed call sends none of the rows it had written
    // Rows of notifications count towards the batch limit too, though none of them are sent.
    rows_ += record.rows;
    if (call.notification)
        return;
    first = false;
    if (code) {
        out.write(separator + errorResponse(call.id, code, message));
        return;
    }
    // Has to come before release(), so that a method that wrote nothing still gives a complete
    // response with a null result.
    if (!result.written())
        result.write("null");
    // A small result leaves only now, after the module has returned without failing; for one
    // already released this does nothing and just the closing brace is left.
    result.release();
    out.write("}");
}

}  // namespace rnf::server::rpc
