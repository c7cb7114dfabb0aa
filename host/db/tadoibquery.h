#pragma once
// TADOIBQuery: a read-only query on dtmDBGeral whose rows load into the data set, so bound controls
// and the list search show them like any client data set's rows.
//
//   TADOIBQuery qry;
//   qry.SQL << "SELECT F.CDFILIAL, F.NMFILIAL FROM FILIAL F"
//           << " JOIN FILIOPER O ON O.CDFILIAL = F.CDFILIAL WHERE O.CDOPERADOR = :P_CDOPERADOR";
//   qry.ParamByName("P_CDOPERADOR").setValue(Operador());
//   qry.Open();

#include "host/data/dataset.h"
#include "host/db/dtmdbgeral.h"

#include <QStringList>
#include <QVariant>

#include <map>

namespace erp::db {

class TParam {
public:
    void setValue(const QVariant& value) { value_ = value; }
    TParam& operator=(const QVariant& value) {
        value_ = value;
        return *this;
    }
    const QVariant& value() const { return value_; }

private:
    QVariant value_;
};

class TADOIBQuery : public erp::data::ClientDataSet {
    Q_OBJECT
public:
    explicit TADOIBQuery(QObject* parent = nullptr, TdtmDBGeral* database = nullptr);

    QStringList SQL;  // the statement, line by line; its :NAME placeholders are its parameters

    // The parameter of that name (as written after ':', case-insensitive); throws erp::data::DataError
    // when the SQL text has no such placeholder.
    TParam& ParamByName(const QString& name);
    // Runs the statement (a read; anything that would write is refused by the connection) and loads
    // every row. Throws DbError with the database's reason; the previous rows stay on failure.
    void Open();
    // Forgets the rows (the data set becomes empty); parameters are kept.
    void Close();

    // The placeholder names of a statement, in order of first use, without ':' (literals, quoted
    // names, comments and '::' casts skipped).
    static QStringList placeholders(const QString& sql);

private:
    QString text() const;
    const erp::data::Field* declaredField(const QString& name) const;  // case-insensitive
    TdtmDBGeral* database_;
    std::map<QString, TParam> params_;  // by upper-case name
};

}  // namespace erp::db
