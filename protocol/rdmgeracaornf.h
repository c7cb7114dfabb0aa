#pragma once
// The remote data module of the RNF screens: its name, its eight methods with the number of their positional
// arguments, and the layout of every packet it answers with.
//
// A packet's layout is a list X(context, FIELD, kind, size), kind one of WireKind's values: a side expands it
// into what it needs (the server's field arrays, the client's declared fields), `context` passed through as it
// is given (the client's data set). The constexpr tables below are the plain form.

#include "protocol/wire.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace rnf::protocol {

inline constexpr std::string_view moduleName = "SDX35000.rdmGeracaoRNF";

// A method: `arguments` positional params, of which the last `optional` may be left out.
struct Method {
    std::string_view name;
    std::size_t arguments;
    std::size_t optional = 0;
};

namespace method {
inline constexpr Method getFilial{"getFilial", 1};
// The seventh argument, optional and by reference, is the version of the answer the caller holds.
inline constexpr Method getResumoRNF{"getResumoRNF", 7, 1};
inline constexpr Method getValidaGeracao{"getValidaGeracao", 4};
inline constexpr Method getVdVendaDup{"getVdVendaDup", 3};
inline constexpr Method setGeraRNFSAP{"setGeraRNFSAP", 4};
inline constexpr Method getRNFGerada{"getRNFGerada", 4};
inline constexpr Method getRelVdRNF{"getRelVdRNF", 4};
inline constexpr Method getStatusJob{"getStatusJob", 0};
}  // namespace method

inline constexpr std::array methods = {method::getFilial,     method::getResumoRNF,  method::getValidaGeracao,
                                       method::getVdVendaDup, method::setGeraRNFSAP, method::getRNFGerada,
                                       method::getRelVdRNF,   method::getStatusJob};

// ---- getResumoRNF: five packets, in this order ----

// The branches that have RNF in the search.
#define RNF_PACKET_BRANCHES(X, c) \
    X(c, CDFILIAL, text, 4)       \
    X(c, NMFILIAL, text, 30)      \
    X(c, CDFILIALEXT, text, 30)

#define RNF_PACKET_HEADERS(X, c)           \
    X(c, NUM_SEQ_HEADER, text, 20)         \
    X(c, COD_EMP_SAP, text, 4)             \
    X(c, COD_UNIDADE_SAP, text, 4)         \
    X(c, NUM_RNF, floating, 0)             \
    X(c, DTA_RNF, datetime, 0)             \
    X(c, HRA_RNF, text, 6)                 \
    X(c, DES_ARQUIVO, text, 100)           \
    X(c, QTD_NOTAS, floating, 0)           \
    X(c, TIP_LOTE, text, 20)               \
    X(c, COD_UNIDADE_NL, floating, 0)      \
    X(c, DTA_IMPORTACAO, datetime, 0)      \
    X(c, DTA_PROCESS, datetime, 0)         \
    X(c, HRA_PROCESS, text, 6)             \
    X(c, IND_EXCLUSAO, floating, 0)        \
    X(c, DTH_GERACAO_ARQ_CLI, datetime, 0) \
    X(c, SEQ_ESCOLA_LUSVANTA, floating, 0) \
    X(c, QTD_NOTAS_ATIVAS, floating, 0)    \
    X(c, NUM_HEADER_ORI, floating, 0)      \
    X(c, DTA_REPROCESS, datetime, 0)       \
    X(c, HRA_REPROCESS, text, 6)           \
    X(c, IDSTATUS, text, 1)                \
    X(c, NMFILIAL, text, 30)

#define RNF_PACKET_NOTES(X, c)       \
    X(c, NUM_SEQ_HEADER, text, 20)   \
    X(c, NUM_SEQ_CORPO, floating, 0) \
    X(c, NUM_CNPJ_CPF, text, 14)     \
    X(c, COD_SERIE, text, 3)         \
    X(c, NUM_NOTA, text, 20)         \
    X(c, VLR_TOTAL, floating, 0)     \
    X(c, DTA_EMISSAO, datetime, 0)   \
    X(c, NUM_DOC_CONT, text, 20)     \
    X(c, NUM_DOC_FISC, text, 20)

#define RNF_PACKET_ITEMS(X, c)         \
    X(c, NUM_SEQ_HEADER, text, 20)     \
    X(c, NUM_SEQ_CORPO, floating, 0)   \
    X(c, NUM_SEQ_ITEM, floating, 0)    \
    X(c, NUM_ITEM, floating, 0)        \
    X(c, TIP_DOCUMENTO, text, 3)       \
    X(c, VLR_ITEM, floating, 0)        \
    X(c, NUM_CFOP, floating, 0)        \
    X(c, VLR_DESCONTO, floating, 0)    \
    X(c, VLR_FRETE, floating, 0)       \
    X(c, VLR_SEGURO, floating, 0)      \
    X(c, VLR_OUTRAS_DESP, floating, 0) \
    X(c, COD_ITEM, text, 18)           \
    X(c, QTD_ITEM, floating, 0)        \
    X(c, VLR_UNITARIO, floating, 0)    \
    X(c, NUM_NOTA_ORIGEM, text, 20)    \
    X(c, COD_SERIE_ORIGEM, text, 3)    \
    X(c, DES_ITEM, text, 50)           \
    X(c, COD_CC, text, 20)             \
    X(c, COD_NAT_R_PISCOF, text, 3)    \
    X(c, COD_TP_CR_PISCOF, text, 3)    \
    X(c, COD_NT_BC_PISCOF, text, 3)    \
    X(c, COD_NAT_FRETE, text, 1)       \
    X(c, COD_NBM, text, 50)            \
    X(c, COD_ITEM_NL, text, 20)        \
    X(c, VRTOTAL, floating, 0)

#define RNF_PACKET_TAXES(X, c)         \
    X(c, NUM_SEQ_HEADER, text, 20)     \
    X(c, NUM_SEQ_CORPO, floating, 0)   \
    X(c, NUM_SEQ_ITEM, floating, 0)    \
    X(c, NUM_SEQ_IMPOSTO, floating, 0) \
    X(c, TIP_IMPOSTO, text, 20)        \
    X(c, VLR_BASE, floating, 0)        \
    X(c, VLR_RED_BASE, floating, 0)    \
    X(c, VLR_OUTRAS, floating, 0)      \
    X(c, PER_IMPOSTO, floating, 0)     \
    X(c, VLR_IMPOSTO, floating, 0)     \
    X(c, TIP_TRIBUTACAO, text, 3)

// ---- the other methods' packets ----

// getFilial: the branches the operator may choose (IDMARCADO comes empty: the client's mark).
#define RNF_PACKET_OPERATOR_BRANCHES(X, c) \
    X(c, IDMARCADO, text, 1)               \
    X(c, CDFILIAL, text, 4)                \
    X(c, NMFILIAL, text, 30)

// getValidaGeracao: one inconsistency a row.
#define RNF_PACKET_VALIDATION(X, c) X(c, DSVALIDACAO, text, 300)

// getStatusJob: the state of the integration job.
#define RNF_PACKET_JOB_STATUS(X, c) X(c, STATUS, text, 30)

// getVdVendaDup: the duplicated sales of the period.
#define RNF_PACKET_DUPLICATED_SALES(X, c) \
    X(c, CDFILIAL, text, 4)               \
    X(c, NMFILIAL, text, 30)              \
    X(c, NRCUPOM, text, 20)               \
    X(c, CDSERIE, text, 3)                \
    X(c, DTVENDA, datetime, 0)            \
    X(c, QTVENDAS, integer, 0)

// getRNFGerada: the RNF the last generation of the period produced.
#define RNF_PACKET_GENERATED(X, c) \
    X(c, NUM_SEQ_HEADER, text, 20) \
    X(c, CDFILIAL, text, 4)        \
    X(c, NMFILIAL, text, 30)       \
    X(c, NUM_RNF, floating, 0)     \
    X(c, DTA_RNF, datetime, 0)     \
    X(c, QTD_NOTAS, floating, 0)   \
    X(c, IDSTATUS, text, 1)

// getRelVdRNF: the report's rows, one sale item each.
#define RNF_PACKET_REPORT(X, c)   \
    X(c, CDFILIAL, text, 5)       \
    X(c, NMFILIAL, text, 30)      \
    X(c, NOTA, text, 10)          \
    X(c, CDSERIE, text, 10)       \
    X(c, DTNOTA, datetime, 0)     \
    X(c, CPFCNPJ, text, 50)       \
    X(c, DSVALIDACAO, text, 400)  \
    X(c, CDITEM, text, 20)        \
    X(c, NMITEM, text, 40)        \
    X(c, DSNCM, text, 50)         \
    X(c, DSTIPODOC, text, 10)     \
    X(c, VRPRODUTOS, floating, 0) \
    X(c, VROPERACAO, floating, 0) \
    X(c, VLRICMS, floating, 0)    \
    X(c, VLRPIS, floating, 0)     \
    X(c, VLRCOFINS, floating, 0)  \
    X(c, VLROUTROS, floating, 0)  \
    X(c, TIPOOPERAC, text, 5)     \
    X(c, CDCFOP, text, 5)         \
    X(c, DTRNF, datetime, 0)      \
    X(c, NMRAZSOCCLIE, text, 40)  \
    X(c, NRORDEM, integer, 0)     \
    X(c, CDCLIENTE, text, 30)

namespace packet {

#define RNF_PROTOCOL_FIELD(c, name, kind, size) PacketField{#name, WireKind::kind, size},
inline constexpr std::array branches = {RNF_PACKET_BRANCHES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array headers = {RNF_PACKET_HEADERS(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array notes = {RNF_PACKET_NOTES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array items = {RNF_PACKET_ITEMS(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array taxes = {RNF_PACKET_TAXES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array operatorBranches = {RNF_PACKET_OPERATOR_BRANCHES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array validation = {RNF_PACKET_VALIDATION(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array jobStatus = {RNF_PACKET_JOB_STATUS(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array duplicatedSales = {RNF_PACKET_DUPLICATED_SALES(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array generated = {RNF_PACKET_GENERATED(RNF_PROTOCOL_FIELD, )};
inline constexpr std::array report = {RNF_PACKET_REPORT(RNF_PROTOCOL_FIELD, )};
#undef RNF_PROTOCOL_FIELD

}  // namespace packet

}  // namespace rnf::protocol
