#include "tests/server/support/testdb.h"

#include "tests/support/pgtest.h"

#include <QFile>
#include <QUrl>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace rnf::server::testing {

std::string engineName(Engine engine) {
    return engine == Engine::Sqlite ? "SQLite" : "PostgreSQL";
}

FreshDatabase::FreshDatabase(Engine engine) : FreshDatabase(engine, nullptr) {}

FreshDatabase::FreshDatabase(Engine engine, DatabaseTemplate& source)
    : FreshDatabase(engine, &source.prepared(engine)) {}

FreshDatabase::FreshDatabase(Engine engine, const FreshDatabase* source) {
    if (source && !source->available()) {
        skipReason_ = source->skipReason_;
        return;
    }
    if (engine == Engine::Sqlite) {
        if (!dir_.isValid()) {
            skipReason_ = "no temporary folder";
            return;
        }
        name_ = dir_.filePath("test.db").toStdString();
        url_ = "sqlite:" + name_;
        if (source && !QFile::copy(QString::fromStdString(source->name_), QString::fromStdString(name_)))
            throw db::DbError("could not copy " + source->name_ + " to " + name_);
        return;
    }
    const QString clusterUrl = QString::fromStdString(rnf::testing::pgTestUrl(skipReason_));
    if (clusterUrl.isEmpty())
        return;
    static std::atomic<int> counter{0};
    name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    {
        // Generated names, not outside input. The copy needs the template without connections: its loader
        // closed its own (DatabaseTemplate::prepared).
        auto admin = db::Database::open(clusterUrl.toStdString());
        admin->execute("CREATE DATABASE " + name_ + (source ? " TEMPLATE " + source->name_ : std::string()));
    }
    QUrl url(clusterUrl);
    url.setPath("/" + QString::fromStdString(name_));
    url_ = url.toString().toStdString();
}

const FreshDatabase& DatabaseTemplate::prepared(Engine engine) {
    auto& slot = prepared_[engine];
    if (!slot) {
        // Kept only once prepared in full: a failed preparation is tried again, in a new database, by the next test.
        auto database = std::make_unique<FreshDatabase>(engine);
        if (database->available()) {
            const auto db = database->open();
            prepare_(*db);
            // SQLite: everything into the database file, so that a copy of the file is the whole database.
            if (db->dialect() == db::Dialect::Sqlite && db->integerOf("PRAGMA wal_checkpoint(TRUNCATE)") != 0)
                throw db::DbError("the prepared SQLite database could not be checkpointed");
        }  // the connection closes here: PostgreSQL copies only a database nobody is connected to
        slot = std::move(database);
    }
    return *slot;
}

}  // namespace rnf::server::testing
