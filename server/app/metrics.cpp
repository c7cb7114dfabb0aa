/*
 * Turns finished HTTP requests into counters and renders them as Prometheus text. observe() adds
 * one request record to the tallies while holding mutex_, and render() reads them under the same
 * mutex, so a scrape sees a request either wholly or not at all. Paths and method names are
 * checked against the module table before they become labels, which bounds the number of series.
 * Values that are not tallied, such as open connections, are handed to render() in Gauges, whose
 * version list has the form readVersions() returns.
 */
#include "server/app/metrics.h"

#include <cstdio>

namespace rnf::server::app {

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string label(std::string_view value) {
    std::string out;
    for (const char c : value) {
        // The backslash goes out first and the character follows it. A line feed instead becomes a
        // backslash and an n, because a raw one would end the sample line.
        if (c == '\\' || c == '"')
            out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// 17 significant digits bring back the same double when read: 0.1 is written 0.10000000000000001.
// The longest result has 24 characters, so 32 bytes hold it.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

constexpr std::string_view kRpcPrefix = "/rpc/";

}  // namespace

bool isProbe(std::string_view path) {
    return path == "/health" || path == "/metrics";
}

Metrics::Metrics(const rpc::ModuleTable& modules) : modules_(modules) {}

std::string Metrics::routeOf(std::string_view path) const {
    // These paths are matched whole, so /metrics itself counts as "other", as does /rpc/ followed
    // by a name the table does not have.
    if (path == "/auth/login" || path == "/auth/logout" || path == "/health")
        return std::string(path);
    if (path.substr(0, kRpcPrefix.size()) == kRpcPrefix && modules_.find(path.substr(kRpcPrefix.size())))
        return std::string(path);
    return "other";
}

void Metrics::observe(const http::RequestRecord& record) {
    const std::string route = routeOf(record.path);
    // Looked up from the route and not from the raw path, so a request counted as "other" has no
    // module and its calls are counted as "other" too.
    const rpc::RemoteModule* module =
        route.size() > kRpcPrefix.size() && route.substr(0, kRpcPrefix.size()) == kRpcPrefix
            ? modules_.find(std::string_view(route).substr(kRpcPrefix.size()))
            : nullptr;
    const double seconds = std::chrono::duration<double>(record.elapsed).count();
    std::lock_guard lock(mutex_);
    ++requests_[{route, record.status}];
    Histogram& histogram = latency_[route];
    std::size_t bucket = 0;
    // Stops at the first bound that is not below the time: 0.03 s goes to index 3 (0.05), and
    // exactly 0.05 s goes there too, as "le" includes its bound. 200 s passes every bound and
    // shows only in count and sum.
    while (bucket < kBuckets.size() && seconds > kBuckets[bucket])
        ++bucket;
    if (bucket < kBuckets.size())
        ++histogram.counts[bucket];
    ++histogram.count;
    histogram.sum += seconds;
    for (const auto& [method, code] : record.log.calls) {
        const bool known = module && module->hasMethod(method);
        ++calls_[{known ? method : "other", code == 0 ? "ok" : std::to_string(code)}];
    }
    if (route == "/auth/login" && record.status == 401)
        ++loginsRefused_;
}

std::vector<std::pair<std::string, std::int64_t>> Metrics::readVersions(db::Database& db) {
    std::vector<std::pair<std::string, std::int64_t>> versions;
    db.read([&](db::Database& tx) {
        // Emptied inside the callback, so that running it again could not list a branch twice.
        versions.clear();
        db::Query query = tx.prepare("SELECT CDFILIAL, NRVERSAO FROM RNFVERSAO ORDER BY CDFILIAL");
        query.exec();
        while (query.next())
            versions.emplace_back(query.text(0).toStdString(), query.integer(1));
    });
    return versions;
}

std::string Metrics::render(const Gauges& gauges) const {
    std::string out;
    family(out, "rnf_build_info", "gauge", "A constant 1 labelled with the version of rnf-server.");
    out += "rnf_build_info{version=\"" RNF_VERSION "\"} 1\n";
    std::lock_guard lock(mutex_);
    family(out, "rnf_http_requests_total", "counter", "HTTP requests answered, by route and status.");
    for (const auto& [key, count] : requests_)
        out += "rnf_http_requests_total{route=\"" + label(key.first) + "\",status=\"" + std::to_string(key.second) +
               "\"} " + std::to_string(count) + "\n";
    family(out, "rnf_rpc_calls_total", "counter",
           "Remote calls, by method and outcome (ok, or the JSON-RPC error code).");
    for (const auto& [key, count] : calls_)
        out += "rnf_rpc_calls_total{method=\"" + label(key.first) + "\",outcome=\"" + label(key.second) + "\"} " +
               std::to_string(count) + "\n";
    family(out, "rnf_http_request_duration_seconds", "histogram", "Time from a request's first byte to its answer.");
    for (const auto& [route, histogram] : latency_) {
        std::uint64_t cumulative = 0;
        const std::string name = "rnf_http_request_duration_seconds";
        const std::string routeLabel = "route=\"" + label(route) + "\"";
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            // The format wants running totals while counts holds each bucket alone: counts of 2,
            // 1, 0 are written as 2, 3, 3. The +Inf line takes count, which includes the times
            // beyond the last bound.
            cumulative += histogram.counts[i];
            char bound[16];
            std::snprintf(bound, sizeof bound, "%g", kBuckets[i]);
            out += name + "_bucket{" + routeLabel + ",le=\"" + bound + "\"} " +
                   std::to_string(cumulative) + "\n";
        }
        out += name + "_bucket{" + routeLabel + ",le=\"+Inf\"} " + std::to_string(histogram.count) + "\n";
        out += name + "_sum{" + routeLabel + "} " + number(histogram.sum) + "\n";
        out += name + "_count{" + routeLabel + "} " + std::to_string(histogram.count) + "\n";
    }
    family(out, "rnf_logins_refused_total", "counter", "Logins refused (wrong operator or password, or waiting).");
    out += "rnf_logins_refused_total " + std::to_string(loginsRefused_) + "\n";
    family(out, "rnf_http_connections", "gauge", "HTTP connections open.");
    out += "rnf_http_connections " + std::to_string(gauges.connections) + "\n";
    family(out, "rnf_db_pool_connections", "gauge", "Database connections open in the pool.");
    out += "rnf_db_pool_connections " + std::to_string(gauges.dbConnections) + "\n";
    family(out, "rnf_database_up", "gauge", "1 when the database answered this scrape.");
    out += std::string("rnf_database_up ") + (gauges.databaseUp ? "1" : "0") + "\n";
    family(out, "rnf_data_version", "gauge",
           "The data version of each branch: it moves with every change a search of the branch would see.");
    for (const auto& [branch, version] : gauges.versions)
        out += "rnf_data_version{branch=\"" + label(branch) + "\"} " + std::to_string(version) + "\n";
    return out;
}

}  // namespace rnf::server::app
