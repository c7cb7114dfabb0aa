#include "tests/server/support/testdb.h"

#include <QFile>
#include <QUrl>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace rnf::server::testing {

std::string engineName(Engine engine) { return engine == Engine::sqlite ? "SQLite" : "PostgreSQL"; }

namespace {

QString readFirstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

}  // namespace

FreshDatabase::FreshDatabase(Engine engine) {
    if (engine == Engine::sqlite) {
        if (!dir_.isValid()) {
            skipReason_ = "no temporary folder";
            return;
        }
        url_ = "sqlite:" + dir_.filePath("test.db").toStdString();
        return;
    }
    const char* clusterDir = std::getenv("RNF_PG_DIR");
    if (!clusterDir) {
        skipReason_ = "PostgreSQL tests skipped: RNF_PG_DIR is not set (run through ctest)";
        return;
    }
    const QString base = QString::fromLocal8Bit(clusterDir);
    const QString clusterUrl = readFirstLine(base + "/url");
    if (clusterUrl.isEmpty()) {
        const QString why = readFirstLine(base + "/skip");
        skipReason_ = "PostgreSQL tests skipped: " + (why.isEmpty() ? "the test cluster is not running" : why.toStdString());
        return;
    }
    static std::atomic<int> counter{0};
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    {
        auto admin = Database::open(clusterUrl.toStdString());
        admin->execute("CREATE DATABASE " + name);  // a generated name, not outside input
    }
    QUrl url(clusterUrl);
    url.setPath("/" + QString::fromStdString(name));
    url_ = url.toString().toStdString();
}

}  // namespace rnf::server::testing
