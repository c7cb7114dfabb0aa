// Every packet carries the fields its receiving data set declares, with the same kind and size.
#include "tests/server/rdm/rdmfixture.h"

using namespace rnf::server::testing;

namespace {

struct Declared {
    const char* name;
    const char* type;
    int size;  // 0: no size (not a string)
};

using Layout = std::vector<Declared>;

const Layout branchesWithRnf = {{"CDFILIAL", "string", 4}, {"NMFILIAL", "string", 30}, {"CDFILIALEXT", "string", 30}};
const Layout headers = {
    {"NUM_SEQ_HEADER", "string", 20}, {"COD_EMP_SAP", "string", 4},     {"COD_UNIDADE_SAP", "string", 4},
    {"NUM_RNF", "float", 0},          {"DTA_RNF", "datetime", 0},       {"HRA_RNF", "string", 6},
    {"DES_ARQUIVO", "string", 100},   {"QTD_NOTAS", "float", 0},        {"TIP_LOTE", "string", 20},
    {"COD_UNIDADE_NL", "float", 0},   {"DTA_IMPORTACAO", "datetime", 0}, {"DTA_PROCESS", "datetime", 0},
    {"HRA_PROCESS", "string", 6},     {"IND_EXCLUSAO", "float", 0},     {"DTH_GERACAO_ARQ_CLI", "datetime", 0},
    {"SEQ_ESCOLA_LUSVANTA", "float", 0}, {"QTD_NOTAS_ATIVAS", "float", 0}, {"NUM_HEADER_ORI", "float", 0},
    {"DTA_REPROCESS", "datetime", 0}, {"HRA_REPROCESS", "string", 6},   {"IDSTATUS", "string", 1},
    {"NMFILIAL", "string", 30}};
const Layout notes = {{"NUM_SEQ_HEADER", "string", 20}, {"NUM_SEQ_CORPO", "float", 0}, {"NUM_CNPJ_CPF", "string", 14},
                      {"COD_SERIE", "string", 3},       {"NUM_NOTA", "string", 20},    {"VLR_TOTAL", "float", 0},
                      {"DTA_EMISSAO", "datetime", 0},   {"NUM_DOC_CONT", "string", 20}, {"NUM_DOC_FISC", "string", 20}};
const Layout items = {
    {"NUM_SEQ_HEADER", "string", 20}, {"NUM_SEQ_CORPO", "float", 0},    {"NUM_SEQ_ITEM", "float", 0},
    {"NUM_ITEM", "float", 0},         {"TIP_DOCUMENTO", "string", 3},   {"VLR_ITEM", "float", 0},
    {"NUM_CFOP", "float", 0},         {"VLR_DESCONTO", "float", 0},     {"VLR_FRETE", "float", 0},
    {"VLR_SEGURO", "float", 0},       {"VLR_OUTRAS_DESP", "float", 0},  {"COD_ITEM", "string", 18},
    {"QTD_ITEM", "float", 0},         {"VLR_UNITARIO", "float", 0},     {"NUM_NOTA_ORIGEM", "string", 20},
    {"COD_SERIE_ORIGEM", "string", 3}, {"DES_ITEM", "string", 50},      {"COD_CC", "string", 20},
    {"COD_NAT_R_PISCOF", "string", 3}, {"COD_TP_CR_PISCOF", "string", 3}, {"COD_NT_BC_PISCOF", "string", 3},
    {"COD_NAT_FRETE", "string", 1},   {"COD_NBM", "string", 50},        {"COD_ITEM_NL", "string", 20},
    {"VRTOTAL", "float", 0}};
const Layout taxes = {{"NUM_SEQ_HEADER", "string", 20}, {"NUM_SEQ_CORPO", "float", 0}, {"NUM_SEQ_ITEM", "float", 0},
                      {"NUM_SEQ_IMPOSTO", "float", 0},  {"TIP_IMPOSTO", "string", 20}, {"VLR_BASE", "float", 0},
                      {"VLR_RED_BASE", "float", 0},     {"VLR_OUTRAS", "float", 0},    {"PER_IMPOSTO", "float", 0},
                      {"VLR_IMPOSTO", "float", 0},      {"TIP_TRIBUTACAO", "string", 3}};
const Layout operatorBranches = {{"IDMARCADO", "string", 1}, {"CDFILIAL", "string", 4}, {"NMFILIAL", "string", 30}};
const Layout validation = {{"DSVALIDACAO", "string", 300}};
const Layout jobStatus = {{"STATUS", "string", 30}};
const Layout reportBase = {
    {"CDFILIAL", "string", 5},   {"NMFILIAL", "string", 30},    {"NOTA", "string", 10},     {"CDSERIE", "string", 10},
    {"DTNOTA", "datetime", 0},   {"CPFCNPJ", "string", 50},     {"DSVALIDACAO", "string", 400},
    {"CDITEM", "string", 20},    {"NMITEM", "string", 40},      {"DSNCM", "string", 50},    {"DSTIPODOC", "string", 10},
    {"VRPRODUTOS", "float", 0},  {"VROPERACAO", "float", 0},    {"VLRICMS", "float", 0},    {"VLRPIS", "float", 0},
    {"VLRCOFINS", "float", 0},   {"VLROUTROS", "float", 0},     {"TIPOOPERAC", "string", 5}, {"CDCFOP", "string", 5},
    {"DTRNF", "datetime", 0},    {"NMRAZSOCCLIE", "string", 40}, {"NRORDEM", "integer", 0}, {"CDCLIENTE", "string", 30}};

// Each declared field is present with its kind and size; every row has one value per field, of that kind.
void expectLayout(const boost::json::value& packet, const Layout& layout, const std::string& what) {
    for (const Declared& d : layout) {
        const int at = fieldIndex(packet, d.name);
        ASSERT_GE(at, 0) << what << ": no field " << d.name;
        const auto& field = packet.at("fields").as_array()[static_cast<std::size_t>(at)];
        EXPECT_EQ(field.at("type").as_string(), d.type) << what << "." << d.name;
        if (d.size) {
            EXPECT_EQ(field.at("size").as_int64(), d.size) << what << "." << d.name;
        }
    }
    const std::size_t width = packet.at("fields").as_array().size();
    for (const auto& row : rows(packet)) {
        ASSERT_EQ(row.as_array().size(), width) << what;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const auto& v = row.as_array()[static_cast<std::size_t>(fieldIndex(packet, layout[i].name))];
            if (v.is_null()) continue;
            const std::string type = layout[i].type;
            if (type == "string") {
                ASSERT_TRUE(v.is_string()) << what << "." << layout[i].name;
                EXPECT_LE(QString::fromUtf8(v.as_string().c_str()).size(), layout[i].size) << what << "." << layout[i].name;
            } else if (type == "datetime") {
                ASSERT_TRUE(v.is_string()) << what << "." << layout[i].name;
                EXPECT_TRUE(QDateTime::fromString(QString::fromUtf8(v.as_string().c_str()), Qt::ISODate).isValid())
                    << what << "." << layout[i].name << " " << v.as_string();
            } else if (type == "integer") {
                EXPECT_TRUE(v.is_int64() || v.is_uint64()) << what << "." << layout[i].name;
            } else {
                EXPECT_TRUE(v.is_number()) << what << "." << layout[i].name;
            }
        }
    }
}

TEST_P(RdmTest, EveryPacketHasItsDeclaredLayout) {
    const auto summary = call("getResumoRNF", {"T", "DEMO", daysAgo(60), daysAgo(1), "", ""});
    const auto& five = summary.at("value").as_array();
    ASSERT_EQ(five.size(), 5u);
    const std::pair<const Layout*, const char*> levels[] = {
        {&branchesWithRnf, "branches"}, {&headers, "headers"}, {&notes, "notes"}, {&items, "items"}, {&taxes, "taxes"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(rows(five[i]).empty()) << levels[i].second;
        expectLayout(five[i], *levels[i].first, levels[i].second);
    }
    expectLayout(call("getFilial", {"DEMO"}).at("value"), operatorBranches, "getFilial");
    expectLayout(call("getValidaGeracao", {"T", "DEMO", daysAgo(5), daysAgo(1)}).at("value"), validation,
                 "getValidaGeracao");
    expectLayout(call("getStatusJob", {}).at("value"), jobStatus, "getStatusJob");
    const auto report = call("getRelVdRNF", {"T", "DEMO", daysAgo(8), daysAgo(1)}).at("value");
    expectLayout(report, reportBase, "getRelVdRNF");
    EXPECT_EQ(report.at("fields").as_array().size(), reportBase.size());
    // The two lists without declared fields still come as packets.
    for (const char* method : {"getVdVendaDup", "getRNFGerada"}) {
        boost::json::array params = {"T", "DEMO", daysAgo(5), daysAgo(1)};
        if (std::string(method) == "getVdVendaDup") params.erase(params.begin() + 1);
        const auto value = call(method, params).at("value");
        EXPECT_TRUE(value.at("fields").is_array() && value.at("rows").is_array()) << method;
    }
}

}  // namespace
