/*
 * Fills the table of remote modules and finds the folder their report definitions are read from. A
 * definition that cannot be used is logged and the others are still served.
 */
#include "server/app/modules.h"

#include "server/integration/jobmodule.h"
#include "server/http/requestlog.h"
#include "server/rdm/rdmgeracaornf.h"
#include "server/reportdata/rdmrelatorio.h"

#include <filesystem>

namespace rnf::server::app {

void registerModules(rpc::ModuleTable& modules, db::DatabasePool& databases, const std::string& reportsFolder) {
    modules.add(std::make_unique<RdmGeracaoRNF>(databases));
    modules.add(std::make_unique<integration::RdmIntegracaoSAP>(databases));
    std::vector<std::string> problems;
    auto reports = reportdata::InstalledReports::load(reportsFolder, problems);
    for (const std::string& problem : problems)
        http::logLine("definição de relatório não usada: " + problem);
    // The size is read before the reports are moved into their module below.
    http::logLine("relatórios servidos: " + std::to_string(reports.size()) + " de " + reportsFolder);
    modules.add(std::make_unique<reportdata::RdmRelatorio>(databases, std::move(reports)));
}

std::string installedReportsFolder() {
    namespace fs = std::filesystem;
    // With an error code nothing is thrown here: if the link cannot be read, bin is empty and both
    // candidates become relative to the working directory.
    std::error_code ec;
    const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const fs::path installed = bin.parent_path() / "share" / "erp" / "reports";
    return (fs::is_directory(installed, ec) ? installed : bin / "reports").string();
}

}  // namespace rnf::server::app
