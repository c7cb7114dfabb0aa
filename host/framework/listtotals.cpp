/*
 * Adds up chosen fields row by row and turns the sums into status and export texts. The fields are
 * looked up once, when the tally is built; each added row then goes to a group, and the texts are
 * made from the groups. The field pointers belong to the data set, which must outlive the adding
 * but not the formatting.
 */
#include "host/framework/listtotals.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dbgrid.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace erp::framework {

using erp::data::ClientDataSet;

TotalsTally::TotalsTally(const TotalsPlan& plan, const ClientDataSet* set) : plan_(plan) {
    // A missing field keeps its place as null, so `fields_`, the plan's sums and each group's sums
    // share one index; its sum stays 0.
    for (const TotalsPlan::Sum& sum : plan_.sums)
        fields_.push_back(set ? set->findField(sum.fieldName) : nullptr);
    if (set && !plan_.groupField.isEmpty())
        group_ = set->findField(plan_.groupField);
    // Without a usable group field, one nameless group takes all rows; otherwise groups appear as
    // their values are met.
    if (!group_)
        groups_.push_back(Group{QString(), 0, std::vector<double>(fields_.size(), 0.0)});
}

void TotalsTally::add() {
    ++rows_;
    Group* group = group_ ? nullptr : &groups_.front();
    if (group_) {
        // Values with the same display text share a group. Rows ICMS, PIS, ICMS give two groups,
        // ICMS with 2 rows and PIS with 1.
        const QString name = group_->displayText();
        const auto known = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.name == name; });
        group = known != groups_.end() ? &*known
                                       : &groups_.emplace_back(Group{name, 0, std::vector<double>(fields_.size(), 0.0)});
    }
    ++group->rows;
    for (std::size_t at = 0; at < fields_.size(); ++at)
        if (fields_[at])
            group->sums[at] += fields_[at]->asFloat();
}

QString TotalsTally::text() const {
    if (rows_ == 0 || plan_.sums.empty())
        return {};
    QStringList parts;
    for (const Group& group : groups_) {
        QStringList sums;
        // Both arguments go into one arg() call, so a "%2" inside a title is not taken for a
        // placeholder.
        for (std::size_t at = 0; at < plan_.sums.size(); ++at)
            sums << (group_ ? QStringLiteral("%1 %2") : QStringLiteral("%1: %2"))
                        .arg(plan_.sums[at].title, erp::data::formatMoney(group.sums[at]));
        parts << (group_ ? QStringLiteral("%1: %2").arg(group.name, sums.join(QStringLiteral(", ")))
                         : sums.join(QStringLiteral("; ")));
    }
    return parts.join(QStringLiteral("; "));
}

// A group whose field displays as empty text gets the same title as an ungrouped total.
QString TotalsTally::lineTitle(const Group& group) {
    return group.name.isEmpty() ? QStringLiteral("Total: %1").arg(recordCountText(group.rows))
                                : QStringLiteral("Total %1: %2").arg(group.name, recordCountText(group.rows));
}

QString recordCountText(long long rows) {
    return rows == 1 ? QStringLiteral("1 registro") : QStringLiteral("%1 registros").arg(QLocale().toString(rows));
}

TotalsTally viewTotals(const TDBGrid& grid) {
    const ClientDataSet* set = grid.model().dataSet();
    TotalsTally tally(grid.totals, set);
    const int rows = set && set->active() ? grid.model().rowCount() : 0;
    for (int row = 0; row < rows; ++row) {
        // The grid row is mapped to a view position first, then to the set's row.
        ClientDataSet::ReadRowScope scope(*set, set->viewRow(grid.model().viewPosition(row)));
        tally.add();
    }
    return tally;
}

}  // namespace erp::framework
