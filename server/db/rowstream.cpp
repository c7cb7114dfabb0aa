#include "server/db/rowstream.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

namespace rnf::server {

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

void streamPostgres(PGconn* conn, std::string_view sql, const std::vector<QVariant>& params, const ColumnsFn& tell,
                    const RowFn& fn, bool binary = false) {
    static std::atomic<unsigned> counter{0};
    const std::string cursor = "rnf_rows_" + std::to_string(counter.fetch_add(1));
    std::vector<std::string> texts;
    std::vector<const char*> values;
    texts.reserve(params.size());
    for (const QVariant& param : params)
        texts.push_back(param.isNull() ? std::string() : valueText(param));
    for (std::size_t i = 0; i < params.size(); ++i)
        values.push_back(params[i].isNull() ? nullptr : texts[i].c_str());
    const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + numbered(sql);
    checked(conn,
            PQexecParams(conn, declare.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                         nullptr, 0),
            PGRES_COMMAND_OK, "consulta falhou");
    const std::string fetch = "FETCH " + std::to_string(kBatchRows) + " FROM " + cursor;
    const CollectOnExit collect{conn};
    send(conn, fetch, binary);
    std::vector<RowValue> row;
    bool told = false;
    for (bool more = true; more;) {
        const Result batch = receive(conn);
        const int rows = PQntuples(batch.get());
        const int columns = PQnfields(batch.get());
        if (tell && !told) {
            told = true;
            std::vector<ColumnInfo> infos;
            for (int column = 0; column < columns; ++column)
                infos.push_back({PQfname(batch.get(), column), postgresType(PQftype(batch.get(), column))});
            tell(infos);
        }
        // A short batch is the last one; otherwise the backend reads the next while this one is written.
        more = rows == kBatchRows;
        if (more)
            send(conn, fetch, binary);
        std::vector<Oid> types;
        for (int column = 0; binary && column < columns; ++column)
            types.push_back(PQftype(batch.get(), column));
        row.resize(static_cast<std::size_t>(columns));
        for (int r = 0; r < rows; ++r) {
            for (int column = 0; column < columns; ++column) {
                RowValue& value = row[static_cast<std::size_t>(column)];
                if (PQgetisnull(batch.get(), r, column)) {
                    value.type = RowValue::Type::Null;
                    continue;
                }
                if (binary) {
                    binaryValue(types[static_cast<std::size_t>(column)], PQgetvalue(batch.get(), r, column),
                                PQgetlength(batch.get(), r, column), value);
                    continue;
                }
                value.type = RowValue::Type::Text;
                value.text = {PQgetvalue(batch.get(), r, column),
                              static_cast<std::size_t>(PQgetlength(batch.get(), r, column))};
            }
            fn(row);
            // Takes in what the backend has sent meanwhile, so that it is not held back by a full socket.
            if (more && r % 1024 == 1023)
                PQconsumeInput(conn);
        }
    }
    checked(conn, PQexec(conn, ("CLOSE " + cursor).c_str()), PGRES_COMMAND_OK, "fechamento do cursor falhou");
}

// ---- SQLite (the C API on the connection's own handle, inside its transaction) ----

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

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
                    break;
            }
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

void streamSqlite(sqlite3* handle, std::string_view sql, const std::vector<QVariant>& params, const ColumnsFn& tell,
                  const RowFn& fn) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(raw);
    if (prepared != SQLITE_OK)
        sqliteFail(handle, "preparação falhou", prepared);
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

}  // namespace

void streamRows(Database& db, std::string_view sql, const std::vector<QVariant>& params, const RowFn& fn) {
    streamRows(db, sql, params, {}, fn);
}

namespace {

void streamEither(Database& db, std::string_view sql, const std::vector<QVariant>& params, const ColumnsFn& columns,
                  const RowFn& fn, bool binary) {
    const QVariant handle = db.nativeHandle();
    const char* type = handle.isValid() ? handle.typeName() : "";
    if (db.dialect() == Dialect::PostgreSql) {
        if (!db.inTransaction())
            throw DbError("leitura em lotes fora de uma transação");
        // Qt names the handle after libpq's struct ("pg_conn*"); older versions said "PGconn*".
        if (qstrcmp(type, "pg_conn*") != 0 && qstrcmp(type, "PGconn*") != 0)
            throw DbError("conexão PostgreSQL indisponível");
        return streamPostgres(*static_cast<PGconn* const*>(handle.constData()), sql, params, columns, fn, binary);
    }
    if (qstrcmp(type, "sqlite3*") != 0)
        throw DbError("conexão SQLite indisponível");
    streamSqlite(*static_cast<sqlite3* const*>(handle.constData()), sql, params, columns, fn);
}

}  // namespace

void streamRows(Database& db, std::string_view sql, const std::vector<QVariant>& params, const ColumnsFn& columns,
                const RowFn& fn) {
    streamEither(db, sql, params, columns, fn, false);
}

void streamNativeRows(Database& db, std::string_view sql, const std::vector<QVariant>& params, const RowFn& fn) {
    streamEither(db, sql, params, {}, fn, true);
}

}  // namespace rnf::server
