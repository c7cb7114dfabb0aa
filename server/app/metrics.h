#pragma once
// What rnf-server counts for an operations team, in the Prometheus text format (version 0.0.4): requests by
// route and status, remote calls by method and outcome, a latency histogram by route, open connections and
// database connections, refused logins, and the data version of each branch (RNFVERSAO), read at each scrape.
// Served as GET /metrics only on the address of --metrics-listen.

#include "server/db/database.h"
#include "server/http/requestlog.h"
#include "server/rpc/dispatcher.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace rnf::server::app {

class Metrics {
public:
    // Routes and methods outside the server's own are counted as "other", so that no client can make up labels.
    explicit Metrics(const rpc::ModuleTable& modules);

    void observe(const http::RequestRecord& record);

    struct Gauges {
        std::size_t connections = 0;      // HTTP connections open
        std::size_t dbConnections = 0;    // the pool's
        bool databaseUp = false;          // the branch versions below could be read
        std::vector<std::pair<std::string, std::int64_t>> versions;  // branch, NRVERSAO
    };
    std::string render(const Gauges& gauges) const;

    // The data version of every branch; throws DbError.
    static std::vector<std::pair<std::string, std::int64_t>> readVersions(db::Database& db);

    static constexpr std::array<double, 12> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                        0.5,   1,    2.5,   10,   30,  120};

private:
    struct Histogram {
        std::array<std::uint64_t, kBuckets.size()> counts{};  // not cumulative
        std::uint64_t count = 0;
        double sum = 0;
    };
    std::string routeOf(std::string_view path) const;

    const rpc::ModuleTable& modules_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;              // route, status
    std::map<std::pair<std::string, std::string>, std::uint64_t> calls_;         // method, outcome
    std::map<std::string, Histogram> latency_;                                   // route
    std::uint64_t loginsRefused_ = 0;
};

// The routes /health and /metrics: polled by balancers and scrapers, logged only when asked for.
bool isProbe(std::string_view path);

}  // namespace rnf::server::app
