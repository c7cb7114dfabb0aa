#pragma once
// The declared fields of the generation screen's data sets, one table per set:
//   X(set, FIELD, kind, size, label, visible)
// The tables both declare the screen's field members (cdsCabecalhoRNFNUM_RNF, ...) and add the fields
// to their sets, so the two can never disagree. A size of 0 on a text field means the default of 20.

#define RNF_FIELDS_cdsFilialRNF(X)                                  \
    X(cdsFilialRNF, CDFILIAL, Text, 4, "Código", true)              \
    X(cdsFilialRNF, NMFILIAL, Text, 30, "Nome", true)               \
    X(cdsFilialRNF, CDFILIALEXT, Text, 30, "", false)

#define RNF_FIELDS_cdsCabecalhoRNF(X)                               \
    X(cdsCabecalhoRNF, NUM_SEQ_HEADER, Text, 20, "", false)         \
    X(cdsCabecalhoRNF, COD_EMP_SAP, Text, 4, "", false)             \
    X(cdsCabecalhoRNF, COD_UNIDADE_SAP, Text, 4, "", false)         \
    X(cdsCabecalhoRNF, NUM_RNF, Float, 0, "Núm. RNF", true)         \
    X(cdsCabecalhoRNF, DTA_RNF, DateTime, 0, "", false)             \
    X(cdsCabecalhoRNF, HRA_RNF, Text, 6, "", false)                 \
    X(cdsCabecalhoRNF, DES_ARQUIVO, Text, 100, "", false)           \
    X(cdsCabecalhoRNF, QTD_NOTAS, Float, 0, "", false)              \
    X(cdsCabecalhoRNF, TIP_LOTE, Text, 20, "", false)               \
    X(cdsCabecalhoRNF, COD_UNIDADE_NL, Float, 0, "", false)         \
    X(cdsCabecalhoRNF, DTA_IMPORTACAO, DateTime, 0, "", false)      \
    X(cdsCabecalhoRNF, DTA_PROCESS, DateTime, 0, "", false)         \
    X(cdsCabecalhoRNF, HRA_PROCESS, Text, 6, "", false)             \
    X(cdsCabecalhoRNF, IND_EXCLUSAO, Float, 0, "", false)           \
    X(cdsCabecalhoRNF, DTH_GERACAO_ARQ_CLI, DateTime, 0, "", false) \
    X(cdsCabecalhoRNF, SEQ_ESCOLA_LUSVANTA, Float, 0, "", false)    \
    X(cdsCabecalhoRNF, QTD_NOTAS_ATIVAS, Float, 0, "", false)       \
    X(cdsCabecalhoRNF, NUM_HEADER_ORI, Float, 0, "", false)         \
    X(cdsCabecalhoRNF, DTA_REPROCESS, DateTime, 0, "", false)       \
    X(cdsCabecalhoRNF, HRA_REPROCESS, Text, 6, "", false)           \
    X(cdsCabecalhoRNF, IDSTATUS, Text, 1, "Status", false)          \
    X(cdsCabecalhoRNF, NMFILIAL, Text, 30, "", false)

#define RNF_FIELDS_cdsNotasRNF(X)                                   \
    X(cdsNotasRNF, NUM_SEQ_HEADER, Text, 20, "", false)             \
    X(cdsNotasRNF, NUM_SEQ_CORPO, Float, 0, "", false)              \
    X(cdsNotasRNF, NUM_CNPJ_CPF, Text, 14, "", false)               \
    X(cdsNotasRNF, COD_SERIE, Text, 3, "", false)                   \
    X(cdsNotasRNF, NUM_NOTA, Text, 20, "Nota", false)               \
    X(cdsNotasRNF, VLR_TOTAL, Float, 0, "", false)                  \
    X(cdsNotasRNF, DTA_EMISSAO, DateTime, 0, "", false)             \
    X(cdsNotasRNF, NUM_DOC_CONT, Text, 20, "", false)               \
    X(cdsNotasRNF, NUM_DOC_FISC, Text, 20, "", false)

#define RNF_FIELDS_cdsItensRNF(X)                                   \
    X(cdsItensRNF, NUM_SEQ_HEADER, Text, 20, "", false)             \
    X(cdsItensRNF, NUM_SEQ_CORPO, Float, 0, "", false)              \
    X(cdsItensRNF, NUM_SEQ_ITEM, Float, 0, "Seq. Item", false)      \
    X(cdsItensRNF, NUM_ITEM, Float, 0, "", false)                   \
    X(cdsItensRNF, TIP_DOCUMENTO, Text, 3, "", false)               \
    X(cdsItensRNF, VLR_ITEM, Float, 0, "", false)                   \
    X(cdsItensRNF, NUM_CFOP, Float, 0, "", false)                   \
    X(cdsItensRNF, VLR_DESCONTO, Float, 0, "", false)               \
    X(cdsItensRNF, VLR_FRETE, Float, 0, "", false)                  \
    X(cdsItensRNF, VLR_SEGURO, Float, 0, "", false)                 \
    X(cdsItensRNF, VLR_OUTRAS_DESP, Float, 0, "", false)            \
    X(cdsItensRNF, COD_ITEM, Text, 18, "", false)                   \
    X(cdsItensRNF, QTD_ITEM, Float, 0, "", false)                   \
    X(cdsItensRNF, VLR_UNITARIO, Float, 0, "", false)               \
    X(cdsItensRNF, NUM_NOTA_ORIGEM, Text, 20, "", false)            \
    X(cdsItensRNF, COD_SERIE_ORIGEM, Text, 3, "", false)            \
    X(cdsItensRNF, DES_ITEM, Text, 50, "", false)                   \
    X(cdsItensRNF, COD_CC, Text, 20, "", false)                     \
    X(cdsItensRNF, COD_NAT_R_PISCOF, Text, 3, "", false)            \
    X(cdsItensRNF, COD_TP_CR_PISCOF, Text, 3, "", false)            \
    X(cdsItensRNF, COD_NT_BC_PISCOF, Text, 3, "", false)            \
    X(cdsItensRNF, COD_NAT_FRETE, Text, 1, "", false)               \
    X(cdsItensRNF, COD_NBM, Text, 50, "", false)                    \
    X(cdsItensRNF, COD_ITEM_NL, Text, 20, "", false)                \
    X(cdsItensRNF, VRTOTAL, Float, 0, "", true)

#define RNF_FIELDS_cdsImpostosRNF(X)                                \
    X(cdsImpostosRNF, NUM_SEQ_HEADER, Text, 20, "", false)          \
    X(cdsImpostosRNF, NUM_SEQ_CORPO, Float, 0, "", false)           \
    X(cdsImpostosRNF, NUM_SEQ_ITEM, Float, 0, "", false)            \
    X(cdsImpostosRNF, NUM_SEQ_IMPOSTO, Float, 0, "", false)         \
    X(cdsImpostosRNF, TIP_IMPOSTO, Text, 20, "Imposto", false)      \
    X(cdsImpostosRNF, VLR_BASE, Float, 0, "", false)                \
    X(cdsImpostosRNF, VLR_RED_BASE, Float, 0, "", false)            \
    X(cdsImpostosRNF, VLR_OUTRAS, Float, 0, "", false)              \
    X(cdsImpostosRNF, PER_IMPOSTO, Float, 0, "", false)             \
    X(cdsImpostosRNF, VLR_IMPOSTO, Float, 0, "", false)             \
    X(cdsImpostosRNF, TIP_TRIBUTACAO, Text, 3, "", false)

#define RNF_FIELDS_cdsFilial(X)                                     \
    X(cdsFilial, IDMARCADO, Text, 1, "#", true)                     \
    X(cdsFilial, CDFILIAL, Text, 4, "Código", true)                 \
    X(cdsFilial, NMFILIAL, Text, 30, "Nome", true)

#define RNF_FIELDS_cdsValidacaoRNF(X) X(cdsValidacaoRNF, DSVALIDACAO, Text, 300, "", true)

#define RNF_FIELDS_cdsStatusJob(X) X(cdsStatusJob, STATUS, Text, 30, "", true)

// Every declared field of the screen.
#define RNF_ALL_FIELDS(X)            \
    RNF_FIELDS_cdsFilialRNF(X)       \
    RNF_FIELDS_cdsCabecalhoRNF(X)    \
    RNF_FIELDS_cdsNotasRNF(X)        \
    RNF_FIELDS_cdsItensRNF(X)        \
    RNF_FIELDS_cdsImpostosRNF(X)     \
    RNF_FIELDS_cdsFilial(X)          \
    RNF_FIELDS_cdsValidacaoRNF(X)    \
    RNF_FIELDS_cdsStatusJob(X)

// The money and rate fields shown with the format "#,##0.00"; each has a display handler named
// <set><FIELD>GetText.
#define RNF_MONEY_FIELDS(X)             \
    X(cdsNotasRNF, VLR_TOTAL)           \
    X(cdsItensRNF, VLR_ITEM)            \
    X(cdsItensRNF, VLR_DESCONTO)        \
    X(cdsItensRNF, VLR_FRETE)           \
    X(cdsItensRNF, VLR_SEGURO)          \
    X(cdsItensRNF, VLR_OUTRAS_DESP)     \
    X(cdsItensRNF, VLR_UNITARIO)        \
    X(cdsItensRNF, VRTOTAL)             \
    X(cdsImpostosRNF, VLR_BASE)         \
    X(cdsImpostosRNF, VLR_RED_BASE)     \
    X(cdsImpostosRNF, VLR_OUTRAS)       \
    X(cdsImpostosRNF, PER_IMPOSTO)      \
    X(cdsImpostosRNF, VLR_IMPOSTO)
