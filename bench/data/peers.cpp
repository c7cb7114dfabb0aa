/*
 * Gives two other ways to hold a packet's rows and find those of one item. In Qt, the whole JSON
 * document is parsed and copied into a model of one object per cell, which a proxy then filters by
 * testing rows against the keys. In SQLite, the constructor decodes the packet, fills and indexes
 * a table and prepares one query, which readItem binds and runs again for each key.
 */
#include "peers.h"

#include "host/data/column.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace bench {

std::unique_ptr<QStandardItemModel> loadQtModel(const std::string& json) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())));
    if (!document.isObject())
        throw std::runtime_error("QJsonDocument could not read the packet");
    const QJsonObject packet = document.object();
    const QJsonArray fields = packet.value("fields").toArray();
    const QJsonArray rows = packet.value("rows").toArray();
    // Sized in advance, so that setting the items fills existing cells instead of growing the
    // model row by row.
    auto model = std::make_unique<QStandardItemModel>(static_cast<int>(rows.size()), static_cast<int>(fields.size()));
    for (int column = 0; column < fields.size(); ++column)
        model->setHeaderData(column, Qt::Horizontal, fields[column].toObject().value("name").toString());
    for (int row = 0; row < rows.size(); ++row) {
        const QJsonArray values = rows[row].toArray();
        for (int column = 0; column < values.size(); ++column) {
            auto* item = new QStandardItem;
            item->setData(values[column].toVariant(), Qt::DisplayRole);
            // The model takes ownership of the item here and deletes it with itself.
            model->setItem(row, column, item);
        }
    }
    return model;
}

void KeyFilterProxy::setKeys(const ItemKey& key) {
    header_ = QString::fromStdString(key.header);
    note_ = key.note;
    item_ = key.item;
    // Comes after the three assignments because it makes the proxy test the rows again; without it
    // the rows of the former key would stay.
    invalidateFilter();
}

// Tests the header first, so a row of another header costs one read. Exact comparison of the
// doubles works because notes and items are small whole numbers.
bool KeyFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* source = sourceModel();
    return source->data(source->index(sourceRow, 0, sourceParent)).toString() == header_ &&
           source->data(source->index(sourceRow, 1, sourceParent)).toDouble() == note_ &&
           source->data(source->index(sourceRow, 2, sourceParent)).toDouble() == item_;
}

namespace {

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the next line frees SQLite's own message.
        const std::string text = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

}  // namespace

SqliteTaxes::SqliteTaxes(const std::string& taxJson) {
    using erp::data::FieldKind;
    const erp::data::Packet packet = erp::data::decodePacket(taxJson);
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open");
    std::string create = "CREATE TABLE taxes(", insert = "INSERT INTO taxes VALUES(";
    for (std::size_t i = 0; i < packet.fields().size(); ++i) {
        create +=
            (i ? "," : "") + packet.fields()[i].name + (packet.fields()[i].kind == FieldKind::Text ? " TEXT" : " REAL");
        insert += i ? ",?" : "?";
    }
    exec(db_, (create + ")").c_str());
    // One transaction around the inserts, as SQLite would otherwise commit after each row.
    exec(db_, "BEGIN");
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, (insert + ")").c_str(), -1, &statement, nullptr);
    const int columns = static_cast<int>(packet.fields().size());
    for (erp::data::row_t row = 0; row < packet.rowCount(); ++row) {
        // A reset keeps the old bindings, so each column is bound again, nulls included, or a
        // value of the row before would remain. Parameters count from 1, hence c + 1.
        // SQLITE_STATIC makes no copy: the text must stay in place until the step has run.
        for (int c = 0; c < columns; ++c) {
            const erp::data::Column& column = packet.column(c);
            if (column.isNull(row))
                sqlite3_bind_null(statement, c + 1);
            else if (column.kind() == FieldKind::Text)
                sqlite3_bind_text(statement, c + 1, column.text(row).data(), static_cast<int>(column.text(row).size()),
                                  SQLITE_STATIC);
            else
                sqlite3_bind_double(statement, c + 1, column.number(row));
        }
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    exec(db_, "COMMIT");
    // Built after the load, so the inserts need not keep it up to date.
    exec(db_, "CREATE INDEX taxes_keys ON taxes(NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM)");
    sqlite3_prepare_v2(db_, "SELECT * FROM taxes WHERE NUM_SEQ_HEADER = ? AND NUM_SEQ_CORPO = ? AND NUM_SEQ_ITEM = ?",
                       -1, &select_, nullptr);
    rows_ = packet.rowCount();
}

SqliteTaxes::~SqliteTaxes() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(select_);
    sqlite3_close(db_);
}

// Adds numbers as they are and texts by their length in UTF-16 units, so ICMS counts 4; a null
// adds 0, and a key without rows returns 0.
double SqliteTaxes::readItem(const ItemKey& key) {
    sqlite3_bind_text(select_, 1, key.header.data(), static_cast<int>(key.header.size()), SQLITE_STATIC);
    sqlite3_bind_double(select_, 2, key.note);
    sqlite3_bind_double(select_, 3, key.item);
    double sum = 0;
    while (sqlite3_step(select_) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(select_); ++c) {
            if (sqlite3_column_type(select_, c) == SQLITE_TEXT)
                sum += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select_, c)),
                                         sqlite3_column_bytes(select_, c))
                           .size();
            else
                sum += sqlite3_column_double(select_, c);
        }
    }
    // Needed before the next call, as SQLite rejects new bindings on a statement that has been
    // stepped and not reset.
    sqlite3_reset(select_);
    return sum;
}

}  // namespace bench
