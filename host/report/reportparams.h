#pragma once
// TReportParams: the parameter list of one report query, as the screen's before-get-query-parameters
// handler sees it: the names the query's text uses, each settable to a value.

#include "host/db/tadoibquery.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>

namespace erp::report {

class TReportParams {
public:
    TReportParams() = default;
    explicit TReportParams(const QStringList& names);  // as written, order of first use
    // The parameters of a statement with :NAME placeholders.
    static TReportParams ofSql(const QString& sql);

    QStringList names() const { return names_; }  // in order of first use, as written
    bool contains(const QString& name) const;     // case-insensitive
    // The parameter of that name (case-insensitive); throws erp::data::DataError when absent.
    erp::db::TParam& ParamByName(const QString& name);
    // Its value; invalid QVariant (SQL NULL) when none was set or the name is absent.
    QVariant value(const QString& name) const;

private:
    QStringList names_;
    std::map<QString, erp::db::TParam> params_;  // by upper-case name
};

}  // namespace erp::report
