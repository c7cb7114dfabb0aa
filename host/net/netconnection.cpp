/*
 * Makes remote calls through a replaceable transport and carries their results back. A call first
 * checks that no other one runs and that the connection is open, then encodes its arguments,
 * blocks in the transport and finally writes back the by-reference values. Its failures go through
 * one helper that throws or returns, as ThrowException says. The transport is chosen and opened in
 * setConnected, which must therefore come before the first call. The count of running calls is
 * shared by all connections here, so a call on one of them makes the others refuse theirs.
 */
#include "host/net/netconnection.h"

#include "host/net/callblocker.h"
#include "host/net/httptransport.h"
#include "host/wire/wire.h"

#include <QMetaType>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace erp::net {

namespace {

TransportFactory& factory() {
    // Built on first use, so a factory can be installed even during the static initialisation of
    // another source file.
    static TransportFactory installed;
    return installed;
}

// A plain int without a lock: calls are expected to come from one thread, where a nested event
// loop can still bring a second one in.
int runningCalls = 0;

// Marks a call as running for its lifetime, on every path.
class RunningCall {
public:
    RunningCall() { ++runningCalls; }
    ~RunningCall() { --runningCalls; }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;
};

QString serverLabel(const TNetConnection& connection) {
    return QStringLiteral("%1:%2").arg(connection.Host).arg(connection.Port);
}

// When it throws, only the text survives; the code is lost to the caller.
RemoteResult failed(const TNetConnection& connection, int code, const QString& message) {
    if (connection.ThrowException)
        throw std::runtime_error(message.toStdString());
    return RemoteResult::failure(code, message);
}

}  // namespace

CallArg CallArg::byRef(QString& variable) {
    CallArg arg(variable);
    // Keeps the address of the caller's variable, which must stay alive until the call has
    // returned.
    arg.ref = &variable;
    return arg;
}

RemoteResult RemoteResult::success(std::string body, std::size_t valueOffset, std::size_t valueLength) {
    // The second test subtracts instead of adding offset and length, so a huge length cannot
    // overflow past it; the first test keeps that subtraction from wrapping.
    if (valueOffset > body.size() || valueLength > body.size() - valueOffset)
        throw std::out_of_range("RemoteResult: value outside the body");
    RemoteResult result;
    result.ok_ = true;
    // Only the shortfall is filled: in a body of 100 bytes with a value ending at 90, 10 bytes
    // follow it and 54 blanks are added. A value followed by 64 or more bytes leaves the body
    // untouched, which spares a large text a reallocation.
    const std::size_t end = valueOffset + valueLength;
    if (body.size() - end < kValuePadding)
        body.append(kValuePadding - (body.size() - end), ' ');
    result.body_ = std::move(body);
    // Kept as an offset rather than a view, because moving the result may move the characters of a
    // short body.
    result.offset_ = valueOffset;
    result.length_ = valueLength;
    return result;
}

RemoteResult RemoteResult::success(std::string valueJson) {
    // Read before the move below, which may leave the string empty.
    const std::size_t length = valueJson.size();
    return success(std::move(valueJson), 0, length);
}

RemoteResult RemoteResult::failure(int code, QString message) {
    RemoteResult result;
    // Code 0 is what a successful result reports, so a failure never carries it.
    result.code_ = code == 0 ? -1 : code;
    result.message_ = std::move(message);
    return result;
}

RemoteResult RemoteResult::cancelled() {
    return failure(kCancelled, QStringLiteral("Chamada cancelada pelo operador."));
}

bool RemoteResult::ok() const {
    return ok_;
}
bool RemoteResult::wasCancelled() const {
    return !ok_ && code_ == kCancelled;
}

std::vector<erp::data::Packet> RemoteResult::takePackets(std::size_t expected) {
    if (!streamed_)
        return erp::data::decodePaddedPacketArray(valueJson(), expected);
    if (!packetError_.empty())
        throw erp::data::DataError(packetError_);
    if (packets_.size() != expected)
        throw erp::data::DataError("A resposta trouxe " + std::to_string(packets_.size()) +
                                   " pacotes de dados; esperados " + std::to_string(expected) + ".");
    // Moves the packets out, so they can be taken once. Without streaming, the text stays and each
    // call decodes it again.
    return std::move(packets_);
}

void RemoteResult::setPackets(std::vector<erp::data::Packet> packets) {
    streamed_ = true;
    packets_ = std::move(packets);
}

void RemoteResult::setPacketError(std::string message) {
    streamed_ = true;
    packetError_ = std::move(message);
}
bool RemoteResult::isNull() const {
    // A streamed value must be excluded, since its text in the body reads null where the packets
    // stood.
    return ok_ && !streamed_ && valueJson() == "null";
}
int RemoteResult::errorCode() const {
    return code_;
}
const QString& RemoteResult::errorMessage() const {
    return message_;
}

std::string_view RemoteResult::valueJson() const {
    if (!ok_ || length_ == 0)
        return "null";
    return std::string_view(body_).substr(offset_, length_);
}

// Affects later connects only; an open connection keeps its transport. An empty function brings
// back the HTTP default.
void setTransportFactory(TransportFactory factory_) {
    factory() = std::move(factory_);
}

void appendJsonString(std::string& out, std::string_view utf8) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[byte >> 4]);
                    out.push_back(hex[byte & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

std::string encodeParams(const std::vector<CallArg>& args) {
    std::string json = "[";
    for (const CallArg& arg : args) {
        // More than the opening bracket means an argument has already been written.
        if (json.size() > 1)
            json.push_back(',');
        const QVariant& value = arg.value;
        switch (value.typeId()) {
            case QMetaType::QString:
                appendJsonString(json, value.toString().toStdString());
                break;
            case QMetaType::QDate: {
                const QDate date = value.toDate();
                if (date.isValid())
                    appendJsonString(json, date.toString(Qt::ISODate).toStdString());
                else
                    json += "null";
                break;
            }
            case QMetaType::QDateTime: {
                const QDateTime stamp = value.toDateTime();
                // The fixed format leaves out milliseconds and time zone.
                if (stamp.isValid())
                    appendJsonString(json, stamp.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString());
                else
                    json += "null";
                break;
            }
            case QMetaType::Double: {
                const double number = value.toDouble();
                if (!std::isfinite(number))
                    throw std::invalid_argument("Argumento numérico inválido (infinito ou indefinido).");
                // Seventeen significant digits are enough to read back the same double; 0.1 goes
                // out as 0.10000000000000001. The decimal separator is a point whatever the
                // locale.
                json += QByteArray::number(number, 'g', 17).toStdString();
                break;
            }
            case QMetaType::Int:
            case QMetaType::LongLong:
                json += std::to_string(value.toLongLong());
                break;
            case QMetaType::Bool:
                json += value.toBool() ? "true" : "false";
                break;
            default:
                throw std::invalid_argument("Tipo de argumento não suportado numa chamada remota.");
        }
    }
    json.push_back(']');
    return json;
}

TNetConnection::TNetConnection(QObject* parent) : QObject(parent) {}

TNetConnection::~TNetConnection() {
    if (transport_)
        transport_->close();
}

void TNetConnection::setConnected(bool connected) {
    if (connected == connected_)
        return;
    if (!connected) {
        // Disconnecting from an event handled during the call would destroy the transport while
        // its call is still on the stack.
        if (inCall_)
            throw std::runtime_error("A conexão com o servidor está ocupada com uma chamada em andamento.");
        // The connection counts as closed before close() runs, so an exception from it cannot
        // leave a half-closed state behind.
        connected_ = false;
        auto transport = std::move(transport_);
        transport->close();
        return;
    }
    if (BeforeConnect)
        BeforeConnect(*this);
    // Held locally until open succeeds: when it throws, the transport is destroyed and the
    // connection stays closed, ready for another try.
    std::unique_ptr<Transport> transport = factory() ? factory()() : makeHttpTransport({});
    transport->open(Host, Port);  // throws with the operator's text
    transport_ = std::move(transport);
    connected_ = true;
}

bool TNetConnection::Connected() const {
    return connected_;
}

bool TNetConnection::busy() const {
    return anyCallRunning();
}

bool TNetConnection::anyCallRunning() {
    return runningCalls > 0;
}

RemoteResult TNetConnection::call(const QString& method, std::vector<CallArg> args, CallOptions options) {
    if (anyCallRunning())
        return failed(*this, -1,
                      QStringLiteral("Outra chamada ao servidor ainda está em andamento; a chamada %1 não foi feita.")
                          .arg(method));
    if (!connected_)
        return failed(*this, -1,
                      QStringLiteral("A conexão com o servidor %1 não está aberta; a chamada %2 não foi feita.")
                          .arg(serverLabel(*this), method));

    Transport::Request request;
    request.host = Host;
    request.port = Port;
    request.serverName = options.serverName.isEmpty() ? ServerName : options.serverName;
    request.method = method;
    request.timeoutMs = TimeoutMs;
    // Taken before the arguments are encoded, so a call that fails to encode still uses up its
    // number.
    request.id = nextId_++;
    request.packets = options.packets;
    request.cancellable = options.cancellable;
    try {
        request.paramsJson = encodeParams(args);
    } catch (const std::invalid_argument& error) {
        return failed(*this, erp::wire::rpc_code::kInvalidParams, QString::fromUtf8(error.what()));
    }
    for (const CallArg& arg : args)
        if (arg.ref)
            request.refValues.push_back(*arg.ref);

    Transport::Reply reply{RemoteResult::failure(-1, {}), {}};
    {
        // These guards unwind in reverse order at the end of the block, the running count last. By
        // the time a failure is thrown or variables are written back, no call counts as running.
        RunningCall running;
        detail::CallBlocker blocker(options.cancellable);
        detail::ObservedCall observed(options.cancellable);
        inCall_ = true;
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{inCall_};
        reply = transport_->call(request);
    }
    // Returns before the write-back, so a failed call leaves the by-reference variables as they
    // were.
    if (!reply.result.ok())
        return failed(*this, reply.result.errorCode(), reply.result.errorMessage());

    // The server hands back the by-reference arguments in order; one it leaves out keeps its value.
    std::size_t next = 0;
    for (const CallArg& arg : args) {
        if (!arg.ref)
            continue;
        if (next < reply.out.size())
            *arg.ref = reply.out[next];
        // Advances for each by-reference argument: with two of them and one value in out, the
        // first is replaced and the second kept.
        ++next;
    }
    // The explicit move is needed because a member of a local is not moved on return by itself,
    // and the body may be large.
    return std::move(reply.result);
}

}  // namespace erp::net
