/*
 * Turns grids and data sets into CSV files, XLSX workbooks or tab-separated text. The sources are
 * first reduced to a Table, which holds the columns, a row count and a function from export row to
 * storage row, so the XLSX writer does not care where the rows come from. The writers visit rows
 * in order, open a ReadRowScope on each, take the cell texts and feed the totals inside that
 * scope, then report progress outside it. Files are built beside the target and replace it as the
 * last step. Results travel as strings: empty for success, the exportCancelled text for a cancel,
 * and otherwise a message for the operator.
 */
#include "host/framework/gridexport.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/hostservices.h"
#include "host/framework/jobprogress.h"
#include "host/framework/listtotals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace erp::framework {

using erp::data::ClientDataSet;
using erp::data::FieldKind;
using erp::data::row_t;

namespace {

// Rows between two progress calls; a cancel is therefore noticed at these steps and once more at
// the end.
constexpr long long kRowsPerProgress = 4096;

// The rows and columns an export reads: a list's view in its order, or every row of a data set.
struct Table {
    // Borrowed, as is `control`: the data set and grid must outlive the table, and their rows
    // should not change while it is being read.
    const ClientDataSet* set = nullptr;
    std::vector<TColumn> columns;  // titles filled in
    long long rows = 0;
    // Takes an export row from 0 to rows - 1 and gives the row number that ReadRowScope expects.
    std::function<row_t(long long)> storageRow;
    const QObject* control = nullptr;  // named in the log when a text handler fails
    TotalsPlan totals;                 // summed as the rows are written, in lines after them
};

// The lines of totals after the rows: one per group of the tally, its title in the first column that sums
// nothing (none when every column sums), each sum in the column of its field (a sum whose field is not exported
// is left out).
struct TotalsLine {
    QString title;
    int titleColumn = -1;
    std::vector<std::pair<std::size_t, double>> sums;  // column, value
};

// Expects a tally that has already seen the table's rows. The matching of columns to sums is
// worked out once and reused for every group. With columns Code, Name, Value and one sum on Value,
// the pair is (2, 0) and the title goes to column 0.
std::vector<TotalsLine> totalsLines(const Table& table, const TotalsTally& tally) {
    std::vector<TotalsLine> lines;
    if (table.totals.empty() || table.columns.empty())
        return lines;
    std::vector<std::pair<std::size_t, std::size_t>> placed;  // column, sum
    for (std::size_t column = 0; column < table.columns.size(); ++column)
        for (std::size_t sum = 0; sum < table.totals.sums.size(); ++sum)
            if (table.columns[column].fieldName == table.totals.sums[sum].fieldName)
                placed.emplace_back(column, sum);
    // Stays -1 when every column carries a sum; writers must test for that before using it as an
    // index.
    int titleColumn = -1;
    for (std::size_t column = 0; column < table.columns.size() && titleColumn < 0; ++column)
        if (std::none_of(placed.begin(), placed.end(), [&](const auto& at) { return at.first == column; }))
            titleColumn = int(column);
    for (const TotalsTally::Group& group : tally.groups()) {
        TotalsLine line{TotalsTally::lineTitle(group), titleColumn, {}};
        for (const auto& [column, sum] : placed)
            line.sums.emplace_back(column, group.sums[sum]);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Reads the field's current record, so the caller must hold a ReadRowScope on the wanted row. A
// column without a field gives empty text, and a describe function gets the display text and has
// the last word.
QString cellText(const TColumn& column, const QObject* control) {
    if (!column.field)
        return {};
    const QString text = detail::displayTextOrBlank(*column.field, control);
    return column.describe ? column.describe(text) : text;
}

Table gridTable(const TDBGrid& grid) {
    const DataSetModel& model = grid.model();
    Table table{model.dataSet(), exportedColumns(grid), model.rowCount(), nullptr, &grid, grid.totals};
    // Set after the table is built because the lambda needs the table's own data set. It goes from
    // grid row to view position to storage row, which keeps the operator's sort. The model is
    // captured by reference, so the grid has to stay alive.
    table.storageRow = [&model, set = table.set](long long row) {
        return set->viewRow(model.viewPosition(int(row)));
    };
    return table;
}

// An inactive data set counts as zero rows, which still yields a sheet with its titles.
Table sheetTable(const ExportSheet& sheet) {
    Table table{sheet.set, sheet.columns, sheet.set->active() ? (long long)sheet.set->loadedRowCount() : 0,
                [set = sheet.set](long long row) { return set->indexedRow(row_t(row)); }, sheet.set, sheet.totals};
    for (TColumn& column : table.columns) {
        // Fields are looked up again by name in this sheet's set, whatever pointer the column came
        // with. A name the set lacks leaves a null field: the column stays, titled with the field
        // name if it had no title, and its cells are empty.
        column.field = sheet.set->findField(column.fieldName);
        if (column.title.isEmpty())
            column.title = column.field ? column.field->displayLabel() : column.fieldName;
    }
    return table;
}

// Reports every few thousand rows; false once the operator cancelled.
class Tally {
public:
    // Keeps a reference to the progress function, so that function must outlive the tally. One
    // tally can serve several tables, in which case the total covers them all.
    Tally(const ExportProgress& progress, long long total) : progress_(progress), total_(total) {}
    // The short-circuit order counts the row first and calls the function on multiples of 4096
    // only. For 10,000 rows that means calls at 4096 and 8192, with finished() reporting 10,000.
    // An empty function never cancels.
    bool row() { return ++done_ % kRowsPerProgress != 0 || !progress_ || progress_(done_, total_); }
    bool finished() const { return !progress_ || progress_(done_, total_); }

private:
    const ExportProgress& progress_;
    long long total_;
    long long done_ = 0;
};

// Scans UTF-8 bytes, which cannot mistake part of a letter for a separator, since bytes of
// multi-byte characters are all 128 or above. The value a;"b" is written as "a;""b""".
void appendCsvValue(QByteArray& line, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    if (!bytes.contains(';') && !bytes.contains('"') && !bytes.contains('\n') && !bytes.contains('\r')) {
        line += bytes;
        return;
    }
    line += '"';
    for (const char byte : bytes) {
        if (byte == '"')
            line += '"';
        line += byte;
    }
    line += '"';
}

QString failure(const QString& path, const QString& reason) {
    return QStringLiteral("Não foi possível salvar \"%1\": %2.").arg(path, reason);
}

// The XLSX side: one sheet of a table, its titles in bold.
class XlsxBook {
public:
    explicit XlsxBook(const QString& file) {
        lxw_workbook_options options{};
        // In this mode the library keeps just the current row in memory, so cells must be written
        // row by row downwards; going back to an earlier row is not possible.
        options.constant_memory = LXW_TRUE;
        const QByteArray name = QFile::encodeName(file);
        book_ = workbook_new_opt(name.constData(), &options);
        if (!book_)
            return;
        bold_ = workbook_add_format(book_);
        format_set_bold(bold_);
        // Numbers stay numbers, so the sheet can sum them: those the list shows with two decimals
        // ("#,##0.00") in that format, the others in the sheet's general one.
        money_ = workbook_add_format(book_);
        format_set_num_format(money_, "#,##0.00");
        moneyBold_ = workbook_add_format(book_);
        format_set_num_format(moneyBold_, "#,##0.00");
        format_set_bold(moneyBold_);
    }
    // Covers the exits that skip close(), such as a cancel. close() leaves book_ null, so the
    // workbook is not freed twice.
    ~XlsxBook() {
        if (book_)
            workbook_close(book_);
    }
    bool opened() const { return book_ != nullptr; }

    // False when cancelled; `error_` tells a failure. A table longer than a sheet holds (1,048,576 rows with
    // the titles) goes on in further sheets, "Itens (2)", "Itens (3)"…, each with the titles.
    bool write(const QString& sheetName, const Table& table, Tally& tally) {
        std::vector<char> numeric;
        // A column with a describe function is written as text even over a numeric field, because
        // its words differ from the number.
        for (const TColumn& column : table.columns)
            numeric.push_back(column.field && !column.describe &&
                              (column.field->kind() == FieldKind::Float || column.field->kind() == FieldKind::Integer));
        const QString decimalPoint = QLocale().decimalPoint();
        // Judges the text the list shows, by the decimal point of the default locale. With a comma
        // as decimal point, "1.234,50" qualifies, while "12,5" does not.
        const auto twoDecimals = [&](const QString& shown) {
            return shown.size() > 3 && shown.mid(shown.size() - 3, 1) == decimalPoint && shown.back().isDigit() &&
                   shown.at(shown.size() - 2).isDigit();
        };
        // One row of every sheet is taken by the titles, leaving 1,048,575 for data.
        constexpr long long kRowsPerSheet = LXW_ROW_MAX - 1;
        lxw_worksheet* sheet = nullptr;
        TotalsTally sums(table.totals, table.set);
        // The `!sheet` test lets an empty table through once, so its sheet and titles are still
        // made; the break below then ends the loop. A library error ends it as well.
        for (long long row = 0; (row < table.rows || !sheet) && error_ == LXW_NO_ERROR; ++row) {
            if (row % kRowsPerSheet == 0) {
                const long long part = row / kRowsPerSheet + 1;
                // The base name is cut to 24 characters, which leaves 7 of the 31 allowed for a
                // suffix such as " (2)". An empty name stays empty, and the library then names the
                // sheet.
                sheet = addSheet(part == 1 || sheetName.isEmpty()
                                     ? sheetName
                                     : QStringLiteral("%1 (%2)").arg(sheetName.left(24)).arg(part));
                // True here means "not cancelled": error_ is already set, and close() will report
                // it.
                if (!sheet)
                    return true;
                for (size_t at = 0; at < table.columns.size(); ++at)
                    text(sheet, 0, lxw_col_t(at), table.columns[at].title, bold_);
            }
            if (row >= table.rows)
                break;
            const auto line = lxw_row_t(row % kRowsPerSheet + 1);
            {
                // Closed before the progress step: what runs meanwhile (a repaint, a detail pane) reads the
                // current record, not this row.
                ClientDataSet::ReadRowScope scope(*table.set, table.storageRow(row));
                for (size_t at = 0; at < table.columns.size(); ++at) {
                    // The text is made for numeric columns too: it shows whether the value is
                    // blank, which leaves the cell empty instead of writing 0, and whether the
                    // two-decimal format applies.
                    const QString shown = cellText(table.columns[at], table.control);
                    if (numeric[at] && !shown.isEmpty() && error_ == LXW_NO_ERROR)
                        error_ = worksheet_write_number(sheet, line, lxw_col_t(at), table.columns[at].field->asFloat(),
                                                        twoDecimals(shown) ? money_ : nullptr);
                    else
                        text(sheet, line, lxw_col_t(at), shown, nullptr);
                }
                // Must stay inside the scope, while the data set still stands on this row.
                sums.add();
            }
            if (!tally.row())
                return false;
        }
        // The totals below the last row, on the last sheet (where it has room for them).
        const std::vector<TotalsLine> totals = totalsLines(table, sums);
        auto line = lxw_row_t(table.rows == 0 ? 1 : (table.rows - 1) % kRowsPerSheet + 2);
        if (line + totals.size() > LXW_ROW_MAX)
            return true;
        for (const TotalsLine& total : totals) {
            if (total.titleColumn >= 0)
                text(sheet, line, lxw_col_t(total.titleColumn), total.title, bold_);
            for (const auto& [column, value] : total.sums)
                if (error_ == LXW_NO_ERROR)
                    error_ = worksheet_write_number(sheet, line, lxw_col_t(column), value, moneyBold_);
            ++line;
        }
        return true;
    }

    // Writes the file; the reason of a failure, else empty.
    QString close() {
        const lxw_error closed = workbook_close(std::exchange(book_, nullptr));  // frees it whatever happened
        // An error from writing cells came first and explains more, so it takes precedence over
        // the result of closing.
        if (error_ != LXW_NO_ERROR)
            return QString::fromUtf8(lxw_strerror(error_));
        if (closed != LXW_NO_ERROR)
            return QString::fromUtf8(lxw_strerror(closed));
        return {};
    }

private:
    // Cuts the name to the 31 characters a sheet tab may have. A null result sets error_, which
    // stops the row loop and turns later text() calls into no-ops.
    lxw_worksheet* addSheet(const QString& name) {
        const QByteArray utf8 = name.left(31).toUtf8();
        lxw_worksheet* sheet = workbook_add_worksheet(book_, name.isEmpty() ? nullptr : utf8.constData());
        if (!sheet)
            error_ = LXW_ERROR_SHEETNAME_ALREADY_USED;
        return sheet;
    }
    // Keeps the first error: once one is set nothing more is written, so close() reports the
    // original cause. Empty values leave the cell untouched.
    void text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const QString& value, lxw_format* format) {
        if (error_ == LXW_NO_ERROR && !value.isEmpty())
            error_ = worksheet_write_string(sheet, row, column, value.toUtf8().constData(), format);
    }

    lxw_workbook* book_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* money_ = nullptr;
    lxw_format* moneyBold_ = nullptr;
    lxw_error error_ = LXW_NO_ERROR;
};

// Writes the tables to a temporary file beside `path`, then renames it over `path`.
QString writeXlsx(const QString& path, const std::vector<std::pair<QString, Table>>& tables,
                  const ExportProgress& progress) {
    // Reserves a unique name in the target's own folder, so the final rename stays within one file
    // system. The object removes the file when it goes out of scope, unless told otherwise further
    // down.
    QTemporaryFile reserved(QFileInfo(path).absoluteDir().filePath(QStringLiteral(".exportando-XXXXXX.xlsx")));
    if (!reserved.open())
        return failure(path, fileWriteProblem(path));
    const QString part = reserved.fileName();
    // Closed because the library opens the file itself, by name; the file and its automatic
    // removal remain.
    reserved.close();
    long long total = 0;
    for (const auto& [name, table] : tables)
        total += table.rows;
    Tally tally(progress, total);
    // Declared after `reserved` so that it is destroyed first: on an early return the workbook is
    // closed before its file is removed.
    XlsxBook book(part);
    if (!book.opened())
        return failure(path, QStringLiteral("a pasta de trabalho não pôde ser criada"));
    for (const auto& [name, table] : tables)
        if (!book.write(name, table, tally))
            return exportCancelled();  // `reserved` removes the part
    // Closing is what completes the file on disk, so it has to succeed before the rename. The
    // cancel check after it is the last point at which the old file at `path` is still untouched.
    if (const QString reason = book.close(); !reason.isEmpty())
        return failure(path, reason);
    if (!tally.finished())
        return exportCancelled();
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0)
        return failure(path, fileWriteProblem(path));
    reserved.setAutoRemove(false);  // it is the file now
    // Temporary files are created for the owner alone; this gives the finished file ordinary
    // permissions, writable by its owner and readable by the others.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return {};
}

// Recognises a cancel by comparing texts, so every cancelled export has to return exactly
// exportCancelled(). Success and cancel show nothing.
void showUnlessCancelled(const QString& fault) {
    if (!fault.isEmpty() && fault != exportCancelled())
        host().showError(fault);
}

}  // namespace

QString exportCancelled() {
    return QStringLiteral("Exportação cancelada.");
}

// Meant to be called after a write has failed: it inspects the path and returns the first obstacle
// found, going from the folder to the file. When none of the checks explains the failure, the
// general wording at the end is used.
QString fileWriteProblem(const QString& path) {
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists())
        return QStringLiteral("a pasta \"%1\" não existe").arg(folder.filePath());
    if (!folder.isDir())
        return QStringLiteral("\"%1\" não é uma pasta").arg(folder.filePath());
    if (file.isDir())
        return QStringLiteral("já existe uma pasta com esse nome");
    if (!folder.isWritable() || (file.exists() && !file.isWritable()))
        return QStringLiteral("sem permissão para gravar em \"%1\"").arg(folder.filePath());
    return QStringLiteral("o sistema recusou a gravação (disco cheio ou indisponível?)");
}

std::vector<TColumn> exportedColumns(const TDBGrid& grid) {
    const DataSetModel& model = grid.model();
    std::vector<TColumn> columns;
    const QHeaderView* header = grid.horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        // Walks the header by screen position and maps back to the model's column, so columns the
        // operator has moved are exported where they are seen.
        const int logical = header->logicalIndex(visual);
        if (grid.isColumnHidden(logical) || logical >= int(model.columns().size()))
            continue;
        TColumn column = model.columns()[size_t(logical)];
        column.title = model.headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
        columns.push_back(std::move(column));
    }
    const ClientDataSet* set = model.dataSet();
    for (TColumn column : grid.detailColumns) {
        column.field = set ? set->findField(column.fieldName) : nullptr;
        // Compares with everything collected so far, so a field listed twice among the detail
        // columns is added once too.
        const bool shown = std::any_of(columns.begin(), columns.end(),
                                       [&](const TColumn& other) { return other.fieldName == column.fieldName; });
        if (!column.field || shown)
            continue;
        if (column.title.isEmpty())
            column.title = column.field->displayLabel();
        columns.push_back(std::move(column));
    }
    return columns;
}

QString rowsText(const TDBGrid& grid, std::vector<int> rows) {
    if (rows.empty())
        return {};
    // The rows arrive by value, so sorting leaves the caller's list alone. Repeated rows are not
    // merged and would appear twice.
    std::sort(rows.begin(), rows.end());
    const Table table = gridTable(grid);
    QString text;
    // Shared by titles and rows: the caller passes what to take from a column, and this adds the
    // tabs and the line end.
    const auto line = [&](auto valueOf) {
        for (size_t at = 0; at < table.columns.size(); ++at) {
            if (at > 0)
                text += QLatin1Char('\t');
            text += valueOf(table.columns[at]);
        }
        text += QLatin1Char('\n');
    };
    line([](const TColumn& column) { return column.title; });
    for (const int row : rows) {
        ClientDataSet::ReadRowScope scope(*table.set, table.storageRow(row));
        line([&](const TColumn& column) { return cellText(column, table.control); });
    }
    return text;
}

QString exportCsv(const TDBGrid& grid, const QString& path, const ExportProgress& progress) {
    // Without a commit the destructor discards the temporary, so each early return leaves the old
    // file as it was.
    QSaveFile file(path);  // a temporary beside the file, renamed over it once complete
    if (!file.open(QIODevice::WriteOnly))
        return failure(path, fileWriteProblem(path));
    const Table table = gridTable(grid);
    Tally tally(progress, table.rows);
    // Begins with the UTF-8 byte-order mark, which therefore precedes the titles in the first
    // write.
    QByteArray chunk("\xEF\xBB\xBF");
    const auto line = [&](auto valueOf) {
        for (size_t at = 0; at < table.columns.size(); ++at) {
            if (at > 0)
                chunk += ';';
            appendCsvValue(chunk, valueOf(table.columns[at]));
        }
        chunk += "\r\n";
    };
    line([](const TColumn& column) { return column.title; });
    TotalsTally sums(table.totals, table.set);
    for (long long row = 0; row < table.rows; ++row) {
        {
            ClientDataSet::ReadRowScope scope(*table.set, table.storageRow(row));
            line([&](const TColumn& column) { return cellText(column, table.control); });
            sums.add();
        }
        // Lines gather in memory and are written once 64 KiB is reached. A short write counts as a
        // failure.
        if (chunk.size() >= (1 << 16)) {
            if (file.write(chunk) != chunk.size())
                return failure(path, fileWriteProblem(path));
            chunk.clear();
        }
        if (!tally.row())
            return exportCancelled();  // QSaveFile drops the temporary
    }
    for (const TotalsLine& total : totalsLines(table, sums)) {
        // One cell per exported column, blank unless it takes the title or a sum. line() asks for
        // values once per column from left to right, which lets the counter `at` stand in for the
        // column.
        std::vector<QString> cells(table.columns.size());
        if (total.titleColumn >= 0)
            cells[std::size_t(total.titleColumn)] = total.title;
        for (const auto& [column, value] : total.sums)
            cells[column] = erp::data::formatMoney(value);
        std::size_t at = 0;
        line([&](const TColumn&) { return cells[at++]; });
    }
    if (file.write(chunk) != chunk.size())
        return failure(path, fileWriteProblem(path));
    // Asked before the commit, since afterwards the previous file is already replaced.
    if (!tally.finished())
        return exportCancelled();
    if (!file.commit())
        return failure(path, fileWriteProblem(path));
    return {};
}

QString exportXlsx(const TDBGrid& grid, const QString& path, const ExportProgress& progress) {
    // The empty name leaves the naming of the sheet to the library.
    return writeXlsx(path, {{QString(), gridTable(grid)}}, progress);
}

QString exportWorkbook(const std::vector<ExportSheet>& sheets, const QString& path, const ExportProgress& progress) {
    std::vector<std::pair<QString, Table>> tables;
    for (const ExportSheet& sheet : sheets)
        tables.emplace_back(sheet.name, sheetTable(sheet));
    return writeXlsx(path, tables, progress);
}

void exportWithDialog(const TDBGrid& grid, QWidget* parent) {
    const QString csv = QStringLiteral("Planilha CSV (*.csv)");
    const QString xlsx = QStringLiteral("Pasta de trabalho do Excel (*.xlsx)");
    QString path = host().saveFileName(QStringLiteral("Exportar"), grid.accessibleName() + QStringLiteral(".csv"),
                                       csv + QStringLiteral(";;") + xlsx);
    if (path.isEmpty())
        return;
    // The ending of the name decides the format, in any letter case: "lista.XLSX" gives a
    // workbook, while "lista" becomes "lista.csv".
    const bool asXlsx = path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive);
    if (!asXlsx && !path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        path += QStringLiteral(".csv");
    JobProgress progress(parent, QStringLiteral("Exportar"), QStringLiteral("Exportando"), QStringLiteral("linhas"));
    // std::ref makes the export call this very progress object instead of a copy of it.
    showUnlessCancelled(asXlsx ? exportXlsx(grid, path, std::ref(progress)) : exportCsv(grid, path, std::ref(progress)));
}

void exportWorkbookWithDialog(const std::vector<ExportSheet>& sheets, const QString& suggestedName, QWidget* parent) {
    QString path = host().saveFileName(QStringLiteral("Exportar tudo"), suggestedName,
                                       QStringLiteral("Pasta de trabalho do Excel (*.xlsx)"));
    if (path.isEmpty())
        return;
    // Any other ending is kept and extended, so "resumo.csv" becomes "resumo.csv.xlsx".
    if (!path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        path += QStringLiteral(".xlsx");
    JobProgress progress(parent, QStringLiteral("Exportar tudo"), QStringLiteral("Exportando"), QStringLiteral("linhas"));
    showUnlessCancelled(exportWorkbook(sheets, path, std::ref(progress)));
}

}  // namespace erp::framework
