#pragma once
// The server's connection to its database: SQLite (one branch office) or PostgreSQL (many servers, one database).
//
// Qt Sql connections belong to the thread that opened them: a Database is used by one thread only, and
// DatabasePool hands every worker thread its own. Every value that comes from outside is a bound parameter;
// no SQL text is ever built from request data.
//
// Stored forms, the same on both engines: dates are DATE columns holding ISO dates (SQLite keeps the text
// "YYYY-MM-DD", which sorts and compares as a date; bind QDate or that text); instants are BIGINT epoch seconds;
// money and quantities are DOUBLE PRECISION; codes are TEXT.

#include <QDate>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

class QSqlDatabase;
class QSqlQuery;

namespace rnf::server::db {

// A database failure. what() is a clear message for the log (never holds a password); sqlState() is the
// engine's error code where it gives one (PostgreSQL SQLSTATE such as "40001", SQLite's numeric code as text).
class DbError : public std::runtime_error {
public:
    DbError(const std::string& message, std::string sqlState = {});
    const std::string& sqlState() const { return sqlState_; }

private:
    std::string sqlState_;
};

// The database cannot be reached now (connection lost, server down): the pool tries again, waiting longer
// after each failure. what() is the cause, for the log.
class DbUnavailable : public DbError {
public:
    using DbError::DbError;
};

// Another connection kept what the statement needed: the database longer than the busy timeout (SQLite), a lock
// that could not be had or a conflict that retries did not resolve (PostgreSQL).
class DbBusy : public DbError {
public:
    using DbError::DbError;
};

// Throws the engine's failure as its class: DbUnavailable when the connection is gone (connectionLost, or a
// PostgreSQL SQLSTATE of a lost connection or a server shutting down), DbBusy for SQLite's BUSY and LOCKED (also
// as extended codes) and PostgreSQL's lock and serialization failures, DbError for anything else.
[[noreturn]] void throwDbFailure(const std::string& message, const std::string& sqlState, bool connectionLost);

enum class Dialect { Sqlite, PostgreSql };

class Database;

// One prepared statement with positional "?" parameters. Bind in order, exec, then step through the rows.
// Prepared once per connection: when the Query goes, its statement goes back to the connection's cache, ready for
// the next prepare() of the same SQL text.
class Query {
public:
    Query(Query&&) noexcept;
    Query& operator=(Query&&) noexcept;
    ~Query();

    Query& bind(const QVariant& value);  // next positional parameter; a null QVariant binds NULL
    Query& bind(const QString& value);
    Query& bind(std::string_view value);
    Query& bind(const char* value) { return bind(std::string_view(value)); }
    Query& bind(std::int64_t value);
    Query& bind(int value) { return bind(static_cast<std::int64_t>(value)); }
    Query& bind(double value);
    Query& bind(const QDate& value);  // stored as the ISO date "YYYY-MM-DD"

    // Runs the statement with the bound values (which are then cleared, ready for the next exec); throws DbError.
    Query& exec();
    bool next();  // the next row of a SELECT; false at the end
    bool isNull(int column) const;
    QVariant value(int column) const;
    QString text(int column) const;          // empty for NULL
    std::int64_t integer(int column) const;  // 0 for NULL
    double real(int column) const;           // 0 for NULL
    QDate date(int column) const;            // invalid for NULL
    int rowsAffected() const;

    QSqlQuery& raw();  // the underlying Qt query, for the rare need this class does not cover

private:
    friend class Database;
    Query(std::unique_ptr<QSqlQuery> query, std::string sql, Database* home);
    void giveBack() noexcept;
    std::unique_ptr<QSqlQuery> query_;
    std::string sql_;
    Database* home_ = nullptr;  // whose cache takes the statement back
    int nextParam_ = 0;
};

// A statement that the streaming reader prepared through the engine's own API (rowstream.h), kept by the
// connection that prepared it.
class NativeStatement {
public:
    virtual ~NativeStatement() = default;
    // Before it is dropped from a connection that stays open (PostgreSQL: DEALLOCATE).
    virtual void release() noexcept {}
};

// What a connection has asked of its engine: statements run (transaction control, every execution, every fetch),
// those that had to be prepared (parsed) first, and the times it waited for PostgreSQL's answer (statements sent
// together wait once; none on SQLite, which runs in the process).
struct StatementCounts {
    std::uint64_t run = 0;
    std::uint64_t prepared = 0;
    std::uint64_t roundTrips = 0;
};

// One open connection. Not thread-safe: one thread uses it (see DatabasePool).
class Database {
public:
    // "sqlite:PATH" (WAL, busy timeout, foreign keys on; the file is created when missing),
    // "postgresql://user@host[:port][,host2[:port2]]/dbname[?sslmode=verify-full&...]", read as libpq reads it
    // (every connection parameter of its query is honoured), or a libpq service name (as in pg_service.conf).
    // A password in the URL is refused: it comes from the password file or the service file. Throws DbError,
    // whose text never holds what the URL held as a password.
    static std::unique_ptr<Database> open(const std::string& url);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Dialect dialect() const { return dialect_; }
    const std::string& displayUrl() const { return displayUrl_; }  // the URL without its password

    // A fresh prepared statement. The SQL text must be constant: values go in through bind().
    Query prepare(std::string_view sql);
    // Runs one statement without parameters (DDL, pragmas). Throws DbError.
    void execute(std::string_view sql);
    // The first column of the first row of a constant query as an integer (0 when it returns no row).
    std::int64_t integerOf(std::string_view sql);

    // Runs fn in a write transaction and commits it; rolls back and rethrows on any exception.
    // SQLite: BEGIN IMMEDIATE, waiting up to the busy timeout for other writers. PostgreSQL: fn is run again
    // (a bounded number of times) when the transaction fails with a serialization failure or a deadlock, so
    // fn must do nothing but database work.
    void write(const std::function<void(Database&)>& fn);
    // Runs fn in a read transaction (one consistent snapshot on PostgreSQL) and ends it; while a SharedReads of
    // this connection lives, in the transaction that the reads share. PostgreSQL: the BEGIN goes with the
    // transaction's first statement (in the same round trip when the streaming reader runs it; none at all when
    // fn runs nothing), and the COMMIT is sent without waiting for its answer, which the next use of the
    // connection reads.
    void read(const std::function<void(Database&)>& fn);
    bool inTransaction() const { return inTransaction_; }

    // Takes a lock held until the end of the current write transaction, keyed by a number, shared by every
    // server on the same database (PostgreSQL advisory lock; on SQLite the write transaction is already exclusive).
    void lockForTransaction(std::int64_t key);

    // True when the database answers a trivial query.
    bool ping();
    // What keeps the database from serving reads and writes, in Portuguese for /health; empty when nothing.
    std::string problem();
    // PostgreSQL: the server ended the connection (restart, administrator); looks without a round trip.
    bool connectionLost();

    // The engine's own connection handle (a QVariant holding sqlite3* or PGconn*), for the streaming reader.
    QVariant nativeHandle() const;
    // The streaming reader's statements: one kept for `sql` (taken out of the cache: give it back when done), or
    // null; keepNative puts one (back) in.
    std::unique_ptr<NativeStatement> takeNative(const std::string& sql);
    void keepNative(const std::string& sql, std::unique_ptr<NativeStatement> statement);
    // Before the streaming reader uses the engine's own handle: what the connection still waits for is read (the
    // answer of a COMMIT sent ahead), and the BEGIN that the current transaction still owes is handed over, to be
    // sent ahead of the reader's own statements in the same round trip (empty when there is none).
    std::string_view nativeUse();

    const StatementCounts& statementCounts() const { return counts_; }
    void countStatement(bool prepared = false) {  // the streaming reader's, through the engine's own API
        ++counts_.run;
        counts_.prepared += prepared;
    }
    void countRoundTrip() { counts_.roundTrips += dialect_ == Dialect::PostgreSql; }

private:
    friend class Query;
    friend class SharedReads;
    Database(Dialect dialect, const QString& driver);
    void begin(bool writing);
    void commit();
    void rollback() noexcept;
    void endSharedRead() noexcept;
    void settle() noexcept;  // PostgreSQL: reads what the connection still waits for (a COMMIT sent ahead)
    void sendBegin();        // the BEGIN still owed, before a statement through Qt
    void giveBack(std::string sql, std::unique_ptr<QSqlQuery> query) noexcept;

    // Statements not in use, by SQL text, each with the turn of its last use; the least recently used go first
    // when there are more than a connection keeps.
    template <typename T>
    struct Idle {
        std::unique_ptr<T> statement;
        std::uint64_t used = 0;
    };

    Dialect dialect_;
    std::unique_ptr<QSqlDatabase> db_;
    std::string connectionName_;
    std::string displayUrl_;
    std::string sqlitePath_;
    bool inTransaction_ = false;
    bool writing_ = false;        // the open transaction is a write
    bool beginOwed_ = false;      // PostgreSQL: a read transaction begun whose BEGIN is not sent yet
    bool commitUnread_ = false;   // PostgreSQL: a COMMIT sent whose answer is not read yet
    int sharing_ = 0;          // SharedReads alive on this connection
    bool sharedOpen_ = false;  // the read transaction they share is open
    StatementCounts counts_;
    std::uint64_t turn_ = 0;
    std::unordered_map<std::string, Idle<QSqlQuery>> idle_;
    std::unordered_map<std::string, Idle<NativeStatement>> idleNative_;
};

// While it lives, the reads of a PostgreSQL connection share one read transaction (one snapshot), begun by the
// first and committed when it goes: a request's session check and the calls it admits, in one BEGIN ... COMMIT.
// A write commits what was shared before it begins. Nothing on SQLite, whose transactions cost no round trip.
class SharedReads {
public:
    explicit SharedReads(Database& db);
    ~SharedReads();
    SharedReads(const SharedReads&) = delete;
    SharedReads& operator=(const SharedReads&) = delete;

private:
    Database* db_;  // null on SQLite
};

// "?, ?, ?": placeholders for a list of bound values (the SQL text never holds the values themselves);
// "NULL" for an empty list, so that "IN (...)" stays valid and matches nothing.
std::string placeholders(std::size_t count);

// SQLite: the file beside the database that keeps sessions and failed logins ("sqlite:PATH-sessoes"), so that
// a long write to the database (a generation) never holds logins and logouts up. Empty for PostgreSQL,
// whose row locks do not reach them.
std::string sessionStoreUrl(const std::string& url);

// One Database per worker thread, opened on the thread's first request and kept while the pool lives.
// A connection the server ended is opened again on the thread's next request; while that fails, local()
// throws DbUnavailable at once, trying again after a wait that doubles up to a few seconds.
// Destroy the pool only after the threads that used it have stopped.
class DatabasePool {
public:
    explicit DatabasePool(std::string url);
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    Database& local();  // the calling thread's connection; throws DbUnavailable when it cannot be opened
    // The calling thread's connection to where sessions and failed logins are kept (local() on PostgreSQL).
    Database& sessions();
    const std::string& url() const { return url_; }
    std::size_t openConnections() const;  // to the database and the session store, over every thread

private:
    struct Slot {
        std::unique_ptr<Database> db;
        std::chrono::steady_clock::time_point retryAt;
        std::chrono::milliseconds backoff{0};
        std::string failure;  // why the last attempt to open failed
    };
    Database& connection(std::unordered_map<std::thread::id, Slot>& perThread, const std::string& url);

    std::string url_;
    std::string sessionsUrl_;
    std::mutex mutex_;
    std::unordered_map<std::thread::id, Slot> connections_;  // each slot used by its own thread only
    std::unordered_map<std::thread::id, Slot> sessionConnections_;
    std::atomic<std::size_t> open_{0};
};

}  // namespace rnf::server::db
