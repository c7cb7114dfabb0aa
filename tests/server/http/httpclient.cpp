/*
 * Opens a TCP connection to a server on loopback, writes request bytes as given and parses what
 * comes back into an HttpReply. fill() moves bytes from the socket into buffer_, and readReply()
 * cuts one answer off its front, leaving the rest for the next call, so pipelined answers can be
 * read one by one. closesWithin() and readSome() take bytes straight from the socket and drop
 * them, so an answer that matters has to be read before them. httpRequest() wraps one whole
 * exchange and throws where RawConnection reports false or nothing.
 */
#include "tests/server/http/httpclient.h"

#include "server/http/gzip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace rnf::server::testing {

// The lookup is exact and readReply() stores names in lower case, so ask for "content-type", not
// "Content-Type". A missing field and an empty one both give "".
std::string HttpReply::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

RawConnection::RawConnection(unsigned short port, const char* from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ >= 0 && from) {
        // The source port stays 0, so bind() fixes the address and the kernel picks the port.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd_);
            throw std::runtime_error(std::string("cannot connect from ") + from);
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    // send() may accept only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
    // turns a write to a closed connection into an error instead of a SIGPIPE that would end the
    // test process.
    while (!bytes.empty()) {
        const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void RawConnection::stopReading() {
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll() wait without end.
    if (left.count() <= 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char chunk[64 * 1024];
    const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

bool RawConnection::closesWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 50 ms so that the deadline is looked at again; a reset counts as
        // closed just like an orderly end.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char chunk[64 * 1024];
        if (::recv(fd_, chunk, sizeof chunk, 0) <= 0)
            return true;
    }
    return false;
}

bool RawConnection::readSome(std::size_t bytes, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char chunk[64 * 1024];
    return ::recv(fd_, chunk, std::min(bytes, sizeof chunk), 0) > 0;
}

std::optional<HttpReply> RawConnection::readReply(std::chrono::milliseconds timeout) {
    // One deadline covers head and body together.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline))
            return std::nullopt;
    }
    HttpReply reply;
    // Keeps the CRLF of the last field, so the loop below finds an end for each line.
    const std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    // In "HTTP/1.1 200 OK" the status begins at offset 9.
    reply.status = std::stoi(head.substr(9, 3));
    for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
        const auto next = head.find("\r\n", line);
        const std::string text = head.substr(line, next - line);
        const auto colon = text.find(':');
        std::string name = text.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = text.substr(text.find_first_not_of(' ', colon + 1));
        line = next + 2;
    }
    reply.chunked = reply.header("transfer-encoding") == "chunked";
    std::string body;
    if (reply.chunked) {
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = buffer_.find("\r\n")) == std::string::npos) {
                if (!fill(deadline))
                    return std::nullopt;
            }
            // The size is hexadecimal. For "5\r\nhello\r\n" lineEnd is 1, and 1 + 2 + 5 + 2 = 10
            // bytes must be buffered before the chunk is cut off.
            const std::size_t size = std::stoul(buffer_.substr(0, lineEnd), nullptr, 16);
            while (buffer_.size() < lineEnd + 2 + size + 2) {
                if (!fill(deadline))
                    return std::nullopt;
            }
            body.append(buffer_, lineEnd + 2, size);
            buffer_.erase(0, lineEnd + 2 + size + 2);
            if (size == 0)
                break;
        }
    } else if (!reply.header("content-length").empty()) {
        const std::size_t size = std::stoul(reply.header("content-length"));
        while (buffer_.size() < size) {
            if (!fill(deadline))
                return std::nullopt;
        }
        body = buffer_.substr(0, size);
        buffer_.erase(0, size);
    } else if (reply.status != 204 && reply.status != 100) {
        // With neither framing the body runs until the connection closes or time is up; 204 and
        // 100 carry none, so they skip this wait.
        while (fill(deadline)) {
        }
        body.swap(buffer_);
    }
    reply.gzipped = reply.header("content-encoding") == "gzip";
    reply.body = reply.gzipped ? http::gunzipBounded(body, std::size_t{1} << 31) : body;
    return reply;
}

HttpReply httpRequest(unsigned short port, std::string_view method, std::string_view path, std::string_view body,
                      const std::map<std::string, std::string>& headers, const char* from) {
    RawConnection connection(port, from);
    std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    // An empty POST still states a length of 0.
    if (!body.empty() || method == "POST")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    if (!connection.send(text))
        throw std::runtime_error("server closed the connection");
    auto reply = connection.readReply();
    if (!reply)
        throw std::runtime_error("no answer to " + std::string(method) + " " + std::string(path));
    return *reply;
}

// Each call yields a complete gzip stream, so results can be joined into a body of several
// members.
std::string gzipText(std::string_view text) {
    http::GzipEncoder encoder(6);
    std::string out;
    encoder.write(text, out);
    encoder.finish(out);
    return out;
}

}  // namespace rnf::server::testing
