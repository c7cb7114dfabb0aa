/*
 * Turns the server's list of days into a full grid of days by branches and answers a Qt view's
 * questions about it. load places each packet row by branch code and distance from the last day,
 * then swaps the result in under a model reset. Afterwards data and headerData only read that
 * state, building their words with cellText, description and dayTitle. The free functions on
 * DayKind hold the captions, colours and blocking rule, which the delegate uses too. Cells are
 * stored row by row, so cells_ must always match the number of branches and days_.
 */
#include "pendencias/pendingmodel.h"

#include "generation/lamps.h"
#include "host/data/dataset.h"
#include "host/data/format.h"
#include "protocol/rdmgeracaornfcontract.h"

#include <QLocale>

#include <map>
#include <utility>

namespace Cli_sdx35030 {

namespace {

namespace pending = rnf::protocol::pending;
using namespace Cli_sdx35000::Internal;

// The length is passed on because a string_view need not end in a zero.
QString code(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Only 1 takes the singular: "1 venda", but "0 vendas" and "8 vendas". The nouns are read as
// UTF-8.
QString count(qint64 n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

// The locale is fixed, so the weekday is in Portuguese whatever the system's language.
QString dayTitle(const QDate& day) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(day, QStringLiteral("dd/MM/yyyy ddd"));
}

}  // namespace

// Compares the whole text exactly. An unknown code raises an error instead of passing for a day
// without sales, which would hide work still to do.
DayKind kindOf(const QString& value) {
    const std::pair<std::string_view, DayKind> kinds[] = {
        {pending::kNoSales, DayKind::NoSales},           {pending::kToGenerate, DayKind::ToGenerate},
        {pending::kInconsistent, DayKind::Inconsistent}, {pending::kDuplicated, DayKind::Duplicated},
        {pending::kRnfPending, DayKind::RnfPending},     {pending::kRnfImported, DayKind::RnfImported},
        {pending::kRnfProcessed, DayKind::RnfProcessed},
    };
    for (const auto& [text, kind] : kinds)
        if (value == code(text))
            return kind;
    // Only the first 10 characters are quoted, which keeps the message short whatever the server
    // sent.
    throw erp::data::DataError("situação de dia desconhecida: " + value.left(10).toStdString());
}

QString caption(DayKind kind) {
    switch (kind) {
        case DayKind::NoSales:
            return QStringLiteral("Sem vendas");
        case DayKind::ToGenerate:
            return QStringLiteral("A gerar");
        case DayKind::Inconsistent:
            return QStringLiteral("Inconsistências");
        case DayKind::Duplicated:
            return QStringLiteral("Vendas duplicadas");
        case DayKind::RnfPending:
            return QStringLiteral("RNF pendente");
        case DayKind::RnfImported:
            return QStringLiteral("RNF importada");
        case DayKind::RnfProcessed:
            return QStringLiteral("RNF processada");
    }
    // Reached only by a value outside the enumeration. Without a default case a compiler can warn
    // when a new kind is not handled.
    return {};
}

// The delegate takes an invalid colour as "no lamp". The grey of a day to generate shows only as
// the cell's tint, since the lamp itself is painted hollow.
QColor lampColour(DayKind kind) {
    switch (kind) {
        case DayKind::NoSales:
            return {};
        case DayKind::ToGenerate:
            return kLampGrey;
        case DayKind::Inconsistent:
        case DayKind::Duplicated:
        case DayKind::RnfPending:
            return kLampRed;
        case DayKind::RnfImported:
            return kLampYellow;
        case DayKind::RnfProcessed:
            return kLampGreen;
    }
    return {};
}

// Decides the bold caption in the grid. TfrmPendenciaRNF::abreDia tests the same two kinds one by
// one, so a new blocked kind has to be added there too.
bool isBlocked(DayKind kind) {
    return kind == DayKind::Inconsistent || kind == DayKind::Duplicated;
}

// Gives at most two lines, parted by one line break, and CellDelegate depends on that: it sets the
// first as caption and the row height fits two.
QString cellText(const DayCell& cell) {
    const QString sales = count(cell.sales, "venda", "vendas");
    switch (cell.kind) {
        case DayKind::NoSales:
            return caption(cell.kind);
        case DayKind::ToGenerate:
            // The total is named only when it differs: 8 sales, all without RNF, give "8 vendas";
            // 3 of them give "3 de 8 vendas".
            return caption(cell.kind) + QLatin1Char('\n') +
                   (cell.withoutRnf == cell.sales ? sales : QStringLiteral("%1 de %2").arg(cell.withoutRnf).arg(sales));
        case DayKind::Inconsistent:
            return caption(cell.kind) + QLatin1Char('\n') +
                   QStringLiteral("%1 de %2").arg(cell.inconsistent).arg(sales);
        case DayKind::Duplicated:
            return caption(cell.kind) + QLatin1Char('\n') +
                   count(cell.duplicated, "cupom duplicado", "cupons duplicados");
        case DayKind::RnfPending:
        case DayKind::RnfImported:
        // Sales left without an RNF are added only if there are some: "8 vendas, 2 sem RNF".
        case DayKind::RnfProcessed:
            return caption(cell.kind) + QLatin1Char('\n') + sales +
                   (cell.withoutRnf > 0 ? QStringLiteral(", %1 sem RNF").arg(cell.withoutRnf) : QString());
    }
    return {};
}

// Counts blocked days against the sales without RNF, where cellText uses all sales for
// inconsistencies. With 8 sales, 5 without RNF and 1 inconsistent, the cell says "1 de 8 vendas"
// and this sentence "1 de 5 vendas sem RNF".
QString description(const DayCell& cell) {
    const QString sales = count(cell.sales, "venda", "vendas");
    switch (cell.kind) {
        case DayKind::NoSales:
            return caption(cell.kind);
        case DayKind::ToGenerate:
            return QStringLiteral("A gerar: %1 de %2 sem RNF").arg(cell.withoutRnf).arg(sales);
        case DayKind::Inconsistent:
            return QStringLiteral("Bloqueado por inconsistências: %1 de %2 sem RNF com inconsistência")
                .arg(cell.inconsistent)
                .arg(count(cell.withoutRnf, "venda", "vendas"));
        case DayKind::Duplicated:
            return QStringLiteral("Bloqueado por vendas duplicadas: %1 em %2 sem RNF")
                .arg(count(cell.duplicated, "cupom duplicado", "cupons duplicados"),
                     count(cell.withoutRnf, "venda", "vendas"));
        case DayKind::RnfPending:
        case DayKind::RnfImported:
        case DayKind::RnfProcessed:
            return caption(cell.kind) + QStringLiteral(", ") + sales +
                   (cell.withoutRnf > 0 ? QStringLiteral(", %1 depois da RNF, sem RNF").arg(cell.withoutRnf)
                                        : QString());
    }
    return {};
}

PendingModel::PendingModel(QObject* parent) : QAbstractTableModel(parent) {}

// Works on local copies until the packet has been read to its end, so an exception on the way
// leaves the members untouched.
void PendingModel::load(std::vector<Branch> branches, const QDate& last, int days, erp::data::Packet&& packet) {
    std::map<QString, int> columnOf;
    // If a code occurs twice, emplace keeps its first column, and the second stays without data.
    for (std::size_t at = 0; at < branches.size(); ++at)
        columnOf.emplace(branches[at].code, static_cast<int>(at));
    // Each cell starts as NoSales with zero counts, which is what a day missing from the packet
    // shows. Five branches over 60 days make 300 cells; a negative number of days makes none.
    std::vector<DayCell> cells(branches.size() * static_cast<std::size_t>(std::max(days, 0)));
    erp::data::ClientDataSet rows;
    for (const auto& field : rnf::protocol::packet::kPendingDays)
        rows.addField(code(field.name), field.kind, field.size);
    rows.loadPacket(std::move(packet));
    erp::data::Field& branch = rows.fieldByName(QStringLiteral("CDFILIAL"));
    erp::data::Field& day = rows.fieldByName(QStringLiteral("DTDIA"));
    erp::data::Field& kind = rows.fieldByName(QStringLiteral("IDSITUACAO"));
    for (rows.first(); !rows.eof(); rows.next()) {
        const auto column = columnOf.find(branch.asString());
        // The last day is row 0 and the day before it row 1. A later day gives a negative number
        // and is skipped below.
        const qint64 row = erp::data::dateOf(day.asDateTime()).daysTo(last);
        if (column == columnOf.end() || row < 0 || row >= days)
            continue;  // outside the grid: nothing to show
        // Row by row: with 5 branches, row 2 and column 3 give cell 13. A second packet row for
        // the same branch and day overwrites the first.
        DayCell& cell =
            cells[static_cast<std::size_t>(row) * branches.size() + static_cast<std::size_t>(column->second)];
        // May throw, which is still harmless to the view because the reset has not begun. Rows
        // skipped above never get here, so an unknown code outside the grid raises no error.
        cell.kind = kindOf(kind.asString());
        cell.sales = rows.fieldByName(QStringLiteral("QTVENDAS")).asInteger();
        cell.withoutRnf = rows.fieldByName(QStringLiteral("QTSEMRNF")).asInteger();
        cell.inconsistent = rows.fieldByName(QStringLiteral("QTINCONSISTENTES")).asInteger();
        cell.duplicated = rows.fieldByName(QStringLiteral("QTDUPLICADAS")).asInteger();
    }
    // The four members change together inside the reset, since the view's counts and cellAt
    // combine them. The reset also invalidates the indexes a view holds, so callers must fetch new
    // ones.
    beginResetModel();
    branches_ = std::move(branches);
    last_ = last;
    days_ = std::max(days, 0);
    cells_ = std::move(cells);
    endResetModel();
}

// Does no range check: the index must be valid and belong to the present grid. data checks before
// calling.
const DayCell& PendingModel::cellAt(const QModelIndex& index) const {
    return cells_[static_cast<std::size_t>(index.row()) * branches_.size() + static_cast<std::size_t>(index.column())];
}

std::vector<int> PendingModel::kindCounts() const {
    // One counter per DayKind, indexed by its value; the 7 must grow with the enumeration.
    std::vector<int> counts(7, 0);
    for (const DayCell& cell : cells_)
        ++counts[static_cast<std::size_t>(cell.kind)];
    return counts;
}

// Without branches there are no rows either, so no day headers stand beside an empty grid. A valid
// parent has no children, as Qt expects of a flat table.
int PendingModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || branches_.empty() ? 0 : days_;
}

int PendingModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(branches_.size());
}

QVariant PendingModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const DayCell& cell = cellAt(index);
    switch (role) {
        case Qt::DisplayRole:
            return cellText(cell);
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole: {
            const Branch& branch = branchAt(index.column());
            // All four texts go in with one arg call, so a percent sign and digit inside a branch
            // name is not taken for a placeholder.
            return QStringLiteral("Filial %1 %2, %3: %4")
                .arg(branch.code, branch.name, dayTitle(dayAt(index.row())), description(cell));
        }
        // The bare kind for CellDelegate, which casts it back to DayKind.
        case Qt::UserRole:
            return static_cast<int>(cell.kind);
        default:
            return {};
    }
}

QVariant PendingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return {};
        const Branch& branch = branchAt(section);
        // The header shows code and name on two lines; the tooltip and the accessible text put
        // them in one phrase.
        return role == Qt::DisplayRole ? branch.code + QLatin1Char('\n') + branch.name
                                       : QStringLiteral("Filial %1 %2").arg(branch.code, branch.name);
    }
    if (section < 0 || section >= rowCount())
        return {};
    // Rows give the same day title for the three accepted roles.
    return dayTitle(dayAt(section));
}

}  // namespace Cli_sdx35030
