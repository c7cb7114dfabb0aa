/*
 * Builds and writes the server's stderr log. requestLine turns a request's record into text,
 * passing what a client can influence through printable, and logRequest hands the result to
 * writeLine. logLine sends the server's own messages the same way, under the same mutex and with
 * the same UTC stamp. newRequestId stands apart and makes ids for those lines to carry.
 */
#include "server/http/requestlog.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <string>

namespace rnf::server::http {

namespace {

constexpr std::size_t kValueLimit = 200;  // bytes of one value in a line, whatever a client sent

// Keeps a log line on one line, and short, whatever a client put in its request.
std::string printable(std::string_view text) {
    const std::size_t whole = text.size();
    text = text.substr(0, kValueLimit);
    std::string out;
    // The 24 spare bytes hold the cut notice: 11 fixed characters and up to 13 digits.
    out.reserve(text.size() + 24);
    for (const char c : text)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (whole > text.size())
        out += "...(" + std::to_string(whole) + " bytes)";
    return out;
}

std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void writeLine(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stderr);
}

}  // namespace

std::string newRequestId() {
    // Drawn once, on the first call; later ids differ only in the counter, whose atomic step gives
    // concurrent threads distinct numbers.
    static const std::string run = [] {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(std::random_device{}()));
        return std::string(text);
    }();
    static std::atomic<std::uint64_t> next{1};
    return run + "-" + std::to_string(next.fetch_add(1));
}

std::string requestLine(const RequestRecord& record) {
    const RequestLog& log = record.log;
    const double ms = std::chrono::duration<double, std::milli>(record.elapsed).count();
    // A client that differs from the peer is shown with the peer as proxy; an empty or equal one
    // leaves the peer alone, as client.
    const bool forwarded = !log.client.empty() && log.client != record.remoteAddress;
    return stamp() + " id=" + (log.requestId.empty() ? "-" : log.requestId) +
           " client=" + printable(forwarded ? log.client : record.remoteAddress) +
           (forwarded ? " proxy=" + printable(record.remoteAddress) : std::string()) + " " + printable(record.method) +
           " " + printable(record.path) +
           " operator=" + (log.operatorCode.empty() ? "-" : printable(log.operatorCode)) +
           " call=" + (log.call.empty() ? "-" : printable(log.call)) + " rows=" + std::to_string(log.rows) +
           " status=" + std::to_string(record.status) + " outcome=" + printable(log.outcome) +
           " ms=" + std::to_string(ms) + "\n";
}

void logRequest(const RequestRecord& record) {
    writeLine(requestLine(record));
}

// The text goes in uncut and unfiltered, so the caller keeps it to one line.
void logLine(std::string_view text) {
    writeLine(stamp() + " " + std::string(text) + "\n");
}

}  // namespace rnf::server::http
