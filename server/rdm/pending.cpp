#include "server/rdm/pending.h"

#include "protocol/rdmgeracaornf.h"
#include "server/rdm/packetwriter.h"
#include "server/rdm/validation.h"

#include <map>
#include <utility>

namespace rnf::server::rdm {

namespace {

namespace pending = protocol::pending;

constexpr auto kFields = fieldsOf(protocol::packet::kPendingDays);

struct Day {
    std::string branch;
    QDate day;
    std::int64_t sales = 0;
    std::int64_t withoutRnf = 0;
    std::int64_t inconsistent = 0;
    std::int64_t duplicated = 0;
    QString rnfStatus;  // empty: no RNF that day
};

using Key = std::pair<std::string, QDate>;

// The first kind that holds, in the order the generation refuses a day; empty for a day with nothing to show.
// Sales without an RNF on a day that has one are checked all the same (they hold up a generation), but are no
// RNF to generate: the generation summarises only days without an RNF.
std::string_view kindOf(const Day& day) {
    if (day.inconsistent > 0)
        return pending::kInconsistent;
    if (day.duplicated > 0)
        return pending::kDuplicated;
    if (day.withoutRnf > 0 && day.rnfStatus.isEmpty())
        return pending::kToGenerate;
    for (std::string_view status : {pending::kRnfPending, pending::kRnfImported, pending::kRnfProcessed})
        if (day.rnfStatus == QLatin1String(status.data(), static_cast<qsizetype>(status.size())))
            return status;
    return {};
}

// The runs of consecutive days of one branch that have sales without an RNF: the spans the checks read.
struct Span {
    std::string branch;
    QDate first, last;
};

std::vector<Span> pendingSpans(const std::vector<Day>& days) {
    std::vector<Span> spans;
    for (const Day& day : days) {
        if (day.withoutRnf == 0)
            continue;
        if (!spans.empty() && spans.back().branch == day.branch && spans.back().last.addDays(1) == day.day)
            spans.back().last = day.day;
        else
            spans.push_back({day.branch, day.day, day.day});
    }
    return spans;
}

}  // namespace

std::string pendingDaysSql(std::size_t branches) {
    const std::string in = db::placeholders(branches);
    return "SELECT D.CDFILIAL, D.DIA, SUM(D.QTVENDAS), SUM(D.QTSEMRNF), MAX(D.IDSTATUS) FROM ("
           " SELECT V.CDFILIAL AS CDFILIAL, V.DTVENDA AS DIA, COUNT(*) AS QTVENDAS,"
           "  SUM(CASE WHEN V.NUM_SEQ_HEADER IS NULL THEN 1 ELSE 0 END) AS QTSEMRNF, NULL AS IDSTATUS"
           "  FROM VENDA V WHERE V.CDFILIAL IN (" +
           in +
           ") AND V.DTVENDA BETWEEN ? AND ?"
           "  GROUP BY V.CDFILIAL, V.DTVENDA"
           " UNION ALL"
           " SELECT H.CDFILIAL, H.DTA_RNF, 0, 0, H.IDSTATUS FROM RNFCABECALHO H"
           "  WHERE H.CDFILIAL IN (" +
           in +
           ") AND H.DTA_RNF BETWEEN ? AND ?) D"
           " GROUP BY D.CDFILIAL, D.DIA ORDER BY D.CDFILIAL, D.DIA";
}

std::vector<QVariant> pendingDaysParams(const std::vector<std::string>& branches, const QDate& first,
                                        const QDate& last) {
    std::vector<QVariant> params;
    for (int table = 0; table < 2; ++table) {
        for (const auto& branch : branches)
            params.emplace_back(QString::fromStdString(branch));
        params.emplace_back(first.toString(Qt::ISODate));
        params.emplace_back(last.toString(Qt::ISODate));
    }
    return params;
}

std::int64_t writePendingDays(JsonOut& out, db::Database& tx, const std::vector<std::string>& branches,
                              const QDate& first, const QDate& last) {
    std::vector<Day> days;
    if (!branches.empty()) {
        db::Query query = tx.prepare(pendingDaysSql(branches.size()));
        for (const QVariant& param : pendingDaysParams(branches, first, last))
            query.bind(param);
        query.exec();
        while (query.next())
            days.push_back(
                {query.text(0).toStdString(), query.date(1), query.integer(2), query.integer(3), 0, 0, query.text(4)});
    }
    // Only the days with sales without an RNF are checked, each run of them read once.
    std::map<Key, Day*> byKey;
    for (Day& day : days)
        if (day.withoutRnf > 0)
            byKey.emplace(Key{day.branch, day.day}, &day);
    for (const Span& span : pendingSpans(days)) {
        const std::vector<std::string> one{span.branch};
        bool counted = false;  // the sale being read already counts as inconsistent
        scanSaleItems(tx, one, span.first, span.last, true, [&](const SaleItem& item) {
            if (item.firstOfSale)
                counted = false;
            if (counted || !isInconsistent(item))
                return;
            counted = true;
            if (const auto found = byKey.find(Key{span.branch, item.date}); found != byKey.end())
                ++found->second->inconsistent;
        });
        db::Query duplicates = tx.prepare(duplicatedSalesSql(1));
        for (const QVariant& param : duplicatedSalesParams(one, span.first, span.last))
            duplicates.bind(param);
        duplicates.exec();
        while (duplicates.next())
            if (const auto found = byKey.find(Key{span.branch, duplicates.date(4)}); found != byKey.end())
                ++found->second->duplicated;
    }
    writeFields(out, kFields);
    std::int64_t rows = 0;
    for (const Day& day : days) {
        const std::string_view kind = kindOf(day);
        if (kind.empty())
            continue;
        out.raw(rows++ == 0 ? "[" : ",[");
        out.string(day.branch);
        out.raw(",");
        out.string(dateTimeText(day.day));
        out.raw(",");
        out.string(kind);
        for (std::int64_t count : {day.sales, day.withoutRnf, day.inconsistent, day.duplicated}) {
            out.raw(",");
            out.integer(count);
        }
        out.raw("]");
    }
    out.raw("]}");
    return rows;
}

}  // namespace rnf::server::rdm
