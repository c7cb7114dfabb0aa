#pragma once
// The peers the data sets are measured against besides the simdjson walk (walk.h): the stock Qt way
// (QJsonDocument into a QStandardItemModel, filtered by a QSortFilterProxyModel) and an in-memory SQLite table
// with an index on the keys.

#include "generate.h"

#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <sqlite3.h>

#include <memory>
#include <string>

namespace bench {

std::unique_ptr<QStandardItemModel> loadQtModel(const std::string& json);

// Accepts the rows whose first three columns equal the keys (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM).
class KeyFilterProxy : public QSortFilterProxyModel {
public:
    void setKeys(const ItemKey& key);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString header_;
    double note_ = 0, item_ = 0;
};

class SqliteTaxes {
public:
    explicit SqliteTaxes(const std::string& taxJson);  // loads the packet's rows, indexes the keys
    ~SqliteTaxes();
    SqliteTaxes(const SqliteTaxes&) = delete;
    SqliteTaxes& operator=(const SqliteTaxes&) = delete;

    // Rows of one item, every value read; returns a checksum.
    double readItem(const ItemKey& key);
    long long rows() const { return rows_; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    long long rows_ = 0;
};

}  // namespace bench
