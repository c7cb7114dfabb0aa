/*
 * Builds the five queries of the RNF search and the text that tells whether an answer already held
 * is still current. searchLevels makes one condition on the headers and puts it into all the
 * queries, so each level selects from the same headers and one parameter list fits them all.
 * searchVersion puts the same criteria into a text along with the data version of each branch.
 */
#include "server/rdm/search.h"

#include "protocol/rdmgeracaornf.h"
#include "server/db/database.h"

#include <boost/json.hpp>

#include <map>

namespace rnf::server::rdm {

namespace {

namespace packet = protocol::packet;

// SearchLevel keeps only a span of its fields, so the lists live here, where they outlast the
// levels returned.
constexpr auto kBranchFields = fieldsOf(packet::kBranches);
constexpr auto kHeaderFields = fieldsOf(packet::kHeaders, "DTH_GERACAO_ARQ_CLI");
constexpr auto kNoteFields = fieldsOf(packet::kNotes);
constexpr auto kItemFields = fieldsOf(packet::kItems);
constexpr auto kTaxFields = fieldsOf(packet::kTaxes);

}  // namespace

std::array<SearchLevel, 5> searchLevels(std::size_t branches, bool numberRange) {
    // Both ends of each range are included. Two branches with a number range give 2 + 2 + 2 = 6
    // placeholders, and the caller has to bind as many values.
    const std::string where = " WHERE H.CDFILIAL IN (" + db::placeholders(branches) +
                              ") AND H.DTA_RNF BETWEEN ? AND ?" + (numberRange ? " AND H.NUM_RNF BETWEEN ? AND ?" : "");
    // The lower levels take their headers from a subquery rather than a join: the rows then come out of the
    // table's primary key in the order asked for (a join walks the headers in date order and has to sort).
    const std::string headers = " IN (SELECT H.NUM_SEQ_HEADER FROM RNFCABECALHO H" + where + ")";
    // The first query lists only branches with a header that matches. The orders of notes, items
    // and taxes each extend the one before by a key, so the three can be walked side by side.
    return {{
        {kBranchFields,
         "SELECT F.CDFILIAL, F.NMFILIAL, F.CDFILIALEXT FROM FILIAL F WHERE EXISTS"
         " (SELECT 1 FROM RNFCABECALHO H" +
             where + " AND H.CDFILIAL = F.CDFILIAL) ORDER BY F.CDFILIAL",
         db::Answer::Small},  // a row a branch at most
        {kHeaderFields,
         "SELECT H.NUM_SEQ_HEADER, H.COD_EMP_SAP, H.COD_UNIDADE_SAP, H.NUM_RNF, H.DTA_RNF, H.HRA_RNF,"
         " H.DES_ARQUIVO, H.QTD_NOTAS, H.TIP_LOTE, H.COD_UNIDADE_NL, H.DTA_IMPORTACAO, H.DTA_PROCESS,"
         " H.HRA_PROCESS, H.IND_EXCLUSAO, H.DTH_GERACAO_ARQ_CLI, H.SEQ_ESCOLA_LUSVANTA, H.QTD_NOTAS_ATIVAS,"
         " H.NUM_HEADER_ORI, H.DTA_REPROCESS, H.HRA_REPROCESS, H.IDSTATUS, F.NMFILIAL"
         " FROM RNFCABECALHO H JOIN FILIAL F ON F.CDFILIAL = H.CDFILIAL" +
             where + " ORDER BY H.CDFILIAL, H.NUM_RNF"},
        {kNoteFields,
         "SELECT N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO, N.NUM_CNPJ_CPF, N.COD_SERIE, N.NUM_NOTA, N.VLR_TOTAL,"
         " N.DTA_EMISSAO, N.NUM_DOC_CONT, N.NUM_DOC_FISC"
         " FROM RNFNOTA N WHERE N.NUM_SEQ_HEADER" +
             headers + " ORDER BY N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO"},
        {kItemFields,
         "SELECT I.NUM_SEQ_HEADER, I.NUM_SEQ_CORPO, I.NUM_SEQ_ITEM, I.NUM_ITEM, I.TIP_DOCUMENTO, I.VLR_ITEM,"
         " I.NUM_CFOP, I.VLR_DESCONTO, I.VLR_FRETE, I.VLR_SEGURO, I.VLR_OUTRAS_DESP, I.COD_ITEM, I.QTD_ITEM,"
         " I.VLR_UNITARIO, I.NUM_NOTA_ORIGEM, I.COD_SERIE_ORIGEM, I.DES_ITEM, I.COD_CC, I.COD_NAT_R_PISCOF,"
         " I.COD_TP_CR_PISCOF, I.COD_NT_BC_PISCOF, I.COD_NAT_FRETE, I.COD_NBM, I.COD_ITEM_NL, I.VRTOTAL"
         " FROM RNFITEM I WHERE I.NUM_SEQ_HEADER" +
             headers + " ORDER BY I.NUM_SEQ_HEADER, I.NUM_SEQ_CORPO, I.NUM_SEQ_ITEM"},
        {kTaxFields,
         "SELECT T.NUM_SEQ_HEADER, T.NUM_SEQ_CORPO, T.NUM_SEQ_ITEM, T.NUM_SEQ_IMPOSTO, T.TIP_IMPOSTO,"
         " T.VLR_BASE, T.VLR_RED_BASE, T.VLR_OUTRAS, T.PER_IMPOSTO, T.VLR_IMPOSTO, T.TIP_TRIBUTACAO"
         " FROM RNFIMPOSTO T WHERE T.NUM_SEQ_HEADER" +
             headers + " ORDER BY T.NUM_SEQ_HEADER, T.NUM_SEQ_CORPO, T.NUM_SEQ_ITEM, T.NUM_SEQ_IMPOSTO"},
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
    // A branch without a row in RNFVERSAO gets version 0, the value operator[] creates. The loop
    // follows the caller's list, so the same branches in another order give another text, which
    // only costs a fresh read.
    for (const auto& branch : branches)
        branchVersions.push_back(boost::json::array{branch, versions[branch]});
    boost::json::value numbers = nullptr;
    // Without a range the place stays null, so a search over all numbers never shares its text
    // with one that has limits.
    if (range)
        numbers = boost::json::array{range->first, range->last};
    const auto iso = [](const QDate& date) { return date.toString(Qt::ISODate).toStdString(); };
    // One branch at version 7 gives [1,"2026-12-01","2026-12-31",null,[["0001",7]]]. The leading 1
    // has to change along with the layout of the answer, or a caller would go on using rows held
    // in the old layout.
    return boost::json::serialize(boost::json::array{1, iso(first), iso(last), numbers, branchVersions});
}

}  // namespace rnf::server::rdm
