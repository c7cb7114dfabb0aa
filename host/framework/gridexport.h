#pragma once
// Saving a list as the operator sees it: its rows in their order (a sort included), its columns with their
// titles, every value in its display text. A file is written row by row, so memory stays flat however long
// the list is.

#include <QString>

class QWidget;

namespace erp::framework {

class TDBGrid;

// CSV for Brazilian spreadsheets: UTF-8 (with the byte-order mark they look for), ";" between values,
// quotes around a value holding ";", a quote or a line break (its quotes doubled), CRLF line ends.
// Empty on success, else the operator's message (the file is then removed).
QString exportCsv(const TDBGrid& grid, const QString& path);

// XLSX, one sheet with the titles in bold, written in constant memory; numbers as numbers (those shown with
// two decimals in the format "#,##0.00"), everything else as its display text.
QString exportXlsx(const TDBGrid& grid, const QString& path);

// "Exportar…": asks for a file (CSV or XLSX by its ending) and saves the list; a failure is shown.
void exportWithDialog(const TDBGrid& grid, QWidget* parent);

}  // namespace erp::framework
