#include "server/db/rowstream.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>

#include <libpq-fe.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <string>

namespace rnf::server {

namespace {

constexpr int batchRows = 10000;

// "?" placeholders to libpq's "$1", "$2"...; a "?" inside a quoted literal or identifier stays.
std::string numbered(std::string_view sql) {
    std::string text;
    text.reserve(sql.size() + 16);
    int n = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote) quote = 0;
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
        case QMetaType::QDate: return value.toDate().toString(Qt::ISODate).toStdString();
        default: return value.toString().toStdString();
    }
}

// ---- PostgreSQL ----

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PgBatch : public RowBatch {
public:
    explicit PgBatch(PGresult* result) : result_(result) {}
    int rows() const override { return PQntuples(result_); }
    int columns() const override { return PQnfields(result_); }
    bool isNull(int row, int column) const override { return PQgetisnull(result_, row, column) == 1; }
    std::string_view text(int row, int column) const override {
        return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
    }

private:
    PGresult* result_;
};

Result checked(PGconn* conn, PGresult* raw, ExecStatusType expected, const char* what) {
    Result result(raw);
    if (!result || PQresultStatus(result.get()) != expected) {
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        throw DbError(std::string(what) + ": " + PQerrorMessage(conn), state ? state : "");
    }
    return result;
}

void streamPostgres(PGconn* conn, std::string_view sql, const std::vector<QVariant>& params,
                    const std::function<void(const RowBatch&)>& fn) {
    static std::atomic<unsigned> counter{0};
    const std::string cursor = "rnf_rows_" + std::to_string(counter.fetch_add(1));
    std::vector<std::string> texts;
    std::vector<const char*> values;
    texts.reserve(params.size());
    for (const QVariant& param : params) texts.push_back(param.isNull() ? std::string() : valueText(param));
    for (std::size_t i = 0; i < params.size(); ++i) values.push_back(params[i].isNull() ? nullptr : texts[i].c_str());
    const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + numbered(sql);
    checked(conn, PQexecParams(conn, declare.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0),
            PGRES_COMMAND_OK, "consulta falhou");
    const std::string fetch = "FETCH " + std::to_string(batchRows) + " FROM " + cursor;
    while (true) {
        Result batch = checked(conn, PQexec(conn, fetch.c_str()), PGRES_TUPLES_OK, "leitura falhou");
        if (PQntuples(batch.get()) == 0) break;
        fn(PgBatch(batch.get()));
    }
    checked(conn, PQexec(conn, ("CLOSE " + cursor).c_str()), PGRES_COMMAND_OK, "fechamento do cursor falhou");
}

// ---- SQLite (through Qt: the engine is in-process, values cost little to fetch) ----

class TextBatch : public RowBatch {
public:
    explicit TextBatch(int columns) : columns_(columns) {}
    int rows() const override { return rows_; }
    int columns() const override { return columns_; }
    bool isNull(int row, int column) const override { return nulls_[index(row, column)]; }
    std::string_view text(int row, int column) const override { return values_[index(row, column)]; }

    bool fill(QSqlQuery& query) {
        rows_ = 0;
        const std::size_t cells = static_cast<std::size_t>(batchRows / 10) * static_cast<std::size_t>(columns_);
        values_.resize(cells);
        nulls_.resize(cells);
        while (rows_ < batchRows / 10 && query.next()) {
            for (int column = 0; column < columns_; ++column) {
                const QVariant value = query.value(column);
                const std::size_t at = index(rows_, column);
                nulls_[at] = value.isNull();
                values_[at] = value.isNull() ? std::string() : valueText(value);
            }
            ++rows_;
        }
        return rows_ > 0;
    }

private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column);
    }
    int columns_;
    int rows_ = 0;
    std::vector<std::string> values_;
    std::vector<char> nulls_;
};

}  // namespace

void streamRows(Database& db, std::string_view sql, const std::vector<QVariant>& params,
                const std::function<void(const RowBatch&)>& fn) {
    if (db.dialect() == Dialect::postgresql) {
        if (!db.inTransaction()) throw DbError("leitura em lotes fora de uma transação");
        const QVariant handle = db.nativeHandle();
        // Qt names the handle after libpq's struct ("pg_conn*"); older versions said "PGconn*".
        const char* type = handle.isValid() ? handle.typeName() : "";
        if (qstrcmp(type, "pg_conn*") != 0 && qstrcmp(type, "PGconn*") != 0)
            throw DbError("conexão PostgreSQL indisponível");
        return streamPostgres(*static_cast<PGconn* const*>(handle.constData()), sql, params, fn);
    }
    Query query = db.prepare(sql);
    for (const QVariant& param : params) query.bind(param);
    query.exec();
    TextBatch batch(query.raw().record().count());
    while (batch.fill(query.raw())) fn(batch);
}

}  // namespace rnf::server
