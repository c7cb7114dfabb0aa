// Each of the eight methods on a small fixture written here, whose fields each hold a value of their own: every
// field of every row of the answer is checked by name against the value the fixture put there (or, for what
// the server works out, a value worked out by hand), on SQLite and PostgreSQL. A column read into the wrong
// field, two values swapped, a row too many or too few: each shows here.
#include "tests/server/rdm/rdmfixture.h"

#include "protocol/rdmgeracaornf.h"
#include "server/rdm/search.h"
#include "server/rdm/validation.h"

#include <span>

using namespace rnf::server;
using namespace rnf::server::testing;

namespace {

using boost::json::array;
using boost::json::value;

// Two branches of operator OPA (0101, 0202) and one of OPB (0303), each with RNF headers, notes, items and
// taxes on 2026-11-01 and 11-02, and sales from 11-01 to 11-22: one summarised by the header of 11-01, a clean
// one, one whose item lacks its NCM and CFOP, two duplicates and one of OPB's branch.
const char* const kFixture[] = {
    "INSERT INTO OPERADOR (CDOPERADOR, NMOPERADOR) VALUES ('OPA', 'Operadora A'), ('OPB', 'Operador B')",
    "INSERT INTO FILIAL (CDFILIAL, NMFILIAL, CDEMPSAP, CDUNIDADESAP, CDFILIALEXT) VALUES"
    " ('0101', 'Filial Alfa', 'E101', 'U101', '7101'), ('0202', 'Filial Beta', 'E202', 'U202', '7202'),"
    " ('0303', 'Filial Gama', 'E303', 'U303', '7303')",
    "INSERT INTO FILIOPER (CDFILIAL, CDOPERADOR) VALUES ('0202', 'OPA'), ('0101', 'OPA'), ('0303', 'OPB')",
    "INSERT INTO PRODUTO (CDPRODUTO, NMPRODUTO, CDITEMSAP, DSNCM, CDCC) VALUES"
    " ('PA', 'Produto A', 'SAPA', 'NCMA', 'CCA'), ('PB', 'Produto B', 'SAPB', NULL, 'CCB')",
    "INSERT INTO RNFGERACAO (NRSEQGERACAO, CDOPERADOR, DTINICIAL, DTFINAL, DSFILIAIS, NRCRIACAO, QTRNF) VALUES"
    " (5, 'OPA', '2026-11-01', '2026-11-02', 'T', 1797000000, 3)",
    "INSERT INTO RNFCABECALHO (NUM_SEQ_HEADER, CDFILIAL, COD_EMP_SAP, COD_UNIDADE_SAP, NUM_RNF, DTA_RNF, HRA_RNF,"
    " DES_ARQUIVO, QTD_NOTAS, TIP_LOTE, COD_UNIDADE_NL, DTA_IMPORTACAO, DTA_PROCESS, HRA_PROCESS, IND_EXCLUSAO,"
    " DTH_GERACAO_ARQ_CLI, SEQ_ESCOLA_LUSVANTA, QTD_NOTAS_ATIVAS, NUM_HEADER_ORI, DTA_REPROCESS, HRA_REPROCESS,"
    " IDSTATUS, NRSEQGERACAO) VALUES"
    " ('0101-00000041', '0101', 'E1', 'U1', 41, '2026-11-01', '101010', 'ARQ1', 2, 'LT1', 7101, '2026-11-11',"
    "  '2026-11-12', '121212', 6, 1797100000, 9001, 3, 8001, '2026-11-13', '131313', 'I', 5),"
    " ('0202-00000052', '0202', 'E2', 'U2', 52, '2026-11-02', '202020', 'ARQ2', 1, 'LT2', 7202, NULL, NULL, NULL,"
    "  NULL, NULL, NULL, 4, NULL, NULL, NULL, 'P', 5),"
    " ('0303-00000063', '0303', 'E3', 'U3', 63, '2026-11-01', '303030', 'ARQ3', 1, 'LT3', 7303, NULL, NULL, NULL,"
    "  NULL, NULL, NULL, 1, NULL, NULL, NULL, 'R', 5)",
    "INSERT INTO RNFNOTA (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_CNPJ_CPF, COD_SERIE, NUM_NOTA, VLR_TOTAL, DTA_EMISSAO,"
    " NUM_DOC_CONT, NUM_DOC_FISC, NRSEQVENDA) VALUES"
    " ('0101-00000041', 3, '52998224725', 'S5', 'C005', 9, '2026-11-01', 'DC1', 'DF1', 905),"
    " ('0101-00000041', 4, '11144477735', 'S7', 'N7', 12.5, '2026-10-31', NULL, 'DF2', NULL),"
    " ('0202-00000052', 6, NULL, 'S8', 'N8', 3.75, '2026-11-02', 'DC3', NULL, NULL),"
    " ('0303-00000063', 1, NULL, 'S9', 'N9', 1.25, '2026-11-01', NULL, NULL, NULL)",
    "INSERT INTO RNFITEM (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_ITEM, TIP_DOCUMENTO, VLR_ITEM, NUM_CFOP,"
    " VLR_DESCONTO, VLR_FRETE, VLR_SEGURO, VLR_OUTRAS_DESP, COD_ITEM, QTD_ITEM, VLR_UNITARIO, NUM_NOTA_ORIGEM,"
    " COD_SERIE_ORIGEM, DES_ITEM, COD_CC, COD_NAT_R_PISCOF, COD_TP_CR_PISCOF, COD_NT_BC_PISCOF, COD_NAT_FRETE,"
    " COD_NBM, COD_ITEM_NL, VRTOTAL) VALUES"
    " ('0101-00000041', 3, 1, 11, 'CF', 8.5, 5102, 0.25, 0.5, 0.75, 1.25, 'SAPA', 2, 4.5, 'NO1', 'SO1',"
    "  'Produto A', 'CCA', '101', '102', '103', '4', 'NCMA', 'PA', 9.75),"
    " ('0101-00000041', 3, 2, 12, 'CX', 1.75, 5405, 0.125, 0.375, 0.625, 0.875, 'SAPB', 5, 0.35, NULL, NULL,"
    "  'Produto B', NULL, NULL, NULL, NULL, NULL, NULL, 'PB', 2.625),"
    " ('0303-00000063', 1, 1, 13, 'CF', 1.25, 5102, 0, 0, 0, 0, 'SAPA', 1, 1.25, NULL, NULL, 'Produto A', 'CCA',"
    "  NULL, NULL, NULL, NULL, 'NCMA', 'PA', 1.25)",
    "INSERT INTO RNFIMPOSTO (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_SEQ_IMPOSTO, TIP_IMPOSTO, VLR_BASE,"
    " VLR_RED_BASE, VLR_OUTRAS, PER_IMPOSTO, VLR_IMPOSTO, TIP_TRIBUTACAO) VALUES"
    " ('0101-00000041', 3, 1, 1, 'ICMS', 8.5, 0.1, 0.5, 18, 1.53, '00'),"
    " ('0101-00000041', 3, 1, 2, 'PIS', 8.25, 0.25, 0, 1.65, 0.14, NULL),"
    " ('0303-00000063', 1, 1, 1, 'ICMS', 1.25, 0, 0, 18, 0.23, '00')",
    "INSERT INTO VENDA (NRSEQVENDA, CDFILIAL, NRCUPOM, CDSERIE, DTVENDA, CDCLIENTE, NMCLIENTE, NRCPFCNPJ, VRTOTAL,"
    " NUM_SEQ_HEADER) VALUES"
    " (905, '0101', 'C005', 'S5', '2026-11-01', 'CL5', 'Cliente Cinco', '52998224725', 9, '0101-00000041'),"
    " (901, '0101', 'C001', 'S1', '2026-11-20', 'CL1', 'Cliente Um', '11144477735', 20, NULL),"
    " (902, '0202', 'C002', 'S2', '2026-11-21', NULL, NULL, NULL, 7, NULL),"
    " (903, '0101', 'C003', 'S3', '2026-11-22', 'CL3', 'Cliente Tres', NULL, 4, NULL),"
    " (904, '0101', 'C003', 'S3', '2026-11-22', 'CL4', 'Cliente Quatro', NULL, 4, NULL),"
    " (906, '0303', 'C006', 'S6', '2026-11-20', NULL, NULL, NULL, 1, NULL)",
    "INSERT INTO VENDAITEM (NRSEQVENDA, NRITEM, CDPRODUTO, CDCFOP, QTITEM, VRUNITARIO, VRDESCONTO, VRITEM, VRBASEICMS,"
    " PERICMS, VRICMS, PERPIS, VRPIS, PERCOFINS, VRCOFINS, VROUTROS) VALUES"
    " (905, 1, 'PA', '5102', 3, 3, 0, 9, 9, 12, 1.08, 0.65, 0.06, 3, 0.27, 0),"
    " (901, 1, 'PA', '5102', 2, 10.25, 0.5, 20, 18, 17, 3.06, 1.65, 0.33, 7.6, 1.52, 0.25),"
    " (902, 1, 'PB', NULL, 1, 7, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0),"
    " (903, 1, 'PA', '5102', 1, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0),"
    " (904, 1, 'PA', '5405', 1, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0)",
    "INSERT INTO JOBSAP (NRSEQJOB, NRINICIO, STATUS) VALUES (3, 300, 'SUCCEEDED'), (7, 200, 'FAILED'),"
    " (5, 100, 'RUNNING')",
};

// Every test gets a migrated database holding only the fixture rows, and a module that reaches it
// through its own pool. SetUp builds from the database outwards and TearDown takes down in
// reverse, so a test may write (as setGeraRNFSAP does) without changing what another test reads.
class OracleTest : public ::testing::TestWithParam<Engine> {
protected:
    // The schema has to exist before the fixture goes in, and the fixture's statements run in
    // array order: operators and branches first, then the headers, notes and sales that name them.
    void SetUp() override {
        fresh_ = std::make_unique<FreshDatabase>(GetParam());
        // The check comes before open(), so an engine that cannot be reached on this machine is
        // reported with its reason and no connection is tried.
        if (!fresh_->available())
            RNF_ENGINE_UNAVAILABLE(fresh_->skipReason());
        db_ = fresh_->open();
        db::migrate(*db_);
        for (const char* statement : kFixture)
            db_->execute(statement);
        // The module works on connections of this pool and not on db_, so it sees just what the
        // fixture statements have stored in the database behind the URL.
        pool_ = std::make_unique<db::DatabasePool>(fresh_->url());
        // The clock is fixed at 1797595200, which is 2026-12-18 12:00:00 UTC. The generated header
        // depends on it: HRA_RNF "120000" and DTH_GERACAO_ARQ_CLI "2026-12-18T12:00:00" follow
        // from this number, so changing it changes those expectations.
        module_ = std::make_unique<RdmGeracaoRNF>(*pool_, [] { return std::int64_t{1797595200}; });
    }
    // The module was given a reference to the pool, so it goes first, then the pool, then the
    // test's own connection. fresh_ is left for the destructor, when nothing here still holds the
    // database open. After a SetUp that stopped early the pointers are null and reset() does
    // nothing.
    void TearDown() override {
        module_.reset();
        pool_.reset();
        db_.reset();
    }

    // Runs one method as a session of operator OPA and returns the parsed answer, an object whose
    // "value" holds the packet or packets and whose "out" holds the returned arguments. A refusal
    // or malformed JSON throws, which fails the test calling it.
    value call(const std::string& method, array params) {
        StringSink sink;
        module_->call(rpc::CallContext{"OPA"}, method, params, sink);
        return boost::json::parse(sink.text());
    }

    // Declared first so that it is destroyed last, after the connection, the pool and the module
    // that use its database.
    std::unique_ptr<FreshDatabase> fresh_;
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<db::DatabasePool> pool_;
    std::unique_ptr<RdmGeracaoRNF> module_;
};

// The rows of a packet against a table whose head names every field the packet has (in any order) and whose rows
// give a value per name: a text, a number (compared as a double) or null.
void expectTable(const value& packet, const std::vector<std::string>& names, const std::vector<array>& expected,
                 const std::string& what) {
    // Equal counts together with the lookup of each name below mean that the packet has no field
    // the table leaves out, provided the names given are distinct. The ASSERTs leave this helper
    // only: the calling test goes on to its next table.
    ASSERT_EQ(packet.at("fields").as_array().size(), names.size()) << what << ": fields";
    // Position in the packet of each name of the head. With the head {"NMFILIAL", "CDFILIAL"} and
    // a packet that sends CDFILIAL first, at is {1, 0}, so the order of the head need not follow
    // the packet.
    std::vector<std::size_t> at;
    for (const std::string& name : names) {
        const int index = fieldIndex(packet, name);
        // fieldIndex gives -1 for an unknown name, which the cast to size_t would turn into a huge
        // index.
        ASSERT_GE(index, 0) << what << ": no field " << name;
        at.push_back(static_cast<std::size_t>(index));
    }
    const auto& got = rows(packet);
    // Checked before the loop, since expected[row] is read for each row received. Rows are
    // compared by position, so the order of the answer is tested too.
    ASSERT_EQ(got.size(), expected.size()) << what << ": rows";
    for (std::size_t row = 0; row < got.size(); ++row) {
        // Guards the table itself: a value forgotten or added in a row would shift the ones after
        // it or read past the end.
        ASSERT_EQ(expected[row].size(), names.size()) << what << ": the test's row " << row;
        for (std::size_t field = 0; field < names.size(); ++field) {
            const value& actual = got[row].as_array()[at[field]];
            const value& want = expected[row][field];
            const std::string where = what + " row " + std::to_string(row) + " " + names[field];
            // Numbers are compared as doubles because JSON keeps integers and doubles as different
            // kinds: a 9 written here has to match a 9.0 in the answer. The comparison is exact,
            // with no tolerance, so 1.53 must arrive as the very double that the literal gives.
            if (want.is_number()) {
                ASSERT_TRUE(actual.is_number()) << where << ": " << boost::json::serialize(actual);
                EXPECT_EQ(actual.to_number<double>(), want.to_number<double>()) << where;
            } else {
                // Texts and nulls compare by kind as well as by content, so an empty text does not
                // pass for null, nor the text "5102" for a number.
                EXPECT_EQ(actual, want) << where;
            }
        }
    }
}

// Gives the head in the order of the server's own layout. A table that uses it lists its values in
// that order, so moving a field in the layout means moving its value in those rows; a field added
// or removed fails on the row length.
std::vector<std::string> namesOf(std::span<const rnf::protocol::PacketField> layout) {
    std::vector<std::string> names;
    for (const auto& field : layout)
        names.emplace_back(field.name);
    return names;
}

namespace packets = rnf::protocol::packet;

TEST_P(OracleTest, GetFilialEveryField) {
    // The fixture links 0202 to OPA before 0101, yet 0101 is expected first: the answer is ordered
    // by branch and not by insertion. 0303 belongs to OPB and must not appear.
    expectTable(call("getFilial", {"OPA"}).at("value"), {"IDMARCADO", "CDFILIAL", "NMFILIAL"},
                {{"", "0101", "Filial Alfa"}, {"", "0202", "Filial Beta"}}, "getFilial");
}

TEST_P(OracleTest, GetResumoRNFEveryFieldOfTheFiveLevels) {
    const value result = call("getResumoRNF", {"T", "OPA", "2026-11-01", "2026-11-02", "", ""});
    // The selection comes back as it was sent, "T", and not as the list of branches it stood for.
    EXPECT_EQ(result.at("out"), (array{"T"}));
    const auto& five = result.at("value").as_array();
    ASSERT_EQ(five.size(), 5u);
    expectTable(five[0], {"CDFILIAL", "NMFILIAL", "CDFILIALEXT"},
                {{"0101", "Filial Alfa", "7101"}, {"0202", "Filial Beta", "7202"}}, "branches");
    // The head is written out here and not taken from the layout, so a field renamed there shows.
    // The first row has a value in every column and the second has nulls in the optional ones. The
    // stored 1797100000 seconds become the text 2026-12-12T18:26:40, and plain dates gain
    // T00:00:00.
    expectTable(five[1],
                {"NUM_SEQ_HEADER", "COD_EMP_SAP", "COD_UNIDADE_SAP", "NUM_RNF", "DTA_RNF", "HRA_RNF", "DES_ARQUIVO",
                 "QTD_NOTAS", "TIP_LOTE", "COD_UNIDADE_NL", "DTA_IMPORTACAO", "DTA_PROCESS", "HRA_PROCESS",
                 "IND_EXCLUSAO", "DTH_GERACAO_ARQ_CLI", "SEQ_ESCOLA_LUSVANTA", "QTD_NOTAS_ATIVAS", "NUM_HEADER_ORI",
                 "DTA_REPROCESS", "HRA_REPROCESS", "IDSTATUS", "NMFILIAL"},
                {{"0101-00000041", "E1", "U1", 41, "2026-11-01T00:00:00", "101010", "ARQ1", 2, "LT1", 7101,
                  "2026-11-11T00:00:00", "2026-11-12T00:00:00", "121212", 6, "2026-12-12T18:26:40", 9001, 3, 8001,
                  "2026-11-13T00:00:00", "131313", "I", "Filial Alfa"},
                 {"0202-00000052", "E2", "U2", 52, "2026-11-02T00:00:00", "202020", "ARQ2", 1, "LT2", 7202, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, 4, nullptr, nullptr, nullptr, "P", "Filial Beta"}},
                "headers");
    // Notes 4 and 6 have no items in the fixture and are still expected, so this level does not
    // depend on the one below. The note of 0303 falls within the period but belongs to the other
    // operator.
    expectTable(five[2],
                {"NUM_SEQ_HEADER", "NUM_SEQ_CORPO", "NUM_CNPJ_CPF", "COD_SERIE", "NUM_NOTA", "VLR_TOTAL",
                 "DTA_EMISSAO", "NUM_DOC_CONT", "NUM_DOC_FISC"},
                {{"0101-00000041", 3, "52998224725", "S5", "C005", 9, "2026-11-01T00:00:00", "DC1", "DF1"},
                 {"0101-00000041", 4, "11144477735", "S7", "N7", 12.5, "2026-10-31T00:00:00", nullptr, "DF2"},
                 {"0202-00000052", 6, nullptr, "S8", "N8", 3.75, "2026-11-02T00:00:00", "DC3", nullptr}},
                "notes");
    // Both items hang from note 3. The second leaves its optional texts null, and its four small
    // amounts (0.125, 0.375, 0.625, 0.875) all differ, so two of them swapped would show.
    expectTable(five[3], namesOf(packets::kItems),
                {{"0101-00000041", 3, 1, 11, "CF", 8.5, 5102, 0.25, 0.5, 0.75, 1.25, "SAPA", 2, 4.5, "NO1", "SO1",
                  "Produto A", "CCA", "101", "102", "103", "4", "NCMA", "PA", 9.75},
                 {"0101-00000041", 3, 2, 12, "CX", 1.75, 5405, 0.125, 0.375, 0.625, 0.875, "SAPB", 5, 0.35, nullptr,
                  nullptr, "Produto B", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "PB", 2.625}},
                "items");
    // Two taxes of the same item, told apart by NUM_SEQ_IMPOSTO alone. The null TIP_TRIBUTACAO of
    // the second has to stay null.
    expectTable(five[4], namesOf(packets::kTaxes),
                {{"0101-00000041", 3, 1, 1, "ICMS", 8.5, 0.1, 0.5, 18, 1.53, "00"},
                 {"0101-00000041", 3, 1, 2, "PIS", 8.25, 0.25, 0, 1.65, 0.14, nullptr}},
                "taxes");
}

TEST_P(OracleTest, GetValidaGeracaoNamesEachPendingInconsistency) {
    const value result = call("getValidaGeracao", {"T", "OPA", "2026-11-01", "2026-11-22"});
    EXPECT_EQ(result.at("out"), (array{"T"}));
    // Sale 902 sells PB, which has no NCM, on a line without CFOP: one row for each problem, NCM
    // first, with the day written as DD/MM/YYYY. The two C003 sales are duplicates but complete,
    // so they are not reported here.
    expectTable(result.at("value"), {"DSVALIDACAO"},
                {{"Filial 0202, cupom C002 série S2, 21/11/2026: item 1 (produto PB) sem NCM"},
                 {"Filial 0202, cupom C002 série S2, 21/11/2026: item 1 (produto PB) sem CFOP"}},
                "getValidaGeracao");
}

TEST_P(OracleTest, GetVdVendaDupEveryField) {
    // This method takes no operator argument, unlike the other searches by period.
    const value result = call("getVdVendaDup", {"T", "2026-11-01", "2026-11-22"});
    EXPECT_EQ(result.at("out"), (array{"T"}));
    // Sales 903 and 904 agree in branch, coupon, series and day and differ in client and CFOP.
    // They make one row with a count of 2, so neither client nor CFOP takes part in the grouping.
    expectTable(result.at("value"), namesOf(packets::kDuplicatedSales),
                {{"0101", "Filial Alfa", "C003", "S3", "2026-11-22T00:00:00", 2}}, "getVdVendaDup");
}

TEST_P(OracleTest, GetRelVdRNFEveryFieldOfEveryItem) {
    // The period takes in the five sales of OPA's branches, each with one item, so five rows are
    // due. They run by branch and then by day: C002 of 11-21 comes after C003 of 11-22 because
    // 0202 follows 0101, and the running number goes on from 4 to 5 across the branches.
    const value result = call("getRelVdRNF", {"T", "OPA", "2026-11-01", "2026-11-22"});
    EXPECT_EQ(result.at("out"), (array{"T"}));
    // VRPRODUTOS is quantity times unit value; VROPERACAO the item's value.
    expectTable(
        result.at("value"), namesOf(packets::kReport),
        {{"0101", "Filial Alfa", "C005", "S5", "2026-11-01T00:00:00", "52998224725", "", "PA", "Produto A", "NCMA",
          "CF", 9, 9, 1.08, 0.06, 0.27, 0, "SAIDA", "5102", "2026-11-01T00:00:00", "Cliente Cinco", 1, "CL5"},
         {"0101", "Filial Alfa", "C001", "S1", "2026-11-20T00:00:00", "11144477735", "", "PA", "Produto A", "NCMA",
          "CF", 20.5, 20, 3.06, 0.33, 1.52, 0.25, "SAIDA", "5102", nullptr, "Cliente Um", 2, "CL1"},
         {"0101", "Filial Alfa", "C003", "S3", "2026-11-22T00:00:00", "", "", "PA", "Produto A", "NCMA", "CF", 4, 4,
          0, 0, 0, 0, "SAIDA", "5102", nullptr, "Cliente Tres", 3, "CL3"},
         {"0101", "Filial Alfa", "C003", "S3", "2026-11-22T00:00:00", "", "", "PA", "Produto A", "NCMA", "CF", 4, 4,
          0, 0, 0, 0, "SAIDA", "5405", nullptr, "Cliente Quatro", 4, "CL4"},
         {"0202", "Filial Beta", "C002", "S2", "2026-11-21T00:00:00", "",
          "item 1 (produto PB) sem NCM; item 1 (produto PB) sem CFOP", "PB", "Produto B", "", "CF", 7, 7, 0, 0, 0, 0,
          "SAIDA", "", nullptr, "", 5, ""}},
        "getRelVdRNF");
}

// The generation of a clean day, then what getRNFGerada and the search answer about it: the RNF number is the
// branch's next (41 + 1), its note the day's sale, its item and taxes the sale's item, worked out by hand.
TEST_P(OracleTest, SetGeraRNFSAPThenGetRNFGeradaAndTheSearchEveryField) {
    // Sale 901 is the only one of branch 0101 on 11-20, and it has its NCM and CFOP. Generating
    // answers with a null value, so what it stored is read back through the two searches that
    // follow.
    const value generated = call("setGeraRNFSAP", {"0101", "OPA", "2026-11-20", "2026-11-20"});
    EXPECT_EQ(generated, (boost::json::object{{"value", nullptr}, {"out", array{"0101"}}}));
    const value result = call("getRNFGerada", {"0101", "OPA", "2026-11-20", "2026-11-20"});
    EXPECT_EQ(result.at("out"), (array{"0101"}));
    // One header with one note, in state P. The number continues branch 0101's own 41; the 52 and
    // 63 of the other branches play no part.
    expectTable(result.at("value"), namesOf(packets::kGenerated),
                {{"0101-00000042", "0101", "Filial Alfa", 42, "2026-11-20T00:00:00", 1, "P"}}, "getRNFGerada");
    // An earlier generation of another period is not this one's.
    EXPECT_TRUE(rows(call("getRNFGerada", {"T", "OPA", "2026-11-01", "2026-11-20"}).at("value")).empty());
    // The fixture's run is stored with the period 11-01 to 11-02 and is found when asked for by
    // those same days. The header of 0303 carries that run's number too, but it is not OPA's
    // branch.
    expectTable(call("getRNFGerada", {"T", "OPA", "2026-11-01", "2026-11-02"}).at("value"),
                namesOf(packets::kGenerated),
                {{"0101-00000041", "0101", "Filial Alfa", 41, "2026-11-01T00:00:00", 2, "I"},
                 {"0202-00000052", "0202", "Filial Beta", 52, "2026-11-02T00:00:00", 1, "P"}},
                "getRNFGerada of the fixture's run");

    // The same rows as the search by period shows them, which ties what the generation writes to
    // what getResumoRNF reads.
    const value search = call("getResumoRNF", {"0101", "OPA", "2026-11-20", "2026-11-20", "", ""});
    const auto& five = search.at("value").as_array();
    ASSERT_EQ(five.size(), 5u);
    // The company and unit come from the branch record (E101, U101), not from the earlier header
    // (E1, U1), and the external code '7101' becomes the number 7101. The file name joins branch
    // and RNF number. The import, processing and reprocessing fields are null at this stage.
    expectTable(five[1], namesOf(packets::kHeaders),
                {{"0101-00000042", "E101", "U101", 42, "2026-11-20T00:00:00", "120000", "RNF_0101_42.TXT", 1, "VENDA",
                  7101, nullptr, nullptr, nullptr, 0, "2026-12-18T12:00:00", nullptr, 1, nullptr, nullptr, nullptr,
                  "P", "Filial Alfa"}},
                "generated header");
    // The client's document, series, coupon and total are those of sale 901. The note is numbered
    // 1 within its own header.
    expectTable(five[2], namesOf(packets::kNotes),
                {{"0101-00000042", 1, "11144477735", "S1", "C001", 20, "2026-11-20T00:00:00", nullptr, nullptr}},
                "generated note");
    // The item's total is its value plus the other expenses, 20 + 0.25 = 20.25; the 0.5 discount
    // is already out of the 20 and is not taken off again. The code SAPA, the NCM and CCA come
    // from the product record.
    expectTable(five[3], namesOf(packets::kItems),
                {{"0101-00000042", 1, 1, 1, "CF", 20, 5102, 0.5, 0, 0, 0.25, "SAPA", 2, 10.25, nullptr, nullptr,
                  "Produto A", "CCA", nullptr, nullptr, "01", "9", "NCMA", "PA", 20.25}},
                "generated item");
    // The ICMS base is 18 of an item worth 20, so the reduction is 2, and 17% of 18 is 3.06. PIS
    // and COFINS are on the full 20: 1.65% gives 0.33 and 7.6% gives 1.52.
    expectTable(five[4], namesOf(packets::kTaxes),
                {{"0101-00000042", 1, 1, 1, "ICMS", 18, 2, 0, 17, 3.06, "00"},
                 {"0101-00000042", 1, 1, 2, "PIS", 20, 0, 0, 1.65, 0.33, "01"},
                 {"0101-00000042", 1, 1, 3, "COFINS", 20, 0, 0, 7.6, 1.52, "01"}},
                "generated taxes");
}

TEST_P(OracleTest, GetStatusJobIsTheLastRunByItsNumber) {
    const value result = call("getStatusJob", {});
    EXPECT_EQ(result.at("out"), array());
    // The three jobs tell the possible orders apart: number 7 is FAILED, the latest start (300)
    // belongs to job 3, SUCCEEDED, and the last one inserted is job 5, RUNNING. Only choosing by
    // the highest number gives FAILED.
    expectTable(result.at("value"), {"STATUS"}, {{"FAILED"}}, "getStatusJob");
}

// The select lists written by hand name, column by column, the fields of the layout they fill (a column's table
// alias aside; the count of duplicates is QTVENDAS).
TEST(SelectLists, NameTheFieldsOfTheirLayoutInOrder) {
    // Cuts a select list into bare column names. It splits at every comma, so it suits lists of
    // plain columns and COUNT(*), not a function with several arguments or a column renamed with
    // AS.
    const auto columnsOf = [](const std::string& sql) {
        const std::size_t from = sql.find(" FROM ");
        std::vector<std::string> columns;
        // Position 7 is just past "SELECT ". The comma added at the end lets the loop close the
        // last column like the others.
        std::string list = sql.substr(7, from - 7) + ",";
        for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
            std::string column = list.substr(at, comma - at);
            column.erase(0, column.find_first_not_of(' '));
            column.erase(column.find_last_not_of(' ') + 1);
            // Drops the table alias: "H.NUM_RNF" becomes "NUM_RNF".
            if (const std::size_t dot = column.find('.'); dot != std::string::npos)
                column.erase(0, dot + 1);
            columns.push_back(column == "COUNT(*)" ? "QTVENDAS" : column);
        }
        return columns;
    };
    // The search levels describe their fields with rdm::Field, a type of its own, so namesOf does
    // not take them.
    const auto namesOfFields = [](std::span<const rdm::Field> fields) {
        std::vector<std::string> names;
        for (const auto& field : fields)
            names.emplace_back(field.name);
        return names;
    };
    // Both forms of the search are checked, since range may change the SQL text and each form has
    // to keep the order of its layout. The SQL is printed on a mismatch to show which level
    // failed.
    for (const bool range : {false, true})
        for (const rdm::SearchLevel& level : rdm::searchLevels(2, range))
            EXPECT_EQ(columnsOf(level.sql), namesOfFields(level.fields)) << level.sql;
    EXPECT_EQ(columnsOf(rdm::duplicatedSalesSql(2)), namesOf(packets::kDuplicatedSales));
}

// Runs each TEST_P above once per engine, with the engine's name in the test name. The SelectLists
// test needs no database and runs once.
INSTANTIATE_TEST_SUITE_P(Engines, OracleTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
