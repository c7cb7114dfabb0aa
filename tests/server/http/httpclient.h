#pragma once
// A deliberately plain HTTP/1.1 client over a raw socket, for tests that must send exactly the bytes they
// mean (malformed framing, slow clients) and see exactly what the server sends back.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace rnf::server::testing {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // de-chunked and gunzipped
    bool chunked = false;
    bool gzipped = false;
    std::string header(const std::string& name) const;
};

class RawConnection {
public:
    // To 127.0.0.1:port, from the loopback address `from` (127.x.y.z) when given.
    explicit RawConnection(unsigned short port, const char* from = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(std::string_view bytes);  // false when the server closed the connection
    // One whole answer, or nothing when the connection closed or nothing complete came in time.
    std::optional<HttpReply> readReply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closes the connection within the timeout (what it sends is dropped).
    bool closesWithin(std::chrono::milliseconds timeout);
    void stopReading();  // shrinks the receive buffer so that a server writing to us fills it quickly
    // Takes at most `bytes` of what the server sent (dropped), waiting up to the timeout; false when the server
    // closed the connection or nothing came.
    bool readSome(std::size_t bytes, std::chrono::milliseconds timeout);

private:
    bool fill(std::chrono::steady_clock::time_point deadline);  // more bytes into buffer_
    int fd_ = -1;
    std::string buffer_;
};

// Sends one request on a fresh connection (from the loopback address `from` when given) and reads the answer.
HttpReply httpRequest(unsigned short port, std::string_view method, std::string_view path, std::string_view body = {},
                      const std::map<std::string, std::string>& headers = {}, const char* from = nullptr);

std::string gzipText(std::string_view text);  // for compressed request bodies

}  // namespace rnf::server::testing
