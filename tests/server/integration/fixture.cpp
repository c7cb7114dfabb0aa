/*
 * Fills a migrated database with the rows the transition tests start from, and keeps one shared
 * template that carries them. fillRnf inserts parents before children: branch, headers, notes,
 * items, taxes, tied together by NUM_SEQ_HEADER and the sequence numbers below it. rnfTemplate
 * migrates first and fills second, because the inserts need the tables. The tests compare states,
 * dates and documents with these literals, so a value changed here has to change in their
 * expectations too.
 */
#include "tests/server/integration/fixture.h"

#include "server/db/admin.h"

namespace rnf::server::testing {

void fillRnf(db::Database& db) {
    db.write([](db::Database& tx) {
        tx.execute("INSERT INTO FILIAL (CDFILIAL, NMFILIAL, CDEMPSAP, CDUNIDADESAP, CDFILIALEXT)"
                   " VALUES ('0001', 'Centro', '1000', '2000', '11')");
        // QTD_NOTAS agrees with the rows that go into RNFNOTA below: 2, 2 and 1.
        tx.execute(
            "INSERT INTO RNFCABECALHO (NUM_SEQ_HEADER, CDFILIAL, COD_EMP_SAP, COD_UNIDADE_SAP, NUM_RNF, DTA_RNF,"
            " HRA_RNF, DES_ARQUIVO, QTD_NOTAS, TIP_LOTE, COD_UNIDADE_NL, DTA_IMPORTACAO, DTA_PROCESS, HRA_PROCESS,"
            " IND_EXCLUSAO, DTH_GERACAO_ARQ_CLI, QTD_NOTAS_ATIVAS, IDSTATUS) VALUES"
            " ('0001-00000001', '0001', '1000', '2000', 1, '2026-12-01', '101500', 'RNF_0001_1.TXT', 2, 'VENDA', 11,"
            "  NULL, NULL, NULL, 0, 1796113800, 2, 'P'),"
            " ('0001-00000002', '0001', '1000', '2000', 2, '2026-12-02', '101500', 'rnf-0001_2.xyz', 2, 'VENDA', 11,"
            "  '2026-12-03', NULL, NULL, 0, 1796200200, 2, 'I'),"
            " ('0001-00000003', '0001', '1000', '2000', 3, '2026-12-03', '101500', '../RNF_0001_3.TXT', 1, 'VENDA',"
            "  11, '2026-12-04', '2026-12-05', '101112', 0, 1796286600, 1, 'R')");
        tx.execute(
            "INSERT INTO RNFNOTA (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_CNPJ_CPF, COD_SERIE, NUM_NOTA, VLR_TOTAL,"
            " DTA_EMISSAO, NUM_DOC_CONT, NUM_DOC_FISC) VALUES"
            " ('0001-00000001', 1, '12345678901', '1', '10', 30.5, '2026-12-01', NULL, NULL),"
            " ('0001-00000001', 2, NULL, '1', '9', 7, '2026-12-01', NULL, NULL),"
            " ('0001-00000002', 1, NULL, '1', '20', 12, '2026-12-02', NULL, NULL),"
            " ('0001-00000002', 2, NULL, '1', '21', 13, '2026-12-02', NULL, NULL),"
            " ('0001-00000003', 1, NULL, '1', '30', 40, '2026-12-03', 'C1', 'F1')");
        const char* const item =
            "INSERT INTO RNFITEM (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_ITEM, TIP_DOCUMENTO, VLR_ITEM,"
            " NUM_CFOP, VLR_DESCONTO, VLR_FRETE, VLR_SEGURO, VLR_OUTRAS_DESP, COD_ITEM, QTD_ITEM, VLR_UNITARIO,"
            " COD_NBM, VRTOTAL) VALUES ";
        // The items of a note add up to its VLR_TOTAL: 20.5 + 10 = 30.5 for note 1 of the first
        // RNF, and 12 for note 1 of the second.
        tx.execute(std::string(item) +
                   "('0001-00000001', 1, 1, 1, 'CF', 20.5, 5102, 0, 0, 0, 0, 'A1', 2, 10.25, '1905', 20.5),"
                   "('0001-00000001', 1, 2, 2, 'CF', 10, 5102, 0, 0, 0, 0, 'A2', 1, 10, '1905', 10),"
                   "('0001-00000002', 1, 1, 1, 'CF', 12, 5102, 0, 0, 0, 0, 'A1', 1, 12, '1905', 12)");
        // Tax is base times rate, rounded to cents: 20.5 at 18% gives 3.69, and 20.5 at 1.65%
        // gives 0.33825, kept as 0.34.
        tx.execute(
            "INSERT INTO RNFIMPOSTO (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_SEQ_IMPOSTO, TIP_IMPOSTO,"
            " VLR_BASE, VLR_RED_BASE, VLR_OUTRAS, PER_IMPOSTO, VLR_IMPOSTO, TIP_TRIBUTACAO) VALUES"
            " ('0001-00000001', 1, 1, 1, 'ICMS', 20.5, 0, 0, 18, 3.69, '00'),"
            " ('0001-00000001', 1, 1, 2, 'PIS', 20.5, 0, 0, 1.65, 0.34, '01'),"
            " ('0001-00000002', 1, 1, 1, 'ICMS', 12, 0, 0, 18, 2.16, '00')");
    });
}

DatabaseTemplate& rnfTemplate() {
    // Built on the first call only; later calls return the same object.
    static DatabaseTemplate prepared([](db::Database& db) {
        db::migrate(db);
        fillRnf(db);
    });
    return prepared;
}

}  // namespace rnf::server::testing
