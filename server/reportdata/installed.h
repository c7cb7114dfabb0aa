#pragma once
// The report definitions installed on the server: of each <CODE>.json of the definitions folder, its code and
// its query (the format of host/report/README.md; a definition that prints a screen's data source has no query
// and is not served). The server runs no other SQL on a report's behalf.

#include "protocol/reportdata.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rnf::server::reportdata {

class InstalledReports {
public:
    // Reads every <CODE>.json of the folder. A file that cannot be used is left out, its reason in `problems`
    // ("FILE: reason"); a folder that does not exist holds no report.
    static InstalledReports load(const std::string& folder, std::vector<std::string>& problems);

    // The query of a code (case-insensitive); null when no such report is installed.
    const protocol::report::PositionalQuery* find(std::string_view code) const;
    std::size_t size() const { return queries_.size(); }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::map<std::string, protocol::report::PositionalQuery> queries_;  // by upper-case code
};

std::string upperAscii(std::string_view text);

}  // namespace rnf::server::reportdata
