#include "host/report/reportrunner.h"

#include "host/report/reportdesignerdialog.h"

namespace erp::report {

ReportRunner::ReportRunner(const ReportDefinition& definition, TReportDesignerDialog& designer, PageHeading heading)
    : definition_(definition), designer_(designer), heading_(std::move(heading)) {}

int ReportRunner::paint(QPagedPaintDevice&) { return 0; }
int ReportRunner::writeText(QIODevice&) { return 0; }

}  // namespace erp::report
