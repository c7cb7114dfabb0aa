#pragma once
// The report runner: reads a definition's rows (its query on dtmDBGeral or through the server, see
// reportdata.h, or a registered data source)
// and lays them out page by page: heading, column titles, group headers, rows, group footers with
// their count and sums, the grand total. The same layout drives the painted pages (preview, printer,
// PDF) and the text file, and a first pass counts the pages without painting, for "Página N de M".
// Rows are streamed: memory does not grow with them. The query's parameters are asked for once per run
// (the before-get-query-parameters event); the counting pass and the drawing pass each run the query,
// both inside one read transaction so that they see the same rows.

#include "host/report/definition.h"

#include <QDateTime>
#include <QString>

class QIODevice;
class QPagedPaintDevice;

namespace erp::report {

class TReportDesignerDialog;

// What every page's heading shows besides the columns.
struct PageHeading {
    QString scope;   // branch scope, from the screen
    QString period;  // from the screen
    QString operatorCode;
    QDateTime printedAt;
};

class ReportRunner {
public:
    // The designer supplies the query parameters (its event) and the data sources.
    ReportRunner(const ReportDefinition& definition, TReportDesignerDialog& designer, PageHeading heading);
    ~ReportRunner();

    // Paints every page on the device (its page layout is set here from the definition's orientation).
    // Returns the number of pages. Throws DefinitionError, erp::db::DbError.
    int paint(QPagedPaintDevice& device);
    // Writes the report as UTF-8 text: fixed-width columns, the same heading on every page, a form
    // feed between pages. Returns the number of pages.
    int writeText(QIODevice& out);

    static constexpr int kTextLinesPerPage = 66;  // heading included

private:
    class Rows;
    const ReportDefinition& definition_;
    TReportDesignerDialog& designer_;
    PageHeading heading_;
};

}  // namespace erp::report
