/*
 * Gathers values one at a time and writes them as multi-row INSERTs. A batch goes out when its
 * last value arrives, the remainder on flush() or destruction. Before either write the parent is
 * flushed, and through it its own parent, so referenced rows exist first.
 */
#include "server/db/bulkinsert.h"

#include <exception>

namespace rnf::server::db {

namespace {
constexpr std::size_t kMaxParameters = 900;  // well below both engines' limit on bound parameters
}

// With 7 columns a batch is 900 / 7 = 128 rows, 896 values; beyond 900 columns it is one row.
BulkInsert::BulkInsert(Database& db, std::string table, std::vector<std::string> columns)
    : db_(db),
      table_(std::move(table)),
      columns_(std::move(columns)),
      batchRows_(std::max<std::size_t>(1, kMaxParameters / columns_.size())) {
    pending_.reserve(batchRows_ * columns_.size());
}

BulkInsert::~BulkInsert() noexcept(false) {
    // While an exception unwinds, pending rows are dropped: a second throw from here would end the
    // program.
    if (!std::uncaught_exceptions())
        flush();
}

std::string BulkInsert::sql(std::size_t rows) const {
    std::string text = "INSERT INTO " + table_ + " (";
    for (std::size_t c = 0; c < columns_.size(); ++c)
        text += (c ? ", " : "") + columns_[c];
    text += ") VALUES ";
    const std::string row = "(" + placeholders(columns_.size()) + ")";
    for (std::size_t r = 0; r < rows; ++r)
        text += (r ? ", " : "") + row;
    return text;
}

BulkInsert& BulkInsert::operator<<(const QVariant& value) {
    pending_.push_back(value);
    if (pending_.size() == batchRows_ * columns_.size()) {
        if (parent_)
            parent_->flush();
        // The batch size is fixed, so one text serves every full batch; exec() rewinds the
        // parameters for the next.
        if (!full_)
            full_ = std::make_unique<Query>(db_.prepare(sql(batchRows_)));
        for (const QVariant& v : pending_)
            full_->bind(v);
        full_->exec();
        rows_ += static_cast<std::int64_t>(batchRows_);
        pending_.clear();
    }
    return *this;
}

void BulkInsert::flush() {
    if (pending_.empty())
        return;
    if (parent_)
        parent_->flush();
    const std::size_t rows = pending_.size() / columns_.size();
    Query query = db_.prepare(sql(rows));
    for (const QVariant& v : pending_)
        query.bind(v);
    query.exec();
    rows_ += static_cast<std::int64_t>(rows);
    pending_.clear();
}

}  // namespace rnf::server::db
