#pragma once
// The grid of the Pendências screen: a row per day (the most recent first), a column per branch of the scope,
// and in each cell what is left to do that day, in words and counts, with the colour of the status lamps.

#include "host/data/packet.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDate>
#include <QString>

#include <vector>

namespace Cli_sdx35030 {

// What a branch's day still needs, from getPendenciaRNF's IDSITUACAO (a day without a row had no sales).
enum class DayKind { NoSales, ToGenerate, Inconsistent, Duplicated, RnfPending, RnfImported, RnfProcessed };

struct DayCell {
    DayKind kind = DayKind::NoSales;
    qint64 sales = 0;         // the day's sales
    qint64 withoutRnf = 0;    // of them without an RNF
    qint64 inconsistent = 0;  // of those with an inconsistency
    qint64 duplicated = 0;    // coupons of those sold more than once
};

// The kind an IDSITUACAO names; DataError for a code the screen does not know.
DayKind kindOf(const QString& code);
QString caption(DayKind kind);    // "A gerar", "Inconsistências", …
QColor lampColour(DayKind kind);  // the lamp's colour; invalid for a day without sales
// The cell's words: its caption and its counts on a second line ("8 vendas", "1 de 8 vendas").
QString cellText(const DayCell& cell);
// The cell in a sentence, for a screen reader and the tooltip: "Bloqueado por inconsistências: 1 de 8 vendas sem RNF
// com inconsistência".
QString description(const DayCell& cell);
// The generation refuses the day: it has inconsistencies or duplicated sales.
bool isBlocked(DayKind kind);

struct Branch {
    QString code;
    QString name;
};

class PendingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PendingModel(QObject* parent = nullptr);

    // The grid of `branches` over the `days` days up to `last`, its cells from getPendenciaRNF's packet.
    // DataError for a packet row of an unknown kind; the grid is then left as it was.
    void load(std::vector<Branch> branches, const QDate& last, int days, erp::data::Packet&& packet);

    const Branch& branchAt(int column) const { return branches_[static_cast<std::size_t>(column)]; }
    QDate dayAt(int row) const { return last_.addDays(-row); }
    const DayCell& cellAt(const QModelIndex& index) const;
    // How many cells of each kind the grid holds, in the order of DayKind.
    std::vector<int> kindCounts() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Branch> branches_;
    QDate last_;
    int days_ = 0;
    std::vector<DayCell> cells_;  // row by row
};

}  // namespace Cli_sdx35030
