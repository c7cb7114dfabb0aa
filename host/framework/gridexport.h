#pragma once
// Saving and copying a list as the operator sees it: its rows in their order (a sort included), the columns
// the list shows with their titles and then the fields its screen shows beside it, every value in its
// display text (a status lamp in words), then the lines of the list's totals (its count and sums, as the status
// line shows them). A file is written row by row, so memory stays flat however long
// the list is, under a temporary name renamed over the chosen one once complete: a failed or cancelled
// export leaves no half-written file behind.

#include "host/framework/listtotals.h"

#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace erp::data {
class ClientDataSet;
}

namespace erp::framework {

class TDBGrid;
struct TColumn;

// Told every few thousand rows the rows written and the rows to write; returning false cancels the export.
using ExportProgress = std::function<bool(long long done, long long total)>;

// What an export returns when its progress cancelled it.
QString exportCancelled();

// Why a file cannot be written at `path`, in the operator's words (the folder is missing, no permission…),
// for a message that says which file.
QString fileWriteProblem(const QString& path);

// The columns an export or a copy of the list carries: the shown ones in their visual order, then the
// grid's detailColumns not already among them.
std::vector<TColumn> exportedColumns(const TDBGrid& grid);

// The given rows of the grid (grid rows, any order) as text: a line of titles, then one line per row in
// the grid's order, values separated by tabs. What Ctrl+C and "Copiar" put on the clipboard.
QString rowsText(const TDBGrid& grid, std::vector<int> rows);

// CSV for Brazilian spreadsheets: UTF-8 (with the byte-order mark they look for), ";" between values,
// quotes around a value holding ";", a quote or a line break (its quotes doubled), CRLF line ends.
// Empty on success, else the operator's message (nothing is left at the path).
QString exportCsv(const TDBGrid& grid, const QString& path, const ExportProgress& progress = {});

// XLSX, one sheet with the titles in bold, written in constant memory; numbers as numbers (those shown with
// two decimals in the format "#,##0.00"), everything else as its display text.
QString exportXlsx(const TDBGrid& grid, const QString& path, const ExportProgress& progress = {});

// One sheet of a workbook: every row the data set holds, whatever its filter, in its index order.
struct ExportSheet {
    QString name;  // the sheet's tab (at most 31 characters)
    const erp::data::ClientDataSet* set;
    std::vector<TColumn> columns;  // fields of the set; a title left empty takes the field's label
    TotalsPlan totals = {};        // the sheet's totals, after its last row (over every row of the set)
};

// One XLSX with a sheet per entry, in constant memory, as exportXlsx writes a sheet.
QString exportWorkbook(const std::vector<ExportSheet>& sheets, const QString& path,
                       const ExportProgress& progress = {});

// "Exportar…": asks for a file (CSV or XLSX by its ending, in the folder used last) and saves the list with
// its progress and a "Cancelar"; a failure is shown.
void exportWithDialog(const TDBGrid& grid, QWidget* parent);
// "Exportar tudo…": the same for a workbook.
void exportWorkbookWithDialog(const std::vector<ExportSheet>& sheets, const QString& suggestedName,
                              QWidget* parent);

}  // namespace erp::framework
