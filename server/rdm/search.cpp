#include "server/rdm/search.h"

#include "server/db/database.h"

#include <boost/json.hpp>

#include <map>

namespace rnf::server::rdm {

namespace packet = protocol::packet;

std::array<SearchLevel, 5> searchLevels(std::size_t branches, bool numberRange) {
    const std::string where = " WHERE H.CDFILIAL IN (" + db::placeholders(branches) +
                              ") AND H.DTA_RNF BETWEEN ? AND ?" + (numberRange ? " AND H.NUM_RNF BETWEEN ? AND ?" : "");
    // The lower levels take their headers from a subquery rather than a join: the rows then come out of the
    // table's primary key in the order asked for (a join walks the headers in date order and has to sort).
    const std::string headers = " IN (SELECT H.NUM_SEQ_HEADER FROM RNFCABECALHO H" + where + ")";
    // Each level's select list comes from its layout: every field the column of its name in the level's table,
    // but the branch's name, which a header takes from the branch.
    const auto& names = packet::kSearchNames;
    return {{
        {names[0], packet::kBranches,
         "SELECT " + selectList(packet::kBranches, "F") + " FROM FILIAL F WHERE EXISTS (SELECT 1 FROM RNFCABECALHO H" +
             where + " AND H.CDFILIAL = F.CDFILIAL) ORDER BY F.CDFILIAL",
         db::Answer::Small},  // a row a branch at most
        {names[1], packet::kHeaders,
         "SELECT " + selectList(packet::kHeaders, "H", {{"NMFILIAL", "F.NMFILIAL"}}) +
             " FROM RNFCABECALHO H JOIN FILIAL F ON F.CDFILIAL = H.CDFILIAL" + where +
             " ORDER BY H.CDFILIAL, H.NUM_RNF"},
        {names[2], packet::kNotes,
         "SELECT " + selectList(packet::kNotes, "N") + " FROM RNFNOTA N WHERE N.NUM_SEQ_HEADER" + headers +
             " ORDER BY N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO"},
        {names[3], packet::kItems,
         "SELECT " + selectList(packet::kItems, "I") + " FROM RNFITEM I WHERE I.NUM_SEQ_HEADER" + headers +
             " ORDER BY I.NUM_SEQ_HEADER, I.NUM_SEQ_CORPO, I.NUM_SEQ_ITEM"},
        {names[4], packet::kTaxes,
         "SELECT " + selectList(packet::kTaxes, "T") + " FROM RNFIMPOSTO T WHERE T.NUM_SEQ_HEADER" + headers +
             " ORDER BY T.NUM_SEQ_HEADER, T.NUM_SEQ_CORPO, T.NUM_SEQ_ITEM, T.NUM_SEQ_IMPOSTO"},
    }};
}

std::string searchVersion(db::Database& tx, const std::vector<std::string>& branches, const QDate& first,
                          const QDate& last, const std::optional<NumberRange>& range) {
    std::map<std::string, std::int64_t> versions;
    db::Query query = tx.prepare("SELECT CDFILIAL, NRVERSAO FROM RNFVERSAO WHERE CDFILIAL IN (" +
                                 db::placeholders(branches.size()) + ")");
    for (const auto& branch : branches)
        query.bind(branch);
    query.exec();
    while (query.next())
        versions[query.text(0).toStdString()] = query.integer(1);
    // [layout of the answer, first date, last date, [first number, last number] or null, [[branch, version], ...]]:
    // a JSON text, so that no branch code can pass for another part of it.
    boost::json::array branchVersions;
    for (const auto& branch : branches)
        branchVersions.push_back(boost::json::array{branch, versions[branch]});
    boost::json::value numbers = nullptr;
    if (range)
        numbers = boost::json::array{range->first, range->last};
    const auto iso = [](const QDate& date) { return date.toString(Qt::ISODate).toStdString(); };
    return boost::json::serialize(boost::json::array{1, iso(first), iso(last), numbers, branchVersions});
}

}  // namespace rnf::server::rdm
