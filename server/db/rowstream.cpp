#include "server/db/rowstream.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

namespace rnf::server::db {

namespace {

constexpr int kBatchRows = 10000;

// "?" placeholders to libpq's "$1", "$2"...; a "?" inside a quoted literal or identifier stays.
std::string numbered(std::string_view sql) {
    std::string text;
    text.reserve(sql.size() + 16);
    int n = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            text += "$" + std::to_string(++n);
            continue;
        }
        text += c;
    }
    return text;
}

std::string valueText(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::Double: {
            char digits[32];
            const auto end = std::to_chars(digits, digits + sizeof digits, value.toDouble()).ptr;
            return std::string(digits, end);
        }
        case QMetaType::QDate:
            return value.toDate().toString(Qt::ISODate).toStdString();
        default:
            return value.toString().toStdString();
    }
}

// ---- PostgreSQL ----

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

[[noreturn]] void failed(PGconn* conn, const PGresult* result, const char* what) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result) : PQerrorMessage(conn);
    if (message.empty())
        message = result ? PQresStatus(PQresultStatus(result)) : "sem resposta";
    throwDbFailure(std::string(what) + ": " + message, state ? state : "", PQstatus(conn) != CONNECTION_OK);
}

Result checked(PGconn* conn, PGresult* raw, ExecStatusType expected, const char* what) {
    Result result(raw);
    if (!result || PQresultStatus(result.get()) != expected)
        failed(conn, result.get(), what);
    return result;
}

// Commands sent together and answered in one round trip (libpq's pipeline mode), after the BEGIN that the
// connection's transaction still owes. finish() waits for every answer; the caller then checks them in order.
//
// libpq keeps the single-row mode that Qt's driver asks for its own statements until a pipeline moves past its
// first command, whose rows would then come one a result: a pipeline's first command answers no rows (the BEGIN,
// a PREPARE, a DECLARE). `alone`: the caller sends one command that answers rows; without a BEGIN to go ahead of
// it, it goes outside pipeline mode (which ends the single-row mode as any statement does).
class Pipeline {
public:
    Pipeline(Database& db, PGconn* conn, bool alone = false) : db_(db), conn_(conn) {
        const std::string begin(db.nativeUse());  // also reads what the connection still waited for
        piped_ = !alone || !begin.empty();
        if (piped_ && PQenterPipelineMode(conn) != 1)
            throwDbFailure(std::string("leitura falhou: ") + PQerrorMessage(conn), "", PQstatus(conn) != CONNECTION_OK);
        if (!begin.empty()) {
            send(begin, {}, false, PGRES_COMMAND_OK, "transação não começou");
            begins_ = true;
        }
    }
    ~Pipeline() {
        // A send that failed: what went out is answered before the connection is used again.
        if (!finished_ && !expected_.empty() && (!piped_ || PQpipelineSync(conn_) == 1))
            collect();
        if (piped_)
            PQexitPipelineMode(conn_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // A statement with parameters; its answer is one of `expected`, in text or binary values.
    void send(const std::string& command, const std::vector<const char*>& values, bool binary,
              ExecStatusType expected, const char* what) {
        db_.countStatement();
        expect(expected, what, PQsendQueryParams(conn_, command.c_str(), static_cast<int>(values.size()), nullptr,
                                                 values.data(), nullptr, nullptr, binary));
    }
    void prepare(const std::string& name, const std::string& command, int parameters) {
        db_.countStatement(true);
        expect(PGRES_COMMAND_OK, "preparação falhou",
               PQsendPrepare(conn_, name.c_str(), command.c_str(), parameters, nullptr));
    }
    void execute(const std::string& name, const std::vector<const char*>& values, bool binary) {
        db_.countStatement();
        expect(PGRES_TUPLES_OK, "consulta falhou",
               PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                   nullptr, binary));
    }

    // Whether the caller's command `i` (0: the first after the BEGIN) succeeded, after finish() threw.
    bool succeeded(std::size_t i) const {
        i += begins_;
        return i < results_.size() && results_[i] && PQresultStatus(results_[i].get()) == expected_[i].status;
    }

    // Every answer, in the order sent; the BEGIN's, when one went first, is checked here.
    std::vector<Result> finish() {
        if (piped_ && PQpipelineSync(conn_) != 1)
            throwDbFailure(std::string("leitura falhou: ") + PQerrorMessage(conn_), "",
                           PQstatus(conn_) != CONNECTION_OK);
        db_.countRoundTrip();
        collect();
        finished_ = true;
        for (std::size_t i = 0; i < results_.size(); ++i)
            if (!results_[i] || PQresultStatus(results_[i].get()) != expected_[i].status)
                failed(conn_, results_[i].get(), expected_[i].what);
        if (begins_)
            results_.erase(results_.begin());
        return std::move(results_);
    }

private:
    struct Expected {
        ExecStatusType status;
        const char* what;
    };
    void expect(ExecStatusType status, const char* what, int sent) {
        if (sent != 1)
            throwDbFailure(std::string(what) + ": " + PQerrorMessage(conn_), "", PQstatus(conn_) != CONNECTION_OK);
        expected_.push_back({status, what});
    }
    // Each command's answer (then the null that ends it), up to the synchronisation point.
    void collect() {
        results_.clear();
        for (std::size_t i = 0; i < expected_.size(); ++i) {
            results_.emplace_back(PQgetResult(conn_));
            if (!results_.back())
                return;  // the connection is gone
            while (PGresult* rest = PQgetResult(conn_))
                PQclear(rest);
        }
        if (!piped_)
            return;
        while (PGresult* rest = PQgetResult(conn_)) {
            const bool sync = PQresultStatus(rest) == PGRES_PIPELINE_SYNC;
            PQclear(rest);
            if (sync)
                break;
        }
    }

    Database& db_;
    PGconn* conn_;
    std::vector<Expected> expected_;
    std::vector<Result> results_;
    bool piped_ = false;
    bool begins_ = false;
    bool finished_ = false;
};

// The batches in libpq's text format, or in its binary format.
void send(PGconn* conn, const std::string& command, bool binary = false) {
    const int sent = binary ? PQsendQueryParams(conn, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)
                            : PQsendQuery(conn, command.c_str());
    if (sent != 1)
        throwDbFailure(std::string("leitura falhou: ") + PQerrorMessage(conn), "", PQstatus(conn) != CONNECTION_OK);
}

// The result of the command sent last, once the command has ended.
Result receive(PGconn* conn) {
    PGresult* result = PQgetResult(conn);
    while (PGresult* rest = PQgetResult(conn))
        PQclear(rest);
    return checked(conn, result, PGRES_TUPLES_OK, "leitura falhou");
}

// A FETCH sent ahead is collected before the connection is used for anything else, also when the rows of the
// batch before could not be written.
struct CollectOnExit {
    PGconn* conn;
    ~CollectOnExit() {
        while (PGresult* rest = PQgetResult(conn))
            PQclear(rest);
    }
};

using ColumnsFn = std::function<void(std::span<const ColumnInfo>)>;
using RowFn = std::function<void(std::span<const RowValue>)>;

ColumnInfo::Type postgresType(Oid type) {
    switch (type) {
        case 20:  // int8
        case 21:  // int2
        case 23:  // int4
            return ColumnInfo::Type::Integer;
        case 700:   // float4
        case 701:   // float8
        case 1700:  // numeric
            return ColumnInfo::Type::Real;
        case 1082:  // date
            return ColumnInfo::Type::Date;
        default:
            return ColumnInfo::Type::Text;
    }
}

// Big-endian whole numbers of libpq's binary format.
std::int64_t bigEndian(const char* bytes, int length) {
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    const int unused = 64 - 8 * length;
    return unused > 0 ? static_cast<std::int64_t>(value << unused) >> unused : static_cast<std::int64_t>(value);
}

// A value of libpq's binary format as the engine holds it.
void binaryValue(Oid type, const char* bytes, int length, RowValue& value) {
    const auto sized = [&](int expected) {
        if (length != expected)
            throw DbError("valor binário de tamanho inesperado (tipo " + std::to_string(type) + ")");
    };
    switch (type) {
        case 16:  // bool
            sized(1);
            value.type = RowValue::Type::Integer;
            value.integer = bytes[0] != 0;
            return;
        case 20:  // int8
        case 21:  // int2
        case 23:  // int4
            sized(type == 20 ? 8 : type == 21 ? 2 : 4);
            value.type = RowValue::Type::Integer;
            value.integer = bigEndian(bytes, length);
            return;
        case 700: {  // float4
            sized(4);
            const auto bits = static_cast<std::uint32_t>(bigEndian(bytes, 4));
            float real;
            std::memcpy(&real, &bits, sizeof real);
            value.type = RowValue::Type::Real;
            value.real = real;
            return;
        }
        case 701: {  // float8
            sized(8);
            const auto bits = static_cast<std::uint64_t>(bigEndian(bytes, 8));
            std::memcpy(&value.real, &bits, sizeof value.real);
            value.type = RowValue::Type::Real;
            return;
        }
        case 1082:  // date: days since 2000-01-01
            sized(4);
            value.type = RowValue::Type::Date;
            value.integer = bigEndian(bytes, 4) + 10957;
            return;
        case 18:    // char
        case 19:    // name
        case 25:    // text
        case 1042:  // bpchar
        case 1043:  // varchar
            value.type = RowValue::Type::Text;
            value.text = {bytes, static_cast<std::size_t>(length)};
            return;
        default:
            throw DbError("coluna de tipo " + std::to_string(type) + " sem forma binária");
    }
}

// The parameters as libpq takes them: texts, a null pointer for NULL.
struct PostgresParams {
    explicit PostgresParams(const std::vector<QVariant>& params) {
        texts.reserve(params.size());
        for (const QVariant& param : params)
            texts.push_back(param.isNull() ? std::string() : valueText(param));
        for (std::size_t i = 0; i < params.size(); ++i)
            values.push_back(params[i].isNull() ? nullptr : texts[i].c_str());
    }
    int count() const { return static_cast<int>(values.size()); }
    std::vector<std::string> texts;
    std::vector<const char*> values;
};

void tellPostgres(const PGresult* result, const ColumnsFn& tell) {
    std::vector<ColumnInfo> infos;
    for (int column = 0; column < PQnfields(result); ++column)
        infos.push_back({PQfname(result, column), postgresType(PQftype(result, column))});
    tell(infos);
}

// Hands the rows of a result over one at a time, in libpq's text or binary format as the result was asked for;
// `between` runs after every row.
template <typename Between>
void handPostgresRows(const PGresult* result, bool binary, const RowFn& fn, Between&& between) {
    std::vector<RowValue> row(static_cast<std::size_t>(PQnfields(result)));
    std::vector<Oid> types;
    for (int column = 0; binary && column < static_cast<int>(row.size()); ++column)
        types.push_back(PQftype(result, column));
    for (int r = 0; r < PQntuples(result); ++r) {
        for (int column = 0; column < static_cast<int>(row.size()); ++column) {
            RowValue& value = row[static_cast<std::size_t>(column)];
            if (PQgetisnull(result, r, column)) {
                value.type = RowValue::Type::Null;
                continue;
            }
            if (binary) {
                binaryValue(types[static_cast<std::size_t>(column)], PQgetvalue(result, r, column),
                            PQgetlength(result, r, column), value);
                continue;
            }
            value.type = RowValue::Type::Text;
            value.text = {PQgetvalue(result, r, column), static_cast<std::size_t>(PQgetlength(result, r, column))};
        }
        fn(row);
        between(r);
    }
}

// A statement prepared on the connection under a name of its own.
class PostgresStatement : public NativeStatement {
public:
    PostgresStatement(PGconn* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
    void release() noexcept override { PQclear(PQexec(conn_, ("DEALLOCATE " + name_).c_str())); }
    const std::string& name() const { return name_; }

private:
    PGconn* conn_;
    std::string name_;
};

// A small answer: the statement kept prepared on the connection (prepared in the same round trip the first time),
// executed, its whole result read at once.
void smallPostgres(Database& db, PGconn* conn, std::string_view sql, const std::vector<QVariant>& params,
                   const ColumnsFn& tell, const RowFn& fn, bool binary) {
    static std::atomic<unsigned> counter{0};
    const std::string text(sql);
    std::unique_ptr<NativeStatement> kept = db.takeNative(text);
    // Back to the connection, also when the rows could not be written.
    struct KeepOnExit {
        Database& db;
        const std::string& sql;
        std::unique_ptr<NativeStatement>& statement;
        ~KeepOnExit() {
            if (statement)
                db.keepNative(sql, std::move(statement));
        }
    } keep{db, text, kept};
    const PostgresParams values(params);
    std::unique_ptr<PostgresStatement> made;
    if (!kept)
        made = std::make_unique<PostgresStatement>(conn, "rnf_consulta_" + std::to_string(counter.fetch_add(1)));
    const std::string& name = made ? made->name() : static_cast<const PostgresStatement&>(*kept).name();
    std::vector<Result> results;
    {
        Pipeline pipeline(db, conn, !made);
        if (made)
            pipeline.prepare(name, numbered(sql), values.count());
        pipeline.execute(name, values.values, binary);
        try {
            results = pipeline.finish();
        } catch (...) {
            // Prepared though its execution failed: kept, so that the engine's statement is not left behind.
            if (made && pipeline.succeeded(0))
                kept = std::move(made);
            throw;
        }
    }
    if (made)
        kept = std::move(made);
    const PGresult* result = results.back().get();
    if (tell)
        tellPostgres(result, tell);
    handPostgresRows(result, binary, fn, [](int) {});
}

void streamPostgres(Database& db, PGconn* conn, std::string_view sql, const std::vector<QVariant>& params,
                    const ColumnsFn& tell, const RowFn& fn, bool binary) {
    static std::atomic<unsigned> counter{0};
    const std::string cursor = "rnf_rows_" + std::to_string(counter.fetch_add(1));
    const PostgresParams values(params);
    const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + numbered(sql);
    const std::string fetch = "FETCH " + std::to_string(kBatchRows) + " FROM " + cursor;
    // The cursor and its first batch in one round trip.
    Result batch;
    {
        Pipeline pipeline(db, conn);
        pipeline.send(declare, values.values, false, PGRES_COMMAND_OK, "consulta falhou");
        pipeline.send(fetch, {}, binary, PGRES_TUPLES_OK, "leitura falhou");
        batch = std::move(pipeline.finish().back());
    }
    const CollectOnExit collect{conn};
    if (tell)
        tellPostgres(batch.get(), tell);
    for (bool more = true; more;) {
        // A short batch is the last one; otherwise the backend reads the next while this one is written.
        more = PQntuples(batch.get()) == kBatchRows;
        if (more) {
            db.countStatement();
            db.countRoundTrip();
            send(conn, fetch, binary);
        }
        handPostgresRows(batch.get(), binary, fn, [&](int r) {
            // Takes in what the backend has sent meanwhile, so that it is not held back by a full socket.
            if (more && r % 1024 == 1023)
                PQconsumeInput(conn);
        });
        if (more)
            batch = receive(conn);
    }
    // The cursor, at its end, closes with the transaction: no round trip for it.
}

// ---- SQLite (the C API on the connection's own handle, inside its transaction) ----

[[noreturn]] void sqliteFail(sqlite3* handle, const char* what, int code) {
    throwDbFailure(std::string(what) + ": " + sqlite3_errmsg(handle), std::to_string(code), false);
}

void bindSqlite(sqlite3* handle, sqlite3_stmt* statement, int index, const QVariant& value) {
    int rc = SQLITE_OK;
    switch (value.isNull() ? QMetaType::UnknownType : value.metaType().id()) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(statement, index);
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(statement, index, value.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(statement, index, value.toDouble());
            break;
        default: {
            const std::string text = valueText(value);
            rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
    }
    if (rc != SQLITE_OK)
        sqliteFail(handle, "parâmetro recusado", rc);
}

// The kind SQLite's rules of affinity give a declared type; Unknown for an expression, which has none, and for a
// text (whose values tell it as well).
ColumnInfo::Type declaredType(const char* declared) {
    std::string type = declared ? declared : "";
    for (char& c : type)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    if (type.empty())
        return ColumnInfo::Type::Unknown;
    if (has("INT"))
        return ColumnInfo::Type::Integer;
    if (has("DATE"))
        return ColumnInfo::Type::Date;
    if (has("REAL") || has("FLOA") || has("DOUB") || has("NUM") || has("DEC"))
        return ColumnInfo::Type::Real;
    return ColumnInfo::Type::Unknown;
}

// The columns of a statement; those without a declared type take the kind of the row's value, when there is one.
std::vector<ColumnInfo> sqliteColumns(sqlite3_stmt* statement, std::span<const RowValue> row) {
    std::vector<ColumnInfo> infos;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        ColumnInfo info{sqlite3_column_name(statement, column), declaredType(sqlite3_column_decltype(statement, column))};
        if (info.type == ColumnInfo::Type::Unknown && static_cast<std::size_t>(column) < row.size()) {
            switch (row[static_cast<std::size_t>(column)].type) {
                case RowValue::Type::Integer:
                    info.type = ColumnInfo::Type::Integer;
                    break;
                case RowValue::Type::Real:
                    info.type = ColumnInfo::Type::Real;
                    break;
                case RowValue::Type::Text:
                    info.type = ColumnInfo::Type::Text;
                    break;
                case RowValue::Type::Null:
                case RowValue::Type::Date:  // PostgreSQL's binary rows only
                    break;
            }
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

// A statement of the connection, finalized when the connection drops it.
class SqliteStatement : public NativeStatement {
public:
    explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
    ~SqliteStatement() override { sqlite3_finalize(statement_); }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_;
};

void streamSqlite(Database& db, sqlite3* handle, std::string_view sql, const std::vector<QVariant>& params,
                  const ColumnsFn& tell, const RowFn& fn) {
    const std::string text(sql);
    std::unique_ptr<NativeStatement> kept = db.takeNative(text);
    if (!kept) {
        sqlite3_stmt* made = nullptr;
        db.countStatement(true);
        const int prepared = sqlite3_prepare_v2(handle, text.data(), static_cast<int>(text.size()), &made, nullptr);
        kept = std::make_unique<SqliteStatement>(made);  // finalizes it, also when the preparation failed
        if (prepared != SQLITE_OK)
            sqliteFail(handle, "preparação falhou", prepared);
    }
    sqlite3_stmt* raw = static_cast<SqliteStatement&>(*kept).get();
    // Reset (holding no lock) and back to the connection, however the rows end.
    struct KeepOnExit {
        Database& db;
        const std::string& sql;
        std::unique_ptr<NativeStatement>& statement;
        sqlite3_stmt* raw;
        ~KeepOnExit() {
            sqlite3_reset(raw);
            sqlite3_clear_bindings(raw);
            db.keepNative(sql, std::move(statement));
        }
    } keep{db, text, kept, raw};
    db.countStatement();
    for (std::size_t i = 0; i < params.size(); ++i)
        bindSqlite(handle, raw, static_cast<int>(i + 1), params[i]);
    std::vector<RowValue> row(static_cast<std::size_t>(sqlite3_column_count(raw)));
    bool told = false;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        for (int column = 0; column < static_cast<int>(row.size()); ++column) {
            RowValue& value = row[static_cast<std::size_t>(column)];
            // One call into the statement a value (each sqlite3_column_* call looks the column up and checks the
            // connection's state again); the value needs no protection, the connection having no mutex.
            sqlite3_value* held = sqlite3_column_value(raw, column);
            switch (sqlite3_value_type(held)) {
                case SQLITE_NULL:
                    value.type = RowValue::Type::Null;
                    break;
                case SQLITE_INTEGER:
                    value.type = RowValue::Type::Integer;
                    value.integer = sqlite3_value_int64(held);
                    break;
                case SQLITE_FLOAT:
                    value.type = RowValue::Type::Real;
                    value.real = sqlite3_value_double(held);
                    break;
                default: {  // text, and a blob's bytes as they stand
                    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(held));
                    value.type = RowValue::Type::Text;
                    value.text = {bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(held))};
                }
            }
        }
        if (tell && !told) {
            tell(sqliteColumns(raw, row));
            told = true;
        }
        fn(row);
    }
    if (rc != SQLITE_DONE)
        sqliteFail(handle, "leitura falhou", rc);
    if (tell && !told)
        tell(sqliteColumns(raw, {}));
}

void streamEither(Database& db, std::string_view sql, const std::vector<QVariant>& params, const ColumnsFn& columns,
                  const RowFn& fn, Answer answer, bool binary) {
    const QVariant handle = db.nativeHandle();
    const char* type = handle.isValid() ? handle.typeName() : "";
    if (db.dialect() == Dialect::PostgreSql) {
        if (!db.inTransaction())
            throw DbError("leitura em lotes fora de uma transação");
        // Qt names the handle after libpq's struct ("pg_conn*"); older versions said "PGconn*".
        if (qstrcmp(type, "pg_conn*") != 0 && qstrcmp(type, "PGconn*") != 0)
            throw DbError("conexão PostgreSQL indisponível");
        PGconn* conn = *static_cast<PGconn* const*>(handle.constData());
        if (answer == Answer::Small)
            return smallPostgres(db, conn, sql, params, columns, fn, binary);
        return streamPostgres(db, conn, sql, params, columns, fn, binary);
    }
    if (qstrcmp(type, "sqlite3*") != 0)
        throw DbError("conexão SQLite indisponível");
    streamSqlite(db, *static_cast<sqlite3* const*>(handle.constData()), sql, params, columns, fn);
}

}  // namespace

void streamRows(Database& db, std::string_view sql, const std::vector<QVariant>& params, const RowFn& fn,
                Answer answer) {
    streamRows(db, sql, params, {}, fn, answer);
}

void streamRows(Database& db, std::string_view sql, const std::vector<QVariant>& params, const ColumnsFn& columns,
                const RowFn& fn, Answer answer) {
    streamEither(db, sql, params, columns, fn, answer, false);
}

void streamNativeRows(Database& db, std::string_view sql, const std::vector<QVariant>& params, const ColumnsFn& columns,
                      const RowFn& fn) {
    streamEither(db, sql, params, columns, fn, Answer::Streamed, true);
}

void streamNativeRows(Database& db, std::string_view sql, const std::vector<QVariant>& params, const RowFn& fn,
                      Answer answer) {
    streamEither(db, sql, params, {}, fn, answer, true);
}

}  // namespace rnf::server::db
