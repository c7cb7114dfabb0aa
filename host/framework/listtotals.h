#pragma once
// The totals of a list: its record count and the sums of its money fields, for the status line beside the
// navigator and for the last lines of its exports. A list may sum per value of one field (taxes per type).

#include <QString>

#include <vector>

namespace erp::data {
class ClientDataSet;
class Field;
}  // namespace erp::data

namespace erp::framework {

class TDBGrid;

// What a list sums. Empty: the list shows its count only.
struct TotalsPlan {
    struct Sum {
        QString fieldName;
        QString title;  // as the status line names the sum ("Valor", "base")
    };
    std::vector<Sum> sums;
    QString groupField = {};  // empty: one set of sums; else one per value of this field, in the order first met
    bool empty() const { return sums.empty(); }
};

// Sums rows as they are read: add() takes the row the set's fields read at the moment of the call (the
// current record, or the row of a ReadRowScope).
class TotalsTally {
public:
    TotalsTally(const TotalsPlan& plan, const erp::data::ClientDataSet* set);
    void add();

    struct Group {
        QString name;  // the group field's display text; empty without groupField
        long long rows = 0;
        std::vector<double> sums;  // in the plan's order
    };
    long long rows() const { return rows_; }
    const std::vector<Group>& groups() const { return groups_; }
    const TotalsPlan& plan() const { return plan_; }
    // The sums as the status line shows them, in the list's format "#,##0.00": "Valor: 1.234,50", or per group
    // "ICMS: base 100,00, imposto 18,00; PIS: base 100,00, imposto 1,65". Empty without rows or sums.
    QString text() const;
    // The first cell of a group's line in an export: "Total: 3 registros", "Total ICMS: 1 registro".
    static QString lineTitle(const Group& group);

private:
    TotalsPlan plan_;
    std::vector<const erp::data::Field*> fields_;  // null where the set lacks the field
    const erp::data::Field* group_ = nullptr;
    long long rows_ = 0;
    std::vector<Group> groups_;
};

// "1 registro", "1.234 registros".
QString recordCountText(long long rows);

// The totals of the grid's current view: every row the list shows, in its order, read through its fields.
TotalsTally viewTotals(const TDBGrid& grid);

}  // namespace erp::framework
