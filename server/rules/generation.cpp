/*
 * Turns unclaimed sales into RNF headers, notes, items and taxes, one header per branch and day,
 * inside the caller's write transaction. The pending branch days are listed first; then, for each
 * of them, a header is inserted, its key is stamped on the sales, and set-based inserts derive the
 * notes from those sales and the items and taxes from the notes. Each step reads what an earlier
 * one wrote, so their order is fixed. The data versions are held still during the loop and moved
 * once after it.
 */
#include "server/rules/generation.h"

#include "server/db/migrations.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdio>
#include <stdexcept>

namespace rnf::server::rules {

namespace {

// One header to be made: a branch with sales on a day, and the branch's SAP codes, empty where it
// has none.
struct BranchDay {
    std::string branch;
    QDate day;
    QString empresaSap;
    QString unidadeSap;
    std::int64_t unidadeNl = 0;
};

// Branch 0001 and number 12 give "0001-00000012". A number above eight digits widens the key and
// is not cut; the buffer holds any 64-bit value.
std::string headerKey(const std::string& branch, std::int64_t number) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%08lld", static_cast<long long>(number));
    return branch + "-" + digits;
}

// Lists the branch days that still need a header, both end dates included. A day that already has
// one is left out even if some of its sales are unclaimed, so a run never adds a second header to
// a day. Sorting by date within the branch makes the RNF numbers follow the calendar.
std::vector<BranchDay> pendingBranchDays(db::Database& tx, const GenerationRequest& request) {
    db::Query query = tx.prepare(
        "SELECT V.CDFILIAL, V.DTVENDA, F.CDEMPSAP, F.CDUNIDADESAP, F.CDFILIALEXT"
        "  FROM VENDA V JOIN FILIAL F ON F.CDFILIAL = V.CDFILIAL"
        " WHERE V.NUM_SEQ_HEADER IS NULL AND V.DTVENDA BETWEEN ? AND ?"
        "   AND V.CDFILIAL IN (" +
        db::placeholders(request.branches.size()) +
        ")"
        "   AND NOT EXISTS (SELECT 1 FROM RNFCABECALHO H WHERE H.CDFILIAL = V.CDFILIAL AND H.DTA_RNF = V.DTVENDA)"
        " GROUP BY V.CDFILIAL, V.DTVENDA, F.CDEMPSAP, F.CDUNIDADESAP, F.CDFILIALEXT"
        " ORDER BY V.CDFILIAL, V.DTVENDA");
    // Binding follows the order of the question marks: the two dates, then one value per branch.
    query.bind(request.first).bind(request.last);
    for (const auto& branch : request.branches)
        query.bind(branch);
    query.exec();
    std::vector<BranchDay> days;
    while (query.next())
        days.push_back(
            {query.text(0).toStdString(), query.date(1), query.text(2), query.text(3), query.text(4).toLongLong()});
    return days;
}

}  // namespace

GenerationResult generateRnf(db::Database& tx, const GenerationRequest& request) {
    if (!tx.inTransaction())
        throw std::logic_error("generateRnf deve rodar dentro de uma transação de escrita");
    // Must come before the reads below: the run number and the RNF numbers are MAX + 1, and two
    // runs reading at the same time would pick the same ones.
    tx.lockForTransaction(kGenerationLockKey);
    GenerationResult result;
    result.run = tx.integerOf("SELECT COALESCE(MAX(NRSEQGERACAO), 0) + 1 FROM RNFGERACAO");
    // Without branches there is nothing to put in the IN list, so the query is skipped; the run is
    // still recorded, with a count of 0.
    const std::vector<BranchDay> days =
        request.branches.empty() ? std::vector<BranchDay>{} : pendingBranchDays(tx, request);
    // QTRNF can be written before the loop because each listed day yields exactly one header or an
    // exception ends the run.
    tx.prepare(
          "INSERT INTO RNFGERACAO (NRSEQGERACAO, CDOPERADOR, DTINICIAL, DTFINAL, DSFILIAIS, NRCRIACAO, QTRNF)"
          " VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(result.run)
        .bind(request.operatorCode)
        .bind(request.first)
        .bind(request.last)
        .bind(request.selection)
        .bind(request.now)
        .bind(static_cast<std::int64_t>(days.size()))
        .exec();

    // UTC time of day, shared by all headers of the run: a request made at noon UTC gives
    // "120000".
    const QString time = QDateTime::fromSecsSinceEpoch(request.now, QTimeZone::utc()).toString("HHmmss");
    db::Query lastNumber = tx.prepare("SELECT COALESCE(MAX(NUM_RNF), 0) FROM RNFCABECALHO WHERE CDFILIAL = ?");
    db::Query header = tx.prepare(
        "INSERT INTO RNFCABECALHO (NUM_SEQ_HEADER, CDFILIAL, COD_EMP_SAP, COD_UNIDADE_SAP, NUM_RNF, DTA_RNF, HRA_RNF,"
        " DES_ARQUIVO, QTD_NOTAS, TIP_LOTE, COD_UNIDADE_NL, IND_EXCLUSAO, DTH_GERACAO_ARQ_CLI, QTD_NOTAS_ATIVAS,"
        " IDSTATUS, NRSEQGERACAO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 'VENDA', ?, 0, ?, 0, 'P', ?)");
    // The IS NULL test keeps a sale that already belongs to another header from being taken over.
    db::Query claim =
        tx.prepare("UPDATE VENDA SET NUM_SEQ_HEADER = ? WHERE NUM_SEQ_HEADER IS NULL AND CDFILIAL = ? AND DTVENDA = ?");
    // Notes are numbered from 1 by coupon, series and sale id. The id settles the order when the
    // same coupon was recorded twice, and both sales become notes.
    db::Query notes = tx.prepare(
        "INSERT INTO RNFNOTA (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_CNPJ_CPF, COD_SERIE, NUM_NOTA, VLR_TOTAL, DTA_EMISSAO,"
        " NRSEQVENDA)"
        " SELECT V.NUM_SEQ_HEADER, ROW_NUMBER() OVER (ORDER BY V.NRCUPOM, V.CDSERIE, V.NRSEQVENDA), V.NRCPFCNPJ,"
        " V.CDSERIE, V.NRCUPOM, V.VRTOTAL, V.DTVENDA, V.NRSEQVENDA FROM VENDA V"
        // The branch and day as well: the sales' index on them, whatever the statistics say of NUM_SEQ_HEADER
        // (taken while it was mostly null, they make a scan of every sale look cheaper).
        " WHERE V.CDFILIAL = ? AND V.DTVENDA = ? AND V.NUM_SEQ_HEADER = ?");
    // Items find their sale through the note's NRSEQVENDA and take the SAP code, NCM and cost
    // centre from the product. A null CFOP stays null through the CAST.
    db::Query items = tx.prepare(
        "INSERT INTO RNFITEM (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_ITEM, TIP_DOCUMENTO, VLR_ITEM, NUM_CFOP,"
        " VLR_DESCONTO, VLR_FRETE, VLR_SEGURO, VLR_OUTRAS_DESP, COD_ITEM, QTD_ITEM, VLR_UNITARIO, DES_ITEM, COD_CC,"
        " COD_NAT_R_PISCOF, COD_TP_CR_PISCOF, COD_NT_BC_PISCOF, COD_NAT_FRETE, COD_NBM, COD_ITEM_NL, VRTOTAL)"
        " SELECT N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO, I.NRITEM, I.NRITEM, 'CF', I.VRITEM, CAST(I.CDCFOP AS INTEGER),"
        " I.VRDESCONTO, 0, 0, I.VROUTROS, P.CDITEMSAP, I.QTITEM, I.VRUNITARIO, P.NMPRODUTO, P.CDCC,"
        " NULL, NULL, '01', '9', P.DSNCM, I.CDPRODUTO, I.VRITEM + I.VROUTROS"
        "  FROM RNFNOTA N JOIN VENDAITEM I ON I.NRSEQVENDA = N.NRSEQVENDA JOIN PRODUTO P ON P.CDPRODUTO = I.CDPRODUTO"
        " WHERE N.NUM_SEQ_HEADER = ?");
    // ICMS, PIS and COFINS of every item, numbered 1 to 3 in that order.
    db::Query taxes = tx.prepare(
        "INSERT INTO RNFIMPOSTO (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_SEQ_IMPOSTO, TIP_IMPOSTO, VLR_BASE,"
        " VLR_RED_BASE, VLR_OUTRAS, PER_IMPOSTO, VLR_IMPOSTO, TIP_TRIBUTACAO)"
        " SELECT N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO, I.NRITEM, T.NRSEQ, T.TIPO,"
        "  CASE T.NRSEQ WHEN 1 THEN I.VRBASEICMS ELSE I.VRITEM END,"
        "  CASE T.NRSEQ WHEN 1 THEN I.VRITEM - I.VRBASEICMS ELSE 0 END, 0,"
        "  CASE T.NRSEQ WHEN 1 THEN I.PERICMS WHEN 2 THEN I.PERPIS ELSE I.PERCOFINS END,"
        "  CASE T.NRSEQ WHEN 1 THEN I.VRICMS WHEN 2 THEN I.VRPIS ELSE I.VRCOFINS END,"
        "  CASE T.NRSEQ WHEN 1 THEN '00' ELSE '01' END"
        "  FROM RNFNOTA N JOIN VENDAITEM I ON I.NRSEQVENDA = N.NRSEQVENDA"
        "  CROSS JOIN (SELECT 1 AS NRSEQ, 'ICMS' AS TIPO UNION ALL SELECT 2, 'PIS' UNION ALL SELECT 3, 'COFINS') T"
        " WHERE N.NUM_SEQ_HEADER = ?");
    // The header starts with both counts at 0, since it is inserted before its notes; this fills
    // them in afterwards.
    db::Query totals = tx.prepare(
        "UPDATE RNFCABECALHO SET QTD_NOTAS = (SELECT COUNT(*) FROM RNFNOTA N WHERE N.NUM_SEQ_HEADER = ?),"
        " QTD_NOTAS_ATIVAS = (SELECT COUNT(*) FROM RNFNOTA N WHERE N.NUM_SEQ_HEADER = ?) WHERE NUM_SEQ_HEADER = ?");

    // The rows below leave the data versions alone (on SQLite a trigger for every note, item and tax written would
    // cost more than writing them); the versions of the branches generated move once, at the end.
    db::VersionHold held(tx);
    for (const BranchDay& day : days) {
        // Read again for every day, so that a branch's second day sees the header just inserted
        // for its first: with a maximum of 7, two days get 8 and 9.
        lastNumber.bind(day.branch).exec();
        // An aggregate without GROUP BY returns one row even for a branch with no headers, where
        // COALESCE makes the first number 1.
        lastNumber.next();
        const std::int64_t number = lastNumber.integer(0) + 1;
        const std::string key = headerKey(day.branch, number);
        // Missing SAP codes are stored as NULL, not as empty text.
        header.bind(key)
            .bind(day.branch)
            .bind(day.empresaSap.isEmpty() ? QVariant() : QVariant(day.empresaSap))
            .bind(day.unidadeSap.isEmpty() ? QVariant() : QVariant(day.unidadeSap))
            .bind(number)
            .bind(day.day)
            .bind(time)
            .bind("RNF_" + day.branch + "_" + std::to_string(number) + ".TXT")
            .bind(day.unidadeNl)
            .bind(request.now)
            .bind(result.run)
            .exec();
        // The claim has to precede the notes, which select sales by the key it writes.
        claim.bind(key).bind(day.branch).bind(day.day).exec();
        notes.bind(day.branch).bind(day.day).bind(key).exec();
        items.bind(key).exec();
        taxes.bind(key).exec();
        totals.bind(key).bind(key).bind(key).exec();
        ++result.headers;
    }
    // Released here so that the version move below does not run under the hold.
    held.release();
    // In the same transaction as the rows: a search never sees them under the version it saw before.
    if (result.headers > 0)
        tx.prepare(db::moveVersionsSql(tx.dialect(), "SELECT CDFILIAL FROM RNFCABECALHO WHERE NRSEQGERACAO = ?"))
            .bind(result.run)
            .exec();
    return result;
}

}  // namespace rnf::server::rules
