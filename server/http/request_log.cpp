/*
 * Writes one stderr line for a finished request, cutting and filtering its text values on the way,
 * with "-" for an empty operator or call.
 */
#include "server/http/request_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace rnf::server::http {

namespace {

constexpr std::size_t kValueLimit = 200;  // bytes of one value in a line, whatever a client sent

// Keeps a log line on one line, and short, whatever a client put in its request.
std::string printable(std::string_view text) {
    const std::size_t whole = text.size();
    text = text.substr(0, kValueLimit);
    std::string out;
    out.reserve(text.size() + 24);
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
    // accented UTF-8 text would turn into question marks.
    for (const char c : text)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    // A 5000-byte path leaves its first 200 bytes followed by "...(5000 bytes)".
    if (whole > text.size())
        out += "...(" + std::to_string(whole) + " bytes)";
    return out;
}

}  // namespace

void logRequest(std::string_view method, std::string_view path, int status, const RequestLog& log,
                std::chrono::steady_clock::duration elapsed) {
    static std::mutex mutex;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    const std::string line = std::string(stamp) + " " + printable(method) + " " + printable(path) +
                             " operator=" + (log.operatorCode.empty() ? "-" : printable(log.operatorCode)) +
                             " call=" + (log.call.empty() ? "-" : printable(log.call)) +
                             " rows=" + std::to_string(log.rows) + " status=" + std::to_string(status) +
                             " outcome=" + printable(log.outcome) + " ms=" + std::to_string(ms) + "\n";
    // Taken once the line is whole, so threads wait for each other only during the output, not
    // during the formatting.
    std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stderr);
}

}  // namespace rnf::server::http
