#pragma once
// The route table of the HTTP server. Handlers run on the worker pool, never on an I/O thread, so they may
// block on the database.

#include "server/http/message.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace rnf::server::http {

using Handler = std::function<void(const Request&, Response&)>;

// Routes registered in one place: one handler per method and path.
class Router {
public:
    void add(std::string method, std::string path, Handler handler);
    // A handler for every path that starts with `prefix` and has more after it (the handler reads the rest);
    // a path registered with add() goes first.
    void addPrefix(std::string method, std::string prefix, Handler handler);

    struct Match {
        const Handler* handler = nullptr;
        bool pathKnown = false;  // the path exists with another method (405)
        std::string allowed;     // the methods it takes, as the Allow header lists them
    };
    Match find(std::string_view method, std::string_view path) const;

private:
    std::map<std::pair<std::string, std::string>, Handler, std::less<>> routes_;
    std::map<std::pair<std::string, std::string>, Handler, std::less<>> prefixes_;
};

}  // namespace rnf::server::http
