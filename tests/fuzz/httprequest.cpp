// The HTTP server's request reader on whatever bytes a client sends, under a small body limit and a head limit
// above what one parsed field can hold: each input is answered or its connection closed, promptly, and
// nothing crashes the server.

#include "server/http/server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

using namespace rnf::server::http;
using namespace std::chrono_literals;

namespace {

unsigned short serverPort() {
    static const unsigned short port = [] {
        HttpOptions options;
        options.headerLimit = 80 * 1024;
        options.maxHeaders = 12;
        options.bodyLimit = 4096;
        options.readTimeout = 500ms;
        options.idleTimeout = 500ms;
        options.writeTimeout = 1000ms;
        options.gzipThreshold = 512;
        options.ioThreads = 1;
        options.workerThreads = 1;
        Router router;
        router.add("POST", "/echo", [](const Request& request, Response& response) { response.write(request.body); });
        router.add("GET", "/", [](const Request& request, Response& response) {
            response.write(std::string(request.header("X-Fill").size() * 64, 'r'));
        });
        static HttpServer server(options, std::move(router));  // lives as long as the process
        const unsigned short bound = server.listen("127.0.0.1", 0);
        server.start();
        return bound;
    }();
    return port;
}

// libFuzzer's timer for -timeout (SIGALRM, every few seconds) interrupts whichever call this thread is in: each
// call below goes on where it was instead of taking the interruption for a server that does not answer.
bool connectTo(int fd, const sockaddr_in& address) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINTR)
        return false;
    pollfd ready{fd, POLLOUT, 0};  // the connection goes on being made
    int polled = 0;
    while ((polled = ::poll(&ready, 1, 10000)) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    return polled > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const unsigned short port = serverPort();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || !connectTo(fd, address))
        std::abort();
    for (std::size_t sent = 0; sent < size;) {
        const auto n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the server refused and closed: fine
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The server must end the connection soon after the input ends, whatever it was (its own timeouts are
    // below 2 s; the margin is for a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buffer[16 * 1024];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            std::abort();
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    ::close(fd);
    return 0;
}
