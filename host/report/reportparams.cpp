/*
 * Keeps each parameter twice, as a list in first-use spelling and in a map under its upper-case
 * name that holds the value, so lookups ignore case.
 */
#include "host/report/reportparams.h"

#include "host/data/packet.h"
#include "host/db/sqlparams.h"

namespace erp::report {

TReportParams::TReportParams(const QStringList& names) {
    for (const QString& name : names) {
        if (contains(name))
            continue;
        names_ << name;
        // Indexing creates the entry with a default TParam, which lets contains() drop a later
        // spelling: "cod" after "COD" adds nothing.
        params_[name.toUpper()];
    }
}

TReportParams TReportParams::ofSql(const QString& sql) {
    return TReportParams(erp::db::placeholderNames(sql));
}

bool TReportParams::contains(const QString& name) const {
    return params_.count(name.toUpper()) > 0;
}

erp::db::TParam& TReportParams::ParamByName(const QString& name) {
    const auto found = params_.find(name.toUpper());
    if (found == params_.end())
        throw erp::data::DataError("A consulta do relatório não tem o parâmetro '" + name.toStdString() + "'.");
    return found->second;
}

QVariant TReportParams::value(const QString& name) const {
    const auto found = params_.find(name.toUpper());
    return found == params_.end() ? QVariant() : found->second.value();
}

}  // namespace erp::report
