// rnf-server: the application server of the RNF module.

#include "server/app/cli.h"
#include "server/app/commands.h"

#include <QCoreApplication>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    using namespace rnf::server::app;
    // Blocks of 128 KiB and more (request bodies, parse arenas, answer buffers) are mapped on their own and go back
    // to the system when freed. Left to itself, glibc raises that threshold to the largest block freed so far, and
    // the memory of a burst of large requests would stay taken after it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Qt Sql loads its drivers through the application object; no event loop runs.
    QCoreApplication application(argc, argv);
    CliOptions options;
    try {
        options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::getenv("RNF_SERVER_DB"));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "rnf-server: %s (veja rnf-server --help)\n", e.what());
        return 2;
    }
    try {
        switch (options.command) {
            case Command::Help:
                std::fputs(helpText(), stdout);
                return 0;
            case Command::Version:
                std::puts("rnf-server " RNF_VERSION);
                return 0;
            case Command::Serve:
                return serve(options);
            case Command::Init:
                return init(options);
            case Command::Passwd:
                return passwd(options);
            case Command::JobStatus:
                return jobStatus(options);
            case Command::Operator:
                return operators(options);
            case Command::Branch:
                return branches(options);
            case Command::Audit:
                return auditTrail(options);
            case Command::IntegrationKey:
                return integrationKey(options);
            case Command::Export:
                return exportRnf(options);
            case Command::ImportAck:
                return importAck(options);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rnf-server: %s\n", e.what());
    }
    return 1;
}
