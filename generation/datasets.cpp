// The screen's client data sets: declared fields, row order, data sources and the money display texts.

#include "generation/cli_sdx35000.h"

#include "host/data/dataset.h"
#include "host/data/format.h"

using erp::data::ClientDataSet;
using erp::data::DataSource;
using erp::data::Field;

namespace {

ClientDataSet* newDataSet(QObject* owner, const char* name) {
    auto* set = new ClientDataSet(owner);
    set->setObjectName(QString::fromLatin1(name));
    return set;
}

DataSource* newDataSource(QObject* owner, const char* name, ClientDataSet* set) {
    auto* source = new DataSource(owner);
    source->setObjectName(QString::fromLatin1(name));
    source->setDataSet(set);
    return source;
}

// "#,##0.00" with the machine's separators; a field without a value shows as zero.
QString moneyText(const Field& field) {
    return erp::data::formatMoney(field.asFloat());
}

}  // namespace

// Order matters here: the macros below dereference the data set pointers, the label and handler
// steps dereference the field pointers, and the sources take finished sets. Call it before
// createControls, which binds its lists and edits to these sources and sizes the edits from the
// declared fields.
void TfrmGeraRNF::createDataSets() {
    cdsFilialRNF = newDataSet(this, "cdsFilialRNF");
    cdsCabecalhoRNF = newDataSet(this, "cdsCabecalhoRNF");
    cdsNotasRNF = newDataSet(this, "cdsNotasRNF");
    cdsItensRNF = newDataSet(this, "cdsItensRNF");
    cdsImpostosRNF = newDataSet(this, "cdsImpostosRNF");
    cdsFilial = newDataSet(this, "cdsFilial");
    cdsValidacaoRNF = newDataSet(this, "cdsValidacaoRNF");
    cdsValidacao = newDataSet(this, "cdsValidacao");
    cdsStatusJob = newDataSet(this, "cdsStatusJob");
    cdsVdVendaDup = newDataSet(this, "cdsVdVendaDup");

// Pastes the set and field names into the member's name: cdsNotasRNF with NUM_NOTA declares the
// field "NUM_NOTA" and keeps its address in cdsNotasRNFNUM_NOTA. A new entry in the list therefore
// needs a member of exactly that pasted name.
#define RNF_ADD_FIELD(set, name, kind, size) \
    set##name = &set->addField(QStringLiteral(#name), RNF_FIELD_KIND(kind), size, {}, false);
    RNF_ALL_FIELDS(RNF_ADD_FIELD)
#undef RNF_ADD_FIELD
#define RNF_SHOW_FIELD(set, name, label, visible)         \
    set##name->setDisplayLabel(QString::fromUtf8(label)); \
    set##name->setVisible(visible);
    RNF_SHOWN_FIELDS(RNF_SHOW_FIELD)
#undef RNF_SHOW_FIELD

    cdsCabecalhoRNF->setIndexFieldNames(QStringLiteral("NUM_RNF"));
    cdsNotasRNF->setIndexFieldNames(QStringLiteral("NUM_NOTA"));
    cdsItensRNF->setIndexFieldNames(QStringLiteral("NUM_SEQ_ITEM"));

// The lambda captures the screen and forwards to the member handler of the pasted name, so the
// screen must outlive any text request made to these fields.
#define RNF_SET_GETTEXT(set, name) \
    set##name->setOnGetText([this](Field& f, QString& t, bool d) { set##name##GetText(f, t, d); });
    RNF_MONEY_FIELDS(RNF_SET_GETTEXT)
#undef RNF_SET_GETTEXT
    // Times of day as 12:00:00 and the customer's CPF or CNPJ with its punctuation, as the operator reads
    // them; the stored values stay as they came.
    for (Field* time : {cdsCabecalhoRNFHRA_RNF, cdsCabecalhoRNFHRA_PROCESS, cdsCabecalhoRNFHRA_REPROCESS})
        time->setOnGetText([](Field& field, QString& text, bool) { text = erp::data::formatTime(field.asString()); });
    cdsNotasRNFNUM_CNPJ_CPF->setOnGetText(
        [](Field& field, QString& text, bool) { text = erp::data::formatCpfCnpj(field.asString()); });

    // Only seven of the ten sets get a source; cdsValidacao, cdsStatusJob and cdsVdVendaDup have
    // none, so a control cannot be bound to them through a member created here.
    dtsFilialRNF = newDataSource(this, "dtsFilialRNF", cdsFilialRNF);
    dtsCabecalhoRNF = newDataSource(this, "dtsCabecalhoRNF", cdsCabecalhoRNF);
    dtsNotasRNF = newDataSource(this, "dtsNotasRNF", cdsNotasRNF);
    dtsItensRNF = newDataSource(this, "dtsItensRNF", cdsItensRNF);
    dtsImpostosRNF = newDataSource(this, "dtsImpostosRNF", cdsImpostosRNF);
    dtsFilial = newDataSource(this, "dtsFilial", cdsFilial);
    dtsValidacaoRNF = newDataSource(this, "dtsValidacaoRNF", cdsValidacaoRNF);
}

// Expanded over the same RNF_MONEY_FIELDS list that installs the handlers, so each money field
// gets both its hook and its body. The unnamed bool is ignored: the text is the same whatever the
// caller passes.
#define RNF_DEFINE_GETTEXT(set, name)                                          \
    void TfrmGeraRNF::set##name##GetText(Field& sender, QString& text, bool) { \
        text = moneyText(sender);                                              \
    }
RNF_MONEY_FIELDS(RNF_DEFINE_GETTEXT)
#undef RNF_DEFINE_GETTEXT
