#pragma once
// TReportDesignerDialog: the report runner of a report screen (its rpddPadrao). It raises the screen's
// before-get-query-parameters event with each query's parameter list before the query runs, and knows
// the data sources that definitions may name.

#include "host/report/reportparams.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>

namespace erp::data {
class DataSource;
}

namespace erp::report {

class TReportDesignerDialog : public QObject {
    Q_OBJECT
public:
    explicit TReportDesignerDialog(QObject* parent = nullptr);

    // Raised with the query's parameter list before each query of a report runs. `flag` comes in false;
    // the runner ignores what the handler leaves in it.
    std::function<void(TReportParams& params, bool& flag)> OnBeforeGetQueryParams;
    // True when the list holds a parameter of that name (case-insensitive).
    bool ExistParam(const TReportParams& params, const QString& name) const;

    // Data sources a definition can name in "dataSource"; its rows are read through the source's data
    // set's current view (filter on, index order). The source is not owned.
    void addDataSource(const QString& name, erp::data::DataSource* source);
    erp::data::DataSource* dataSource(const QString& name) const;  // null when none has that name

    // The parameters of a statement, after the event has filled them.
    TReportParams queryParams(const QString& sql);

private:
    std::map<QString, QPointer<erp::data::DataSource>> sources_;
};

}  // namespace erp::report
