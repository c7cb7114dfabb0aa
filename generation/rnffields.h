#pragma once
// The declared fields of the generation screen's data sets, one list per set: X(set, FIELD, kind, size), the
// layout of the packet the set is loaded from (protocol/rdmgeracaornfcontract.h). The lists both declare the screen's
// field members (cdsCabecalhoRNFNUM_RNF, ...) and add the fields to their sets, so the two can never disagree,
// nor a set with the packet it loads.

#include "host/data/packet.h"
#include "protocol/rdmgeracaornfcontract.h"

// The field kind a layout's kind names (an instant is a datetime to the client).
#define RNF_FIELD_KIND(kind) (rnf::protocol::layout::kind.fieldKind)

#define RNF_FIELDS_cdsFilialRNF(X) RNF_PACKET_BRANCHES(X, cdsFilialRNF)
#define RNF_FIELDS_cdsCabecalhoRNF(X) RNF_PACKET_HEADERS(X, cdsCabecalhoRNF)
#define RNF_FIELDS_cdsNotasRNF(X) RNF_PACKET_NOTES(X, cdsNotasRNF)
#define RNF_FIELDS_cdsItensRNF(X) RNF_PACKET_ITEMS(X, cdsItensRNF)
#define RNF_FIELDS_cdsImpostosRNF(X) RNF_PACKET_TAXES(X, cdsImpostosRNF)
#define RNF_FIELDS_cdsFilial(X) RNF_PACKET_OPERATOR_BRANCHES(X, cdsFilial)
#define RNF_FIELDS_cdsValidacaoRNF(X) RNF_PACKET_VALIDATION(X, cdsValidacaoRNF)
#define RNF_FIELDS_cdsStatusJob(X) RNF_PACKET_JOB_STATUS(X, cdsStatusJob)

// The screen's own part of a field, X(set, FIELD, label, visible): the declared fields with a label or shown in
// a grid; every other one has no label and is hidden.
#define RNF_SHOWN_FIELDS(X)                          \
    X(cdsFilialRNF, CDFILIAL, "Código", true)        \
    X(cdsFilialRNF, NMFILIAL, "Nome", true)          \
    X(cdsCabecalhoRNF, NUM_RNF, "Núm. RNF", true)    \
    X(cdsCabecalhoRNF, IDSTATUS, "Status", false)    \
    X(cdsNotasRNF, NUM_NOTA, "Nota", false)          \
    X(cdsItensRNF, NUM_SEQ_ITEM, "Seq. Item", false) \
    X(cdsItensRNF, VRTOTAL, "", true)                \
    X(cdsImpostosRNF, TIP_IMPOSTO, "Imposto", false) \
    X(cdsFilial, IDMARCADO, "#", true)               \
    X(cdsFilial, CDFILIAL, "Código", true)           \
    X(cdsFilial, NMFILIAL, "Nome", true)             \
    X(cdsValidacaoRNF, DSVALIDACAO, "", true)        \
    X(cdsStatusJob, STATUS, "", true)

// Every declared field of the screen.
#define RNF_ALL_FIELDS(X)                                                                                        \
    RNF_FIELDS_cdsFilialRNF(X) RNF_FIELDS_cdsCabecalhoRNF(X) RNF_FIELDS_cdsNotasRNF(X) RNF_FIELDS_cdsItensRNF(X) \
        RNF_FIELDS_cdsImpostosRNF(X) RNF_FIELDS_cdsFilial(X) RNF_FIELDS_cdsValidacaoRNF(X) RNF_FIELDS_cdsStatusJob(X)

// The money and rate fields shown with the format "#,##0.00"; each has a display handler named
// <set><FIELD>GetText.
#define RNF_MONEY_FIELDS(X)         \
    X(cdsNotasRNF, VLR_TOTAL)       \
    X(cdsItensRNF, VLR_ITEM)        \
    X(cdsItensRNF, VLR_DESCONTO)    \
    X(cdsItensRNF, VLR_FRETE)       \
    X(cdsItensRNF, VLR_SEGURO)      \
    X(cdsItensRNF, VLR_OUTRAS_DESP) \
    X(cdsItensRNF, VLR_UNITARIO)    \
    X(cdsItensRNF, VRTOTAL)         \
    X(cdsImpostosRNF, VLR_BASE)     \
    X(cdsImpostosRNF, VLR_RED_BASE) \
    X(cdsImpostosRNF, VLR_OUTRAS)   \
    X(cdsImpostosRNF, PER_IMPOSTO)  \
    X(cdsImpostosRNF, VLR_IMPOSTO)
