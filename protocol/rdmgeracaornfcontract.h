#pragma once
// The remote data module of the RNF screens: its name, its methods with the number of their positional
// arguments, and the layout of every packet it answers with.
//
// A packet's layout is a list X(context, FIELD, kind, size), kind one of layout::'s kinds: a side expands it into
// what it needs (the client's declared fields), `context` passed through as it is given (the client's data set).
// The constexpr tables below are the plain form; the server writes its packets from them.

#include "host/wire/wire.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace rnf::protocol {

// One declared field of a packet: its name, kind and, for a text, its size in characters (0 for the rest).
// `instant`: a datetime the database holds as epoch seconds (UTC), not as a date.
struct PacketField {
    std::string_view name;
    erp::wire::FieldKind kind;
    int size = 0;
    bool instant = false;
};

// The kinds a layout names: the field kinds, and Instant, a datetime held as epoch seconds.
namespace layout {
struct Kind {
    erp::wire::FieldKind fieldKind;
    bool instant = false;
};
inline constexpr Kind Text{erp::wire::FieldKind::Text};
inline constexpr Kind Float{erp::wire::FieldKind::Float};
inline constexpr Kind Integer{erp::wire::FieldKind::Integer};
inline constexpr Kind DateTime{erp::wire::FieldKind::DateTime};
inline constexpr Kind Boolean{erp::wire::FieldKind::Boolean};
inline constexpr Kind Instant{erp::wire::FieldKind::DateTime, true};
}  // namespace layout

// The field of a layout's line X(c, FIELD, kind, size).
#define RNF_PROTOCOL_FIELD(c, name, kind, size)                                        \
    ::rnf::protocol::PacketField{#name, ::rnf::protocol::layout::kind.fieldKind, size, \
                                 ::rnf::protocol::layout::kind.instant},

// Where a field of a layout is; the layout's size when it has none.
template <std::size_t N>
constexpr std::size_t indexOf(const std::array<PacketField, N>& fields, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].name == name)
            return i;
    return N;
}

inline constexpr std::string_view kModuleName = "SDX35000.rdmGeracaoRNF";

// A method: `arguments` positional params, of which the last `optional` may be left out.
struct Method {
    std::string_view name;
    std::size_t arguments;
    std::size_t optional = 0;
};

namespace method {
inline constexpr Method kGetFilial{"getFilial", 1};
// The seventh argument, optional and by reference, is the version of the answer the caller holds.
inline constexpr Method kGetResumoRNF{"getResumoRNF", 7, 1};
inline constexpr Method kGetValidaGeracao{"getValidaGeracao", 4};
inline constexpr Method kGetVdVendaDup{"getVdVendaDup", 3};
inline constexpr Method kSetGeraRNFSAP{"setGeraRNFSAP", 4};
inline constexpr Method kGetRNFGerada{"getRNFGerada", 4};
inline constexpr Method kGetRelVdRNF{"getRelVdRNF", 4};
inline constexpr Method kGetStatusJob{"getStatusJob", 0};
// What is left to do per branch and day of a period (the Pendências screen): the selection (by reference), the
// operator and the period, as getRNFGerada takes them.
inline constexpr Method kGetPendenciaRNF{"getPendenciaRNF", 4};
}  // namespace method

inline constexpr std::array kMethods = {method::kGetFilial,     method::kGetResumoRNF,  method::kGetValidaGeracao,
                                        method::kGetVdVendaDup, method::kSetGeraRNFSAP, method::kGetRNFGerada,
                                        method::kGetRelVdRNF,   method::kGetStatusJob,  method::kGetPendenciaRNF};

// ---- getResumoRNF: five packets, in this order ----

// The branches that have RNF in the search.
#define RNF_PACKET_BRANCHES(X, c) \
    X(c, CDFILIAL, Text, 4)       \
    X(c, NMFILIAL, Text, 30)      \
    X(c, CDFILIALEXT, Text, 30)

#define RNF_PACKET_HEADERS(X, c)          \
    X(c, NUM_SEQ_HEADER, Text, 20)        \
    X(c, COD_EMP_SAP, Text, 4)            \
    X(c, COD_UNIDADE_SAP, Text, 4)        \
    X(c, NUM_RNF, Float, 0)               \
    X(c, DTA_RNF, DateTime, 0)            \
    X(c, HRA_RNF, Text, 6)                \
    X(c, DES_ARQUIVO, Text, 100)          \
    X(c, QTD_NOTAS, Float, 0)             \
    X(c, TIP_LOTE, Text, 20)              \
    X(c, COD_UNIDADE_NL, Float, 0)        \
    X(c, DTA_IMPORTACAO, DateTime, 0)     \
    X(c, DTA_PROCESS, DateTime, 0)        \
    X(c, HRA_PROCESS, Text, 6)            \
    X(c, IND_EXCLUSAO, Float, 0)          \
    X(c, DTH_GERACAO_ARQ_CLI, Instant, 0) \
    X(c, SEQ_ESCOLA_LUSVANTA, Float, 0)   \
    X(c, QTD_NOTAS_ATIVAS, Float, 0)      \
    X(c, NUM_HEADER_ORI, Float, 0)        \
    X(c, DTA_REPROCESS, DateTime, 0)      \
    X(c, HRA_REPROCESS, Text, 6)          \
    X(c, IDSTATUS, Text, 1)               \
    X(c, NMFILIAL, Text, 30)

#define RNF_PACKET_NOTES(X, c)     \
    X(c, NUM_SEQ_HEADER, Text, 20) \
    X(c, NUM_SEQ_CORPO, Float, 0)  \
    X(c, NUM_CNPJ_CPF, Text, 14)   \
    X(c, COD_SERIE, Text, 3)       \
    X(c, NUM_NOTA, Text, 20)       \
    X(c, VLR_TOTAL, Float, 0)      \
    X(c, DTA_EMISSAO, DateTime, 0) \
    X(c, NUM_DOC_CONT, Text, 20)   \
    X(c, NUM_DOC_FISC, Text, 20)

#define RNF_PACKET_ITEMS(X, c)      \
    X(c, NUM_SEQ_HEADER, Text, 20)  \
    X(c, NUM_SEQ_CORPO, Float, 0)   \
    X(c, NUM_SEQ_ITEM, Float, 0)    \
    X(c, NUM_ITEM, Float, 0)        \
    X(c, TIP_DOCUMENTO, Text, 3)    \
    X(c, VLR_ITEM, Float, 0)        \
    X(c, NUM_CFOP, Float, 0)        \
    X(c, VLR_DESCONTO, Float, 0)    \
    X(c, VLR_FRETE, Float, 0)       \
    X(c, VLR_SEGURO, Float, 0)      \
    X(c, VLR_OUTRAS_DESP, Float, 0) \
    X(c, COD_ITEM, Text, 18)        \
    X(c, QTD_ITEM, Float, 0)        \
    X(c, VLR_UNITARIO, Float, 0)    \
    X(c, NUM_NOTA_ORIGEM, Text, 20) \
    X(c, COD_SERIE_ORIGEM, Text, 3) \
    X(c, DES_ITEM, Text, 50)        \
    X(c, COD_CC, Text, 20)          \
    X(c, COD_NAT_R_PISCOF, Text, 3) \
    X(c, COD_TP_CR_PISCOF, Text, 3) \
    X(c, COD_NT_BC_PISCOF, Text, 3) \
    X(c, COD_NAT_FRETE, Text, 1)    \
    X(c, COD_NBM, Text, 50)         \
    X(c, COD_ITEM_NL, Text, 20)     \
    X(c, VRTOTAL, Float, 0)

#define RNF_PACKET_TAXES(X, c)      \
    X(c, NUM_SEQ_HEADER, Text, 20)  \
    X(c, NUM_SEQ_CORPO, Float, 0)   \
    X(c, NUM_SEQ_ITEM, Float, 0)    \
    X(c, NUM_SEQ_IMPOSTO, Float, 0) \
    X(c, TIP_IMPOSTO, Text, 20)     \
    X(c, VLR_BASE, Float, 0)        \
    X(c, VLR_RED_BASE, Float, 0)    \
    X(c, VLR_OUTRAS, Float, 0)      \
    X(c, PER_IMPOSTO, Float, 0)     \
    X(c, VLR_IMPOSTO, Float, 0)     \
    X(c, TIP_TRIBUTACAO, Text, 3)

// ---- the other methods' packets ----

// getFilial: the branches the operator may choose (IDMARCADO comes empty: the client's mark).
#define RNF_PACKET_OPERATOR_BRANCHES(X, c) \
    X(c, IDMARCADO, Text, 1)               \
    X(c, CDFILIAL, Text, 4)                \
    X(c, NMFILIAL, Text, 30)

// getValidaGeracao: one inconsistency a row.
#define RNF_PACKET_VALIDATION(X, c) X(c, DSVALIDACAO, Text, 300)

// getStatusJob: the state of the integration job.
#define RNF_PACKET_JOB_STATUS(X, c) X(c, STATUS, Text, 30)

// getVdVendaDup: the duplicated sales of the period.
#define RNF_PACKET_DUPLICATED_SALES(X, c) \
    X(c, CDFILIAL, Text, 4)               \
    X(c, NMFILIAL, Text, 30)              \
    X(c, NRCUPOM, Text, 20)               \
    X(c, CDSERIE, Text, 3)                \
    X(c, DTVENDA, DateTime, 0)            \
    X(c, QTVENDAS, Integer, 0)

// getRNFGerada: the RNF the last generation of the period produced.
#define RNF_PACKET_GENERATED(X, c) \
    X(c, NUM_SEQ_HEADER, Text, 20) \
    X(c, CDFILIAL, Text, 4)        \
    X(c, NMFILIAL, Text, 30)       \
    X(c, NUM_RNF, Float, 0)        \
    X(c, DTA_RNF, DateTime, 0)     \
    X(c, QTD_NOTAS, Float, 0)      \
    X(c, IDSTATUS, Text, 1)

// getRelVdRNF: the report's rows, one sale item each.
#define RNF_PACKET_REPORT(X, c)  \
    X(c, CDFILIAL, Text, 5)      \
    X(c, NMFILIAL, Text, 30)     \
    X(c, NOTA, Text, 10)         \
    X(c, CDSERIE, Text, 10)      \
    X(c, DTNOTA, DateTime, 0)    \
    X(c, CPFCNPJ, Text, 50)      \
    X(c, DSVALIDACAO, Text, 400) \
    X(c, CDITEM, Text, 20)       \
    X(c, NMITEM, Text, 40)       \
    X(c, DSNCM, Text, 50)        \
    X(c, DSTIPODOC, Text, 10)    \
    X(c, VRPRODUTOS, Float, 0)   \
    X(c, VROPERACAO, Float, 0)   \
    X(c, VLRICMS, Float, 0)      \
    X(c, VLRPIS, Float, 0)       \
    X(c, VLRCOFINS, Float, 0)    \
    X(c, VLROUTROS, Float, 0)    \
    X(c, TIPOOPERAC, Text, 5)    \
    X(c, CDCFOP, Text, 5)        \
    X(c, DTRNF, DateTime, 0)     \
    X(c, NMRAZSOCCLIE, Text, 40) \
    X(c, NRORDEM, Integer, 0)    \
    X(c, CDCLIENTE, Text, 30)

// getPendenciaRNF: one row per branch and day of the period that has sales or an RNF, in branch and day order
// (a day without a row had no sales). IDSITUACAO is what is left to do, the first that holds: sales without an
// RNF with an inconsistency "V", with a duplicated coupon "D", sales on a day without an RNF "G" (to generate);
// otherwise the status of the day's RNF, "P", "I" or "R". QTVENDAS counts the day's sales, QTSEMRNF those without an
// RNF, QTINCONSISTENTES those of them with an inconsistency and QTDUPLICADAS the coupons of them sold more than once.
#define RNF_PACKET_PENDING_DAYS(X, c)  \
    X(c, CDFILIAL, Text, 4)            \
    X(c, DTDIA, DateTime, 0)           \
    X(c, IDSITUACAO, Text, 1)          \
    X(c, QTVENDAS, Integer, 0)         \
    X(c, QTSEMRNF, Integer, 0)         \
    X(c, QTINCONSISTENTES, Integer, 0) \
    X(c, QTDUPLICADAS, Integer, 0)

// The day kinds of IDSITUACAO; a day without a row is kNoSales.
namespace pending {
inline constexpr std::string_view kNoSales = "S";
inline constexpr std::string_view kToGenerate = "G";
inline constexpr std::string_view kInconsistent = "V";
inline constexpr std::string_view kDuplicated = "D";
inline constexpr std::string_view kRnfPending = "P";
inline constexpr std::string_view kRnfImported = "I";
inline constexpr std::string_view kRnfProcessed = "R";
}  // namespace pending

namespace packet {

inline constexpr std::array kBranches = {RNF_PACKET_BRANCHES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kHeaders = {RNF_PACKET_HEADERS(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kNotes = {RNF_PACKET_NOTES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kItems = {RNF_PACKET_ITEMS(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kTaxes = {RNF_PACKET_TAXES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kOperatorBranches = {RNF_PACKET_OPERATOR_BRANCHES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kValidation = {RNF_PACKET_VALIDATION(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kJobStatus = {RNF_PACKET_JOB_STATUS(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kDuplicatedSales = {RNF_PACKET_DUPLICATED_SALES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kGenerated = {RNF_PACKET_GENERATED(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kReport = {RNF_PACKET_REPORT(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array kPendingDays = {RNF_PACKET_PENDING_DAYS(RNF_PROTOCOL_FIELD, )};

// The names of getResumoRNF's five packets, in their order (the answer in columns names its packets).
inline constexpr std::array<std::string_view, 5> kSearchNames = {"filiais", "cabeçalhos", "notas", "itens", "impostos"};

}  // namespace packet

}  // namespace rnf::protocol
