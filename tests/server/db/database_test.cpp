#include "server/db/admin.h"
#include "server/db/database.h"
#include "server/db/rowstream.h"
#include "tests/server/support/testdb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace rnf::server;
using rnf::server::testing::Engine;

namespace {

class DatabaseTest : public ::testing::TestWithParam<Engine> {};

std::int64_t count(db::Database& db, const char* sql) {
    db::Query query = db.prepare(sql);
    query.exec();
    return query.next() ? query.integer(0) : -1;
}

TEST_P(DatabaseTest, WriteCommitsOrRollsBackAsAWhole) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    db->execute("CREATE TABLE T (K INTEGER PRIMARY KEY, V TEXT)");
    db->write([](db::Database& tx) { tx.prepare("INSERT INTO T (K, V) VALUES (?, ?)").bind(1).bind("um").exec(); });
    EXPECT_THROW(db->write([](db::Database& tx) {
        tx.prepare("INSERT INTO T (K, V) VALUES (?, ?)").bind(2).bind("dois").exec();
        tx.prepare("INSERT INTO T (K, V) VALUES (?, ?)").bind(1).bind("repetido").exec();  // duplicate key
    }),
                 db::DbError);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM T"), 1);
    EXPECT_FALSE(db->inTransaction());
    // A failure that is not the database's also rolls back and passes through unchanged.
    EXPECT_THROW(db->write([](db::Database& tx) {
        tx.prepare("INSERT INTO T (K, V) VALUES (?, ?)").bind(3).bind("três").exec();
        throw std::runtime_error("parou");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM T"), 1);
}

// A write whose COMMIT fails (a deferred check) throws, and nothing of it stays: a write waits for its COMMIT.
TEST_P(DatabaseTest, AWriteWhoseCommitFailsThrowsAndKeepsNothing) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    db->execute("CREATE TABLE P (K INTEGER PRIMARY KEY)");
    db->execute("CREATE TABLE F (K INTEGER PRIMARY KEY, P INTEGER REFERENCES P (K) DEFERRABLE INITIALLY DEFERRED)");
    EXPECT_THROW(db->write([](db::Database& tx) { tx.prepare("INSERT INTO F (K, P) VALUES (1, 7)").exec(); }), db::DbError);
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM F"), 0);
}

TEST_P(DatabaseTest, BoundValuesAreDataNeverSql) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    db->execute("CREATE TABLE T (V TEXT, D DATE, N BIGINT, R DOUBLE PRECISION)");
    const std::string hostile = "x'); DROP TABLE T; --";
    db::Query insert = db->prepare("INSERT INTO T (V, D, N, R) VALUES (?, ?, ?, ?)");
    insert.bind(hostile).bind(QDate(2026, 12, 1)).bind(std::int64_t{9007199254740993}).bind(0.1).exec();
    insert.bind("ção").bind(QDate()).bind(QVariant()).bind(-2.5).exec();  // the statement is reused
    db::Query select = db->prepare("SELECT V, D, N, R FROM T WHERE D = ? OR D IS NULL ORDER BY V");
    select.bind(QDate(2026, 12, 1)).exec();
    ASSERT_TRUE(select.next());
    EXPECT_EQ(select.text(0).toStdString(), hostile);
    EXPECT_EQ(select.date(1), QDate(2026, 12, 1));
    EXPECT_EQ(select.integer(2), 9007199254740993);
    EXPECT_DOUBLE_EQ(select.real(3), 0.1);
    ASSERT_TRUE(select.next());
    EXPECT_EQ(select.text(0), QString("ção"));
    EXPECT_TRUE(select.isNull(1));
    EXPECT_FALSE(select.date(1).isValid());
    EXPECT_TRUE(select.isNull(2));
    EXPECT_FALSE(select.next());
}

TEST_P(DatabaseTest, ConcurrentWritersNeverLoseAnUpdate) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    {
        auto db = fresh.open();
        db->execute("CREATE TABLE C (K INTEGER PRIMARY KEY, N INTEGER NOT NULL)");
        db->execute("INSERT INTO C (K, N) VALUES (1, 0)");
    }
    // Read-then-write in one transaction from several threads, each with its own connection from the pool.
    db::DatabasePool pool(fresh.url());
    constexpr int threads = 4;
    constexpr int rounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            try {
                db::Database& db = pool.local();
                EXPECT_EQ(&db, &pool.local());  // one connection per thread
                for (int round = 0; round < rounds; ++round)
                    db.write([](db::Database& tx) {
                        tx.lockForTransaction(42);
                        db::Query read = tx.prepare("SELECT N FROM C WHERE K = 1");
                        read.exec();
                        read.next();
                        tx.prepare("UPDATE C SET N = ? WHERE K = 1").bind(read.integer(0) + 1).exec();
                    });
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
                ++failures;
            }
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    auto db = fresh.open();
    EXPECT_EQ(count(*db, "SELECT N FROM C WHERE K = 1"), threads * rounds);
}

TEST_P(DatabaseTest, ReadSeesOneSnapshotAndRefusesNesting) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    EXPECT_TRUE(db->ping());
    db->read([](db::Database& tx) {
        EXPECT_TRUE(tx.inTransaction());
        EXPECT_THROW(tx.write([](db::Database&) {}), db::DbError);
        EXPECT_TRUE(tx.inTransaction());  // the refused nested call leaves the outer transaction alone
    });
    EXPECT_FALSE(db->inTransaction());
}

// A statement the engine refuses is an error that names the statement and the engine's reason, with the engine's
// code apart (what the retries look at: PostgreSQL's SQLSTATE, SQLite's result code).
TEST_P(DatabaseTest, ARefusedStatementNamesItselfAndKeepsTheEnginesCode) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    db->execute("CREATE TABLE T (K INTEGER PRIMARY KEY)");
    db->execute("INSERT INTO T (K) VALUES (1)");
    try {
        db->execute("INSERT INTO T (K) VALUES (1)");
        ADD_FAILURE() << "the duplicate was taken";
    } catch (const db::DbError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("INSERT INTO T (K) VALUES (1)"), std::string::npos) << what;
        EXPECT_NE(what.find(GetParam() == Engine::Sqlite ? "UNIQUE" : "duplicate key"), std::string::npos) << what;
        // SQLITE_CONSTRAINT_PRIMARYKEY (1555), PostgreSQL's unique_violation; not a busy database to try again.
        EXPECT_EQ(error.sqlState(), GetParam() == Engine::Sqlite ? "1555" : "23505") << what;
        EXPECT_EQ(dynamic_cast<const db::DbBusy*>(&error), nullptr) << what;
    }
    EXPECT_THROW(
        {
            try {
                db->prepare("SELECT K FROM NADA").exec();
            } catch (const db::DbError& error) {
                EXPECT_NE(std::string(error.what()).find("SELECT K FROM NADA"), std::string::npos) << error.what();
                throw;
            }
        },
        db::DbError);
}

// A streamed read that the engine refuses, at its start or after rows have come, ends in a DbError that says why;
// the rows before the failure were handed over, nothing after it.
TEST_P(DatabaseTest, AStreamedReadThatFailsSaysWhy) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    db->execute("CREATE TABLE T (K INTEGER PRIMARY KEY, V BIGINT)");
    db->execute("INSERT INTO T (K, V) VALUES (1, 5), (2, 0), (3, 7)");
    const bool sqlite = GetParam() == Engine::Sqlite;
    struct Case {
        std::string sql;
        std::vector<std::int64_t> rowsFirst;  // handed over before the failure
        const char* says;                     // part of what() (SQLite: the step that failed)
    };
    const Case cases[] = {
        {"SELECT V FROM NADA", {}, sqlite ? "preparação falhou" : "nada"},
        // The second row divides by zero: SQLite's abs() of the smallest integer overflows, PostgreSQL refuses 1/0.
        {sqlite ? "SELECT CASE WHEN V = 0 THEN abs(-9223372036854775807 - 1) ELSE V END FROM T ORDER BY K"
                : "SELECT 10 / V FROM T ORDER BY K",
         {sqlite ? 5 : 2}, sqlite ? "leitura falhou" : "zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::int64_t> got;
        try {
            db->read([&](db::Database& tx) {
                db::streamRows(tx, c.sql, {}, [&](std::span<const db::RowValue> row) {
                    got.push_back(row[0].type == db::RowValue::Type::Integer ? row[0].integer
                                                                             : std::stoll(std::string(row[0].text)));
                });
            });
            ADD_FAILURE() << "no error";
        } catch (const db::DbError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
        if (!sqlite)
            continue;  // PostgreSQL fetches a batch at a time: a failing batch hands over none of its rows
        EXPECT_EQ(got, c.rowsFirst);
    }
}

// A connection keeps the statements it prepared, the most recently used few: one used again is not prepared again,
// one that many others pushed out is; two of the same text at once are two statements, and both come back.
TEST_P(DatabaseTest, ItsStatementsStayPreparedWhileRecentlyUsed) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    const auto prepared = [&] { return db->statementCounts().prepared; };
    const auto use = [&](int n) { return db->integerOf("SELECT " + std::to_string(n)); };
    EXPECT_EQ(use(1), 1);
    const std::uint64_t first = prepared();
    EXPECT_EQ(use(1), 1);
    EXPECT_EQ(prepared(), first);
    for (int n = 2; n <= 200; ++n)
        EXPECT_EQ(use(n), n);
    const std::uint64_t many = prepared();
    EXPECT_EQ(many, first + 199);
    EXPECT_EQ(use(200), 200);
    EXPECT_EQ(prepared(), many);
    EXPECT_EQ(use(1), 1);
    EXPECT_EQ(prepared(), many + 1);
    {
        db::Query a = db->prepare("SELECT 7");
        db::Query b = db->prepare("SELECT 7");
        a.exec();
        b.exec();
        ASSERT_TRUE(a.next() && b.next());
        EXPECT_EQ(a.integer(0) + b.integer(0), 14);
    }
    const std::uint64_t both = prepared();
    EXPECT_EQ(use(7), 7);
    EXPECT_EQ(prepared(), both);
    if (GetParam() != Engine::PostgreSql)
        return;
    // The streaming reader's small answers too; what the connection drops, the server forgets (DEALLOCATE).
    db->read([&](db::Database& tx) {
        for (int n = 1; n <= 200; ++n)
            db::streamRows(
                tx, "SELECT " + std::to_string(n), {}, [](std::span<const db::RowValue>) {}, db::Answer::Small);
    });
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM pg_prepared_statements WHERE name LIKE 'rnf\\_consulta\\_%'"), 64);
    EXPECT_LE(count(*db, "SELECT COUNT(*) FROM pg_prepared_statements"), 64 * 2 + 1);
}

// A read is one snapshot whichever road its first statement takes: Qt's driver or the streaming reader (on
// PostgreSQL the BEGIN then goes in the same round trip); its end is seen by the connection's next use, also when
// the COMMIT went without waiting for its answer; a read that runs nothing sends nothing. A small answer comes whole
// also right after Qt's driver read a result a row at a time.
TEST_P(DatabaseTest, AReadIsOneSnapshotBegunWithItsFirstStatement) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    auto other = fresh.open();
    db->execute("CREATE TABLE T (K INTEGER PRIMARY KEY)");
    db->execute("INSERT INTO T (K) VALUES (1), (2)");
    const bool postgresql = GetParam() == Engine::PostgreSql;
    const auto native = [](db::Database& tx) {
        std::int64_t rows = 0;
        db::streamNativeRows(tx, "SELECT K FROM T ORDER BY K", {}, [&](std::span<const db::RowValue> row) {
            EXPECT_EQ(row[0].integer, ++rows);
        }, db::Answer::Small);
        return rows;
    };
    const auto qt = [](db::Database& tx) {
        db::Query query = tx.prepare("SELECT K FROM T ORDER BY K");
        query.exec();
        std::int64_t rows = 0;
        while (query.next())
            EXPECT_EQ(query.integer(0), ++rows);
        return rows;
    };
    struct Case {
        const char* first;
        std::function<std::int64_t(db::Database&)> read;
        std::uint64_t roundTrips;  // PostgreSQL
    };
    // The statements prepared first; then each read's round trips: its first statement (with the BEGIN when that
    // is the streaming reader's), the two after it, and no wait for the COMMIT.
    db->read([&](db::Database& tx) { EXPECT_EQ(native(tx) + qt(tx), 4); });
    const Case cases[] = {{"the streaming reader", native, 3}, {"Qt's driver", qt, 4}, {"the streaming reader", native, 3}};
    std::int64_t key = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const db::StatementCounts before = db->statementCounts();
        std::int64_t seen = 0;
        db->read([&](db::Database& tx) {
            seen = c.read(tx);
            other->write([&](db::Database& w) { w.prepare("INSERT INTO T (K) VALUES (?)").bind(++key).exec(); });
            EXPECT_EQ(qt(tx), seen);      // the other's row is not in this snapshot
            EXPECT_EQ(native(tx), seen);  // nor for the streaming reader, after Qt's rows
        });
        EXPECT_EQ(seen, key - 1);
        if (postgresql) {
            EXPECT_EQ(db->statementCounts().run - before.run, 5u);  // BEGIN, the three, COMMIT
            EXPECT_EQ(db->statementCounts().roundTrips - before.roundTrips, c.roundTrips);
        }
        EXPECT_EQ(qt(*db), key);  // the read has ended
    }
    const db::StatementCounts before = db->statementCounts();
    db->read([](db::Database&) {});
    if (postgresql)
        EXPECT_EQ(db->statementCounts().run, before.run);
    EXPECT_FALSE(db->inTransaction());
}

// An answer of several batches (PostgreSQL: the cursor's first batch comes with its declaration, the rest a FETCH
// each) comes whole and in order, in text and in binary values, and leaves the connection ready for the next.
TEST_P(DatabaseTest, AnAnswerOfManyBatchesStreamsWholeAndInOrder) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    const std::string sql =
        "WITH RECURSIVE N(K) AS (SELECT 1 UNION ALL SELECT K + 1 FROM N WHERE K < 25001) SELECT K FROM N ORDER BY K";
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        std::int64_t rows = 0;
        const auto take = [&](std::span<const db::RowValue> row) {
            const std::int64_t k = row[0].type == db::RowValue::Type::Text ? std::stoll(std::string(row[0].text))
                                                                       : row[0].integer;
            EXPECT_EQ(k, rows + 1);
            rows = k;
        };
        db->read([&](db::Database& tx) {
            if (binary)
                db::streamNativeRows(tx, sql, {}, take);
            else
                db::streamRows(tx, sql, {}, take);
            EXPECT_EQ(rows, 25001);
            EXPECT_EQ(tx.integerOf("SELECT 3"), 3);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DatabaseTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return rnf::server::testing::engineName(info.param); });

TEST(DatabaseOpen, BadUrlsFailClearlyWithoutThePassword) {
    struct Case {
        std::string url;
        std::string expected;  // part of the message
    };
    const std::vector<Case> cases = {
        {"sqlite:", "sem caminho"},
        {"mysql://x", "banco desconhecido"},
        {"", "banco desconhecido"},
        {"postgresql://rnf:segredo123@127.0.0.1:1/nada", "a senha do banco não vai na URL"},
        {"postgresql://rnf@127.0.0.1:1/nada?password=segredo123", "a senha do banco não vai na URL"},
        {"postgresql://rnf@127.0.0.1:1/nada", "não foi possível abrir"},
        {"postgresql://rnf@127.0.0.1:1/nada?application_name=a;b", "não pode conter \";\""},
        {"postgresql://rnf:segredo123@[::1/nada", "URL do banco inválida: end of string reached"},
        {"postgresql://rnf@127.0.0.1:1/nada?bogus=1", "URL do banco inválida: invalid URI query parameter: \"bogus\""},
        {"rnf segredo123", "banco desconhecido"},
        {"sqlite:/nonexistent-dir/x/y.db", "não foi possível abrir"},
    };
    for (const auto& c : cases) {
        try {
            db::Database::open(c.url);
            ADD_FAILURE() << "opened " << c.url;
        } catch (const db::DbError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.url << " -> " << message;
            EXPECT_EQ(message.find("segredo123"), std::string::npos) << message;
            EXPECT_NE(message.back(), '\n');
        }
    }
}

TEST(DatabaseOpen, ASqliteDatabaseHeldByAnotherWriterSaysItIsBusy) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    auto holder = fresh.open();
    auto other = fresh.open();
    holder->execute("BEGIN IMMEDIATE");
    other->execute("PRAGMA busy_timeout = 0");
    try {
        other->write([](db::Database&) {});
        ADD_FAILURE() << "the second writer went ahead";
    } catch (const db::DbBusy& busy) {
        EXPECT_EQ(busy.sqlState(), "5");  // SQLITE_BUSY
        EXPECT_NE(std::string(busy.what()).find("locked"), std::string::npos) << busy.what();
    }
    holder->execute("ROLLBACK");
    EXPECT_NO_THROW(other->write([](db::Database&) {}));
}

// The class of an engine's failure, from its code and the state of the connection: what the server answers the
// operator depends on it (unavailable and busy are worth trying again soon; anything else is an internal error).
TEST(DatabaseFailure, EachEnginesCodeIsClassedAsUnavailableBusyOrAnError) {
    enum Class { Unavailable, Busy, Other };
    const struct {
        const char* state;
        bool connectionLost;
        Class expected;
    } cases[] = {
        {"", true, Unavailable},  // the connection is gone, whatever the code
        {"23505", true, Unavailable},
        {"08006", false, Unavailable},  // PostgreSQL: connection failure
        {"08001", false, Unavailable},
        {"57P01", false, Unavailable},  // administrator shutdown
        {"57P02", false, Unavailable},  // crash shutdown
        {"57P03", false, Unavailable},  // cannot connect now
        {"55P03", false, Busy},         // lock not available
        {"40001", false, Busy},         // serialization failure (retries spent)
        {"40P01", false, Busy},         // deadlock
        {"5", false, Busy},             // SQLite: BUSY
        {"6", false, Busy},             // LOCKED
        {"517", false, Busy},           // BUSY_SNAPSHOT (extended)
        {"19", false, Other},           // CONSTRAINT
        {"1", false, Other},
        {"23505", false, Other},  // PostgreSQL: unique violation
        {"57014", false, Other},  // query canceled
        {"", false, Other},
    };
    for (const auto& c : cases) {
        try {
            db::throwDbFailure("falhou", c.state, c.connectionLost);
        } catch (const db::DbUnavailable& e) {
            EXPECT_EQ(c.expected, Unavailable) << c.state;
            EXPECT_EQ(e.sqlState(), c.state);
        } catch (const db::DbBusy& e) {
            EXPECT_EQ(c.expected, Busy) << c.state;
            EXPECT_EQ(e.sqlState(), c.state);
        } catch (const db::DbError& e) {
            EXPECT_EQ(c.expected, Other) << c.state;
            EXPECT_STREQ(e.what(), "falhou");
        }
    }
}

TEST(DatabaseOpen, SqliteConnectionsShareNoMutexAcrossWorkers) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    auto db = fresh.open();
    db->execute("CREATE TABLE T (V TEXT)");
    db->write(
        [](db::Database& tx) { tx.prepare("INSERT INTO T (V) VALUES (?)").bind(std::string(100000, 'v')).exec(); });
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM T"), 1);
    // Each connection stays on its thread: it needs no mutex of its own...
    EXPECT_EQ(sqlite3_db_mutex(*static_cast<sqlite3* const*>(db->nativeHandle().constData())), nullptr);
    // ...and no allocation takes the engine-wide one to keep memory statistics.
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

}  // namespace
