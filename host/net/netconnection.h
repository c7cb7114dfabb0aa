#pragma once
// TNetConnection: the client's connection to an application server's remote data module,
// called late-bound by method name with positional arguments.

#include "host/data/packet.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace erp::net {

// One positional argument. A by-reference argument is sent with the variable's value and the variable
// is replaced by what the server hands back in "out" (in the order of the by-reference arguments).
// Values: QString (text), QDate (sent as "YYYY-MM-DD"), QDateTime, double, qint64/int, bool.
struct CallArg {
    CallArg(const QString& text) : value(text) {}
    CallArg(const char* text) : value(QString::fromUtf8(text)) {}
    CallArg(const QDate& date) : value(date) {}
    CallArg(const QDateTime& dateTime) : value(dateTime) {}
    CallArg(double number) : value(number) {}
    CallArg(int number) : value(number) {}
    CallArg(qint64 number) : value(number) {}
    CallArg(bool flag) : value(flag) {}
    static CallArg byRef(QString& variable);

    QVariant value;
    QString* ref = nullptr;
};

// The raw result of a call: either the value the server returned (its JSON text, undecoded) or the
// failure, with a Portuguese text for the operator. With ThrowException false a failed call never throws.
// The value keeps pointing into the response body, and at least kValuePadding readable bytes (blanks
// or the rest of the body) follow it, so a packet decoder that reads past its input can run in place.
class RemoteResult {
public:
    static constexpr std::size_t kValuePadding = 64;
    static constexpr int kCancelled = -2;  // errorCode() of a call the operator cancelled

    static RemoteResult success(std::string body, std::size_t valueOffset, std::size_t valueLength);
    static RemoteResult success(std::string valueJson);  // the whole text is the value
    static RemoteResult failure(int code, QString message);
    static RemoteResult cancelled();

    bool ok() const;
    bool wasCancelled() const;
    int errorCode() const;  // JSON-RPC code; 0 when ok; -1 for a transport failure
    const QString& errorMessage() const;
    std::string_view valueJson() const;  // "null" when the method returned no value
    // The call succeeded and the method returned null (nothing was decoded while the answer arrived).
    bool isNull() const;

    // The value as an array of `expected` packets: those decoded while the answer arrived, or else
    // decoded now from valueJson(). Throws erp::data::DataError for a value that is no such array.
    std::vector<erp::data::Packet> takePackets(std::size_t expected);
    // Set by a transport that decoded the value as it arrived (the value text is then not kept).
    void setPackets(std::vector<erp::data::Packet> packets);
    void setPacketError(std::string message);

private:
    bool streamed_ = false;
    std::vector<erp::data::Packet> packets_;
    std::string packetError_;
    bool ok_ = false;
    int code_ = 0;
    QString message_;
    std::string body_;
    std::size_t offset_ = 0, length_ = 0;
};

// What a call needs from below: HTTP for the real client, an in-process script for tests.
class Transport {
public:
    struct Request {
        QString host;
        int port = 0;
        QString serverName;  // the remote data module, e.g. "SDX35000.rdmGeracaoRNF"
        QString method;
        std::string paramsJson;          // the JSON array of positional params
        std::vector<QString> refValues;  // the values sent for the by-reference arguments, in order
        int timeoutMs = 0;               // 0: the transport's default
        std::int64_t id = 0;             // the JSON-RPC request id
        std::size_t packets = 0;         // > 0: decode the value as that many packets while it arrives
        bool cancellable = false;        // the operator may end the call early (cancelRunningCall)
    };
    struct Reply {
        RemoteResult result;
        std::vector<QString> out;  // values handed back for the by-reference arguments
    };
    virtual ~Transport() = default;
    virtual void open(const QString& host, int port) = 0;  // throws std::runtime_error with a clear text
    virtual void close() = 0;
    virtual Reply call(const Request& request) = 0;  // never throws for a server or transport failure
};

// Process-wide choice of transport for new connections (the client installs HTTP at start-up,
// tests install a scripted one).
using TransportFactory = std::function<std::unique_ptr<Transport>()>;
void setTransportFactory(TransportFactory factory);

// How one call is made: its value decoded as packets while it arrives, off the user-interface
// thread (the transports that can do so), and whether the operator may cancel it.
struct CallOptions {
    std::size_t packets = 0;
    bool cancellable = false;
    QString serverName;  // another remote data module of the same server; empty: the connection's ServerName
};

// What a running call has done so far, for the operator.
struct CallProgress {
    std::int64_t bytesReceived = 0;  // of the answer, as decoded from the wire (after gzip)
    std::uint64_t rowsLoaded = 0;    // rows of the packets decoded so far
    bool receiving = true;           // false once the answer is in and its last rows are decoded
};

// Told about every remote call of the process (the client's busy layer shows it).
class CallObserver {
public:
    virtual ~CallObserver() = default;
    virtual void callStarted(bool cancellable) = 0;
    virtual void callProgress(const CallProgress& progress) = 0;
    virtual void callEnded() = 0;
};
void setCallObserver(CallObserver* observer);  // null: none
// Ends the running call early when it may be cancelled: the request is abandoned and its connection
// closed (so the server stops its work), and the call fails as cancelled. False when no such call runs.
bool cancelRunningCall();
// The control that cancels: input to it (and Esc anywhere) still arrives while a cancellable call
// blocks the application's input.
void setCallCancelControl(QObject* control);

class TNetConnection : public QObject {
    Q_OBJECT
public:
    explicit TNetConnection(QObject* parent = nullptr);
    ~TNetConnection() override;

    QString ServerName;
    QString Host;
    int Port = 0;
    bool ThrowException = false;  // when true, a failed call throws std::runtime_error instead
    int TimeoutMs = 0;            // 0: the configured default

    // Runs before every connect; the usual handler sets Host and Port.
    std::function<void(TNetConnection& sender)> BeforeConnect;

    void setConnected(bool connected);  // connect runs BeforeConnect first; a failed connect throws
    bool Connected() const;

    // Synchronous for the caller, one at a time (a call while another runs fails with a clear message).
    RemoteResult call(const QString& method, std::vector<CallArg> args, CallOptions options = {});
    // True while any remote call of this process runs (timer polls skip their tick then).
    bool busy() const;
    static bool anyCallRunning();

private:
    std::unique_ptr<Transport> transport_;
    bool connected_ = false;
    bool inCall_ = false;
    std::int64_t nextId_ = 1;
};

// Encodes positional arguments as the JSON array sent in "params" (dates as "YYYY-MM-DD",
// date-times as "YYYY-MM-DDTHH:MM:SS", an invalid date as null). Throws std::invalid_argument
// for a value that has no JSON form (a non-finite number, an unsupported type).
std::string encodeParams(const std::vector<CallArg>& args);
// Appends `text` as a JSON string literal.
void appendJsonString(std::string& out, std::string_view utf8);

}  // namespace erp::net
