#pragma once
// The schema's versioned migrations (internal to server/db).

#include <string>
#include <vector>

namespace rnf::server::detail {

struct Migration {
    int version;
    std::string description;
    std::vector<std::string> statements;
};

const std::vector<Migration>& migrations();

}  // namespace rnf::server::detail
