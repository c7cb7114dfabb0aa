#pragma once
// Reading big answers fast and in bounded memory: the rows of a SELECT handed over in batches, each value
// as the text the engine prints (numbers in decimal, dates "YYYY-MM-DD"), without converting it to a Qt value
// and back. PostgreSQL: a cursor declared with the bound values and fetched a batch at a time through libpq.
// SQLite: the prepared statement stepped a batch at a time.

#include "server/db/database.h"

#include <QVariant>

#include <functional>
#include <string_view>
#include <vector>

namespace rnf::server {

class RowBatch {
public:
    virtual ~RowBatch() = default;
    virtual int rows() const = 0;
    virtual int columns() const = 0;
    virtual bool isNull(int row, int column) const = 0;
    virtual std::string_view text(int row, int column) const = 0;  // empty for NULL
};

// Runs a SELECT with "?" parameters bound to `params` (in order) and calls fn for each batch of rows.
// On PostgreSQL it must run inside a transaction (Database::read or write). Throws DbError.
void streamRows(Database& db, std::string_view sql, const std::vector<QVariant>& params,
                const std::function<void(const RowBatch&)>& fn);

}  // namespace rnf::server
