/*
 * Finds the PostgreSQL URL that the tests connect to, or the reason why there is none. The cluster
 * script leaves its result in the cluster's folder: the first line of "url", or of "skip" when it
 * could not start. A missing file reads as an empty line, so an empty URL is the one sign of
 * failure.
 */
#include "tests/support/pgtest.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace rnf::testing {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Kept at namespace level because an atexit handler takes no arguments and must find the folder
// here.
std::string ownClusterDir;

void stopOwnCluster() {
    (void)!std::system((std::string(RNF_PG_CLUSTER_SCRIPT) + " stop " + ownClusterDir + " >/dev/null").c_str());
}

}  // namespace

bool sqliteOnly() {
    const char* engines = std::getenv("RNF_TEST_ENGINES");
    return engines && std::string(engines) == "sqlite";
}

std::string pgTestUrl(std::string& why) {
    if (sqliteOnly()) {
        why = "PostgreSQL skipped: the run asks for SQLite only (RNF_TEST_ENGINES=sqlite)";
        return {};
    }
    // One start per process: later calls skip the block and read the same folder again.
    static std::once_flag started;
    std::string dir;
    if (const char* shared = std::getenv("RNF_PG_DIR")) {
        dir = shared;
    } else {
        // Run alone (not through ctest): a cluster of this process's own.
        std::call_once(started, [] {
            ownClusterDir = "/tmp/rnf-test-pg-" + std::to_string(::getpid());
            (void)!std::system(
                (std::string(RNF_PG_CLUSTER_SCRIPT) + " start " + ownClusterDir + " >/dev/null").c_str());
            std::atexit(stopOwnCluster);
        });
        dir = ownClusterDir;
    }
    const std::string url = firstLine(dir + "/url");
    if (url.empty()) {
        const std::string reason = firstLine(dir + "/skip");
        why = "PostgreSQL is not available: " + (reason.empty() ? "no test cluster in " + dir : reason);
    }
    return url;
}

// Reports at the caller's file and line, not here. Recording a fatal failure does not leave the
// test body; the return in RNF_ENGINE_UNAVAILABLE does.
void engineUnavailable(const std::string& why, const char* file, int line) {
    using ::testing::TestPartResult;
    ::testing::internal::AssertHelper(sqliteOnly() ? TestPartResult::kSkip : TestPartResult::kFatalFailure, file,
                                      line, why.c_str()) = ::testing::Message();
}

}  // namespace rnf::testing
