#pragma once
// Inserts many rows into one table with multi-row INSERT statements of bound values, prepared once per
// batch size (the demo loader).

#include "server/db/database.h"

#include <QVariant>

#include <string>
#include <vector>

namespace rnf::server::db {

class BulkInsert {
public:
    BulkInsert(Database& db, std::string table, std::vector<std::string> columns);
    ~BulkInsert() noexcept(false);  // flushes; call flush() yourself to see errors at a place you choose

    // Rows whose foreign keys point into `parent`'s table: the parent's pending rows are written first.
    void referencing(BulkInsert& parent) { parent_ = &parent; }
    BulkInsert& operator<<(const QVariant& value);  // the next value of the current row
    void flush();
    std::int64_t rows() const { return rows_; }

private:
    std::string sql(std::size_t rows) const;

    Database& db_;
    std::string table_;
    std::vector<std::string> columns_;
    std::size_t batchRows_;
    std::vector<QVariant> pending_;
    std::unique_ptr<Query> full_;
    BulkInsert* parent_ = nullptr;
    std::int64_t rows_ = 0;
};

}  // namespace rnf::server::db
