#include "host/framework/gridexport.h"

#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"
#include "host/framework/hostservices.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>

#include <xlsxwriter.h>

#include <memory>

namespace erp::framework {

namespace {

// The columns as shown, in their visual order; hidden ones left out.
std::vector<int> shownColumns(const TDBGrid& grid) {
    std::vector<int> columns;
    const QHeaderView* header = grid.horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual)
        if (const int column = header->logicalIndex(visual); !grid.isColumnHidden(column))
            columns.push_back(column);
    return columns;
}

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

QString writeFailure(const QString& path, const QString& reason) {
    QFile::remove(path);
    return QStringLiteral("Não foi possível salvar \"%1\": %2.").arg(path, reason);
}

}  // namespace

QString exportCsv(const TDBGrid& grid, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return writeFailure(path, file.errorString());
    const DataSetModel& model = grid.model();
    const std::vector<int> columns = shownColumns(grid);
    QByteArray chunk("\xEF\xBB\xBF");
    const auto line = [&](auto valueOf) {
        for (size_t at = 0; at < columns.size(); ++at) {
            if (at > 0)
                chunk += ';';
            appendCsvValue(chunk, valueOf(columns[at]));
        }
        chunk += "\r\n";
    };
    line([&](int column) { return model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(); });
    for (int row = 0; row < model.rowCount(); ++row) {
        line([&](int column) { return model.index(row, column).data().toString(); });
        if (chunk.size() >= (1 << 16)) {
            if (file.write(chunk) != chunk.size())
                return writeFailure(path, file.errorString());
            chunk.clear();
        }
    }
    if (file.write(chunk) != chunk.size() || !file.flush())
        return writeFailure(path, file.errorString());
    return {};
}

QString exportXlsx(const TDBGrid& grid, const QString& path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook* workbook = workbook_new_opt(name.constData(), &options);
    if (!workbook)
        return writeFailure(path, QStringLiteral("a pasta de trabalho não pôde ser criada"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    const DataSetModel& model = grid.model();
    const std::vector<int> columns = shownColumns(grid);
    // Numbers stay numbers, so the sheet can sum them: those the list shows with two decimals ("#,##0.00")
    // in that format, the others in the sheet's general one.
    lxw_format* money = workbook_add_format(workbook);
    format_set_num_format(money, "#,##0.00");
    const QString decimalPoint = QLocale().decimalPoint();
    const auto twoDecimals = [&](const QString& text) {
        return text.size() > 3 && text.mid(text.size() - 3, 1) == decimalPoint && text.back().isDigit() &&
               text.at(text.size() - 2).isDigit();
    };
    lxw_error failure = LXW_NO_ERROR;
    const auto write = [&](lxw_row_t row, lxw_col_t at, const QString& text, lxw_format* format) {
        if (failure == LXW_NO_ERROR && !text.isEmpty())
            failure = worksheet_write_string(sheet, row, at, text.toUtf8().constData(), format);
    };
    for (size_t at = 0; at < columns.size(); ++at)
        write(0, lxw_col_t(at), model.headerData(columns[at], Qt::Horizontal, Qt::DisplayRole).toString(), bold);
    std::vector<char> numeric;
    for (const int column : columns) {
        const erp::data::Field* field = model.columns()[size_t(column)].field;
        numeric.push_back(
            field && (field->kind() == erp::data::FieldKind::Float || field->kind() == erp::data::FieldKind::Integer));
    }
    for (int row = 0; row < model.rowCount() && failure == LXW_NO_ERROR; ++row)
        for (size_t at = 0; at < columns.size(); ++at) {
            const QModelIndex cell = model.index(row, columns[at]);
            const QString text = cell.data().toString();
            if (numeric[at] && failure == LXW_NO_ERROR && !text.isEmpty())
                failure =
                    worksheet_write_number(sheet, lxw_row_t(row) + 1, lxw_col_t(at), cell.data(Qt::EditRole).toDouble(),
                                           twoDecimals(text) ? money : nullptr);
            else
                write(lxw_row_t(row) + 1, lxw_col_t(at), text, nullptr);
        }
    const lxw_error closed = workbook_close(workbook);  // frees the workbook whatever happened
    if (failure != LXW_NO_ERROR)
        return writeFailure(path, QString::fromUtf8(lxw_strerror(failure)));
    if (closed != LXW_NO_ERROR)
        return writeFailure(path, QString::fromUtf8(lxw_strerror(closed)));
    return {};
}

void exportWithDialog(const TDBGrid& grid, QWidget* parent) {
    const QString csv = QStringLiteral("Planilha CSV (*.csv)");
    const QString xlsx = QStringLiteral("Pasta de trabalho do Excel (*.xlsx)");
    QString chosen = csv;
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Exportar"), grid.accessibleName(),
                                                csv + QStringLiteral(";;") + xlsx, &chosen);
    if (path.isEmpty())
        return;
    const bool asXlsx = path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ||
                        (chosen == xlsx && !path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive));
    if (!path.contains(QLatin1Char('.')))
        path += asXlsx ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
    QString fault;
    {
        CursorGuard hourglass;
        fault = asXlsx ? exportXlsx(grid, path) : exportCsv(grid, path);
    }
    if (!fault.isEmpty())
        host().showError(fault);
}

}  // namespace erp::framework
