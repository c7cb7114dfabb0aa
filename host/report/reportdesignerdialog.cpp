/*
 * Keeps the data sources that definitions refer to by name and prepares a statement's parameters,
 * letting the screen's handler fill them.
 */
#include "host/report/reportdesignerdialog.h"

#include "host/data/dataset.h"

namespace erp::report {

TReportDesignerDialog::TReportDesignerDialog(QObject* parent) : QObject(parent) {}

bool TReportDesignerDialog::ExistParam(const TReportParams& params, const QString& name) const {
    return params.contains(name);
}

void TReportDesignerDialog::addDataSource(const QString& name, erp::data::DataSource* source) {
    sources_[name] = source;
}

erp::data::DataSource* TReportDesignerDialog::dataSource(const QString& name) const {
    const auto found = sources_.find(name);
    // Null both for an unknown name and for a source destroyed since, because QPointer clears
    // itself. Names are matched case-sensitively here.
    return found == sources_.end() ? nullptr : found->second.data();
}

TReportParams TReportDesignerDialog::queryParams(const QString& sql) {
    TReportParams params = TReportParams::ofSql(sql);
    bool flag = false;
    if (OnBeforeGetQueryParams)
        OnBeforeGetQueryParams(params, flag);
    return params;
}

}  // namespace erp::report
