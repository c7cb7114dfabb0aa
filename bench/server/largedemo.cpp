/*
 * Prepares inputs for the server benchmarks and runs outside commands for them. A demo database is
 * built under a temporary name and renamed once loaded, so an interrupted build is not taken for a
 * finished one. Scripts go to the same folder, and a command's output is read to its end and
 * counted.
 */
#include "bench/server/largedemo.h"

#include "server/db/admin.h"
#include "server/rules/demo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace rnf::bench {

using namespace rnf::server;

std::string sqliteDemoDatabase(const std::string& size) {
    QDir().mkpath(RNF_BENCH_DATA_DIR);
    const QString path = QDir(RNF_BENCH_DATA_DIR).filePath(QString::fromStdString("server-" + size + ".db"));
    // An existing file is returned unopened, so a change to the demo's content or schema shows
    // only after the file is deleted.
    if (QFile::exists(path))
        return path.toStdString();
    const QString building = path + ".building";
    QFile::remove(building);
    QElapsedTimer timer;
    timer.start();
    {
        auto db = db::Database::open("sqlite:" + building.toStdString());
        db::migrate(*db);
        rules::DemoOptions options;
        options.size = size;
        options.today = kLargeDemoToday;
        const rules::DemoSummary summary = rules::loadDemo(*db, options);
        std::printf("demo of size %s created in %.1f s: %lld sale items, %lld RNF items, %lld RNF taxes\n",
                    size.c_str(), static_cast<double>(timer.elapsed()) / 1000.0,
                    static_cast<long long>(summary.saleItems), static_cast<long long>(summary.rnfItems),
                    static_cast<long long>(summary.rnfTaxes));
        // Only the main file is renamed below, so the write-ahead log is first folded into it.
        db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    QFile::rename(building, path);
    return path.toStdString();
}

std::string writeScript(const std::string& name, const std::string& text) {
    QDir().mkpath(RNF_BENCH_DATA_DIR);
    const std::string path = QDir(RNF_BENCH_DATA_DIR).filePath(QString::fromStdString(name)).toStdString();
    // The temporary stream closes at the semicolon, so the text is written out before the path is
    // returned.
    std::ofstream(path) << text;
    return path;
}

std::int64_t drain(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::int64_t bytes = 0;
    static char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        bytes += static_cast<std::int64_t>(n);
    // A command the shell cannot find fails here, not at popen, which only starts the shell.
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return bytes;
}

}  // namespace rnf::bench
