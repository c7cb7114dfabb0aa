/*
 * Keeps exact and prefix routes in two ordered maps and looks a request up in them, exact paths
 * first.
 */
#include "server/http/router.h"

namespace rnf::server::http {

void Router::add(std::string method, std::string path, Handler handler) {
    // Adding the same method and path again replaces the earlier handler.
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void Router::addPrefix(std::string method, std::string prefix, Handler handler) {
    prefixes_[{std::move(method), std::move(prefix)}] = std::move(handler);
}

Router::Match Router::find(std::string_view method, std::string_view path) const {
    Match match;
    const auto consider = [&](const auto& routes, auto covers) {
        for (const auto& [key, handler] : routes) {
            if (!covers(key.second))
                continue;
            match.pathKnown = true;
            match.allowed += (match.allowed.empty() ? "" : ", ") + key.first;
            // No early exit: of several matching prefixes the last in map order wins, so "/a/b/"
            // beats "/a/" for one method.
            if (key.first == method)
                match.handler = &handler;
        }
    };
    consider(routes_, [&](const std::string& known) { return known == path; });
    // A path known exactly under another method stops here, without trying prefixes, and leads to
    // a 405.
    if (!match.pathKnown) {
        consider(prefixes_, [&](const std::string& prefix) {
            return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix;
        });
    }
    return match;
}

}  // namespace rnf::server::http
