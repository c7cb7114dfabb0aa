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

Result checked(PGconn* conn, PGresult* raw, ExecStatusType expected, const char* what) {
    Result result(raw);
    if (!result || PQresultStatus(result.get()) != expected) {
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        throwDbFailure(std::string(what) + ": " + PQerrorMessage(conn), state ? state : "",
                       PQstatus(conn) != CONNECTION_OK);
    }
    return result;
}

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

// A small answer: the statement kept prepared on the connection, executed, its whole result read at once.
void smallPostgres(Database& db, PGconn* conn, std::string_view sql, const std::vector<QVariant>& params,
                   const ColumnsFn& tell, const RowFn& fn) {
    static std::atomic<unsigned> counter{0};
    const std::string text(sql);
    std::unique_ptr<NativeStatement> kept = db.takeNative(text);
    const PostgresParams values(params);
    if (!kept) {
        auto made = std::make_unique<PostgresStatement>(conn, "rnf_consulta_" + std::to_string(counter.fetch_add(1)));
        db.countStatement(true);
        checked(conn, PQprepare(conn, made->name().c_str(), numbered(sql).c_str(), values.count(), nullptr),
                PGRES_COMMAND_OK, "preparação falhou");
        kept = std::move(made);
    }
    // Back to the connection, also when the rows could not be written.
    struct KeepOnExit {
        Database& db;
        const std::string& sql;
        std::unique_ptr<NativeStatement>& statement;
        ~KeepOnExit() { db.keepNative(sql, std::move(statement)); }
    } keep{db, text, kept};
    db.countStatement();
    const auto& name = static_cast<const PostgresStatement&>(*kept).name();
    const Result result = checked(
        conn, PQexecPrepared(conn, name.c_str(), values.count(), values.values.data(), nullptr, nullptr, 0),
        PGRES_TUPLES_OK, "consulta falhou");
    if (tell)
        tellPostgres(result.get(), tell);
    handPostgresRows(result.get(), false, fn, [](int) {});
}

void streamPostgres(Database& db, PGconn* conn, std::string_view sql, const std::vector<QVariant>& params,
                    const ColumnsFn& tell, const RowFn& fn, bool binary) {
    static std::atomic<unsigned> counter{0};
    const std::string cursor = "rnf_rows_" + std::to_string(counter.fetch_add(1));
    const PostgresParams values(params);
    const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + numbered(sql);
    db.countStatement();
    checked(conn,
            PQexecParams(conn, declare.c_str(), values.count(), nullptr, values.values.data(), nullptr, nullptr, 0),
            PGRES_COMMAND_OK, "consulta falhou");
    const std::string fetch = "FETCH " + std::to_string(kBatchRows) + " FROM " + cursor;
    const CollectOnExit collect{conn};
    db.countStatement();
    send(conn, fetch, binary);
    bool told = false;
    for (bool more = true; more;) {
        const Result batch = receive(conn);
        if (tell && !told) {
            told = true;
            tellPostgres(batch.get(), tell);
        }
        // A short batch is the last one; otherwise the backend reads the next while this one is written.
        more = PQntuples(batch.get()) == kBatchRows;
        if (more) {
            db.countStatement();
            send(conn, fetch, binary);
        }
        handPostgresRows(batch.get(), binary, fn, [&](int r) {
            // Takes in what the backend has sent meanwhile, so that it is not held back by a full socket.
            if (more && r % 1024 == 1023)
                PQconsumeInput(conn);
        });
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
            switch (sqlite3_column_type(raw, column)) {
                case SQLITE_NULL:
                    value.type = RowValue::Type::Null;
                    break;
                case SQLITE_INTEGER:
                    value.type = RowValue::Type::Integer;
                    value.integer = sqlite3_column_int64(raw, column);
                    break;
                case SQLITE_FLOAT:
                    value.type = RowValue::Type::Real;
                    value.real = sqlite3_column_double(raw, column);
                    break;
                default: {  // text, and a blob's bytes as they stand
                    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
                    value.type = RowValue::Type::Text;
                    value.text = {bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, column))};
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
        if (answer == Answer::Small && !binary)
            return smallPostgres(db, conn, sql, params, columns, fn);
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

void streamNativeRows(Database& db, std::string_view sql, const std::vector<QVariant>& params, const RowFn& fn) {
    streamEither(db, sql, params, {}, fn, Answer::Streamed, true);
}

}  // namespace rnf::server::db
