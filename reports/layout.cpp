// The reports screen's data sets, its branch query and its controls: three group boxes inside grbDadosRel.

#include "reports/cli_sdx35020.h"

#include "host/data/dataset.h"
#include "host/db/tadoibquery.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "protocol/rdmgeracaornfcontract.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

using erp::data::ClientDataSet;
using erp::data::DataSource;
using erp::data::FieldKind;
using namespace erp::framework;

namespace {

// Returns the pointer with its own type, so that an object can be created, named and assigned to
// its member in one expression.
template <class Object>
Object* named(Object* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// The owner becomes the Qt parent, so the source is destroyed together with the screen and needs
// no delete.
DataSource* newDataSource(QObject* owner, const char* name, ClientDataSet* set) {
    auto* source = named(new DataSource(owner), name);
    source->setDataSet(set);
    return source;
}

// "MS Sans Serif" at 8 points, bold or not.
QFont screenFont(bool bold) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    font.setBold(bold);
    return font;
}

// Child widgets inherit the group's bold font unless they set one. The status check boxes rely on
// that, while the date edits go back to the plain face.
QGroupBox* newGroup(QWidget* parent, const char* name, const QString& title, const QRect& geometry) {
    auto* group = named(new QGroupBox(title, parent), name);
    group->setFont(screenFont(true));
    group->setGeometry(geometry);
    return group;
}

template <class Widget>
Widget* place(Widget* widget, const QRect& geometry) {
    widget->setGeometry(geometry);
    return widget;
}

}  // namespace

// The columns are declared here once, before rows arrive; preparaImpressao and leFiliais later
// load packets into these same sets.
void TfrmRelatorioRNF::createDataSets() {
    cdsValidacaoRNF = named(new ClientDataSet(this), "cdsValidacaoRNF");
    cdsValidacaoRNFDSVALIDACAO = &cdsValidacaoRNF->addField(QStringLiteral("DSVALIDACAO"), FieldKind::Text, 300);
    dtsValidacaoRNF = newDataSource(this, "dtsValidacaoRNF", cdsValidacaoRNF);

    cdsRelatorioBaseRNF = named(new ClientDataSet(this), "cdsRelatorioBaseRNF");
    // The columns come from the protocol's own table, so the client's layout follows the service
    // contract. The name's length is passed explicitly instead of relying on a terminating zero.
    for (const rnf::protocol::PacketField& field : rnf::protocol::packet::kReport)  // getRelVdRNF's rows
        cdsRelatorioBaseRNF->addField(QString::fromLatin1(field.name.data(), qsizetype(field.name.size())), field.kind,
                                      field.size);
    // Puts the rows in NRORDEM order, whatever order the packet brings them in.
    cdsRelatorioBaseRNF->setIndexFieldNames(QStringLiteral("NRORDEM"));
    dtsRelatorioBaseRNF = newDataSource(this, "dtsRelatorioBaseRNF", cdsRelatorioBaseRNF);

    qryFilial = named(new erp::db::TADOIBQuery(this), "qryFilial");
    // Each text appended is one line of the query. The join with FILIOPER limits the branches to
    // those of one operator, and P_CDOPERADOR is the name leFiliais sets before opening. NMFILIAL
    // has no table prefix, so it must exist in just one of the two tables.
    qryFilial->SQL << QStringLiteral("SELECT F.CDFILIAL, NMFILIAL") << QStringLiteral("  FROM FILIAL F, FILIOPER FO")
                   << QStringLiteral(" WHERE F.CDFILIAL = FO.CDFILIAL")
                   << QStringLiteral("   AND FO.CDOPERADOR = :P_CDOPERADOR") << QStringLiteral(" ORDER BY F.CDFILIAL");
    // The names must match the select list, and also the FieldCodigo and FieldNome given to
    // btpFilial in createControls.
    qryFilial->addField(QStringLiteral("CDFILIAL"), FieldKind::Text, 4, QStringLiteral("Código"));
    qryFilial->addField(QStringLiteral("NMFILIAL"), FieldKind::Text, 30, QStringLiteral("Nome"));
    dtsFilial = newDataSource(this, "dtsFilial", qryFilial);
}

void TfrmRelatorioRNF::createControls() {
    resize(389, 156);
    move(473, 267);
    // The codes in a small face, so that they are shown whole in their widths.
    QFont codeFont = lblCodTela->font();
    codeFont.setPointSize(7);
    lblCodTela->setText(QStringLiteral("SDX35020"));
    lblCodTela->setFixedWidth(52);
    // More than a caption: codigoRelatorio takes the first six characters of this text and appends
    // the chosen suffix, so SDX350 with 01 gives SDX35001. Another text here would change the code
    // of each report.
    lblCodRel->setText(QStringLiteral("SDX350"));
    lblCodRel->setFixedWidth(40);
    for (auto* code : {lblCodTela, lblCodRel})
        code->setFont(codeFont);
    cbbReportNames->setFont(screenFont(false));  // the designed 8 points: the longest title shows whole
    grbDadosRel->setFixedSize(389, 129);
    panMenu->setFixedWidth(389);

    // The report list lives in panMenu here, so the criteria take the top of grbDadosRel (the positions
    // below keep the designed ones, 38 pixels higher), with the separator and panRelat beneath them.
    constexpr int up = 38;
    // The groups start at 45 - 38 = 7 or 44 - 38 = 6 and are 81 high, so they end at 88 or 87. The
    // separator at 92 and panRelat from 96 to 126 then fit in the 129 pixels of grbDadosRel.
    grbFilial = newGroup(grbDadosRel, "grbFilial", QStringLiteral("Filial "), {4, 45 - up, 106, 81});
    rbtFilialL = place(named(new QRadioButton(QStringLiteral("Lista"), grbFilial), "rbtFilialL"), {8, 20, 57, 17});
    btpFilial = place(new TBtnPesquisa(QStringLiteral("btpFilial"), grbFilial), {72, 18, 21, 21});
    btpFilial->FieldCodigo = QStringLiteral("CDFILIAL");
    btpFilial->FieldNome = QStringLiteral("NMFILIAL");
    // The search button starts disabled to agree with Todas, which is checked just below.
    btpFilial->setEnabled(false);
    // Both radio buttons have grbFilial as parent, which makes Qt treat them as exclusive:
    // checking one unchecks the other.
    rbtFilialT = place(named(new QRadioButton(QStringLiteral("Todas"), grbFilial), "rbtFilialT"), {8, 52, 57, 17});
    rbtFilialT->setChecked(true);
    btnFilialFiltrada = place(new TButtonFlat(QStringLiteral("btnFilialFiltrada"), Glyph::List,
                                              QStringLiteral("Filiais filtradas"), grbFilial),
                              {74, 50, 21, 21});
    for (auto* option : {rbtFilialL, rbtFilialT})
        option->setFont(screenFont(true));

    grbStatus = newGroup(grbDadosRel, "grbStatus", QStringLiteral("Status "), {112, 44 - up, 121, 81});
    ckcPendentes = place(named(new QCheckBox(QStringLiteral("Pendentes"), grbStatus), "ckcPendentes"), {8, 16, 97, 17});
    ckcImportadas =
        place(named(new QCheckBox(QStringLiteral("Importadas"), grbStatus), "ckcImportadas"), {8, 36, 97, 17});
    ckcProcessadas =
        place(named(new QCheckBox(QStringLiteral("Processadas"), grbStatus), "ckcProcessadas"), {8, 56, 97, 17});
    // With the three boxes checked, statusSelection gives P_I_R, so a status-filtered report
    // passes the status check from the start.
    for (auto* box : {ckcPendentes, ckcImportadas, ckcProcessadas})
        box->setChecked(true);

    grbPeriodo = newGroup(grbDadosRel, "grbPeriodo", QStringLiteral("Período"), {235, 44 - up, 147, 81});
    bvlSeparator->setGeometry(2, 92, 385, 2);
    panRelat->setGeometry(2, 96, 385, 30);
    Label1 = place(named(new QLabel(QStringLiteral("De"), grbPeriodo), "Label1"), {14, 27, 17, 13});
    Label2 = place(named(new QLabel(QStringLiteral("Até"), grbPeriodo), "Label2"), {14, 51, 20, 13});
    depRNFde = place(new TDateEditPlus(QStringLiteral("depRNFde"), QStringLiteral("Período de"), grbPeriodo),
                     {40, 22, 97, 21});
    depRNFAte = place(new TDateEditPlus(QStringLiteral("depRNFAte"), QStringLiteral("Período até"), grbPeriodo),
                      {40, 46, 97, 21});
    for (auto* label : {Label1, Label2})
        label->setFont(screenFont(true));
    // Both ends of the period get the same settings, so that they look and behave alike.
    for (auto* edit : {depRNFde, depRNFAte}) {
        edit->setFont(screenFont(false));
        edit->SaveTime = false;
        edit->setValidDateColor(Qt::blue);
        edit->setNomeSemana(nomesDaSemana());
    }
    // The buddy link gives assistive tools the label of each date edit. The labels have no
    // mnemonic, so it adds no shortcut key.
    Label1->setBuddy(depRNFde);
    Label2->setBuddy(depRNFAte);

    // Tab order: the three group boxes, then panRelat.
    setTabOrder(rbtFilialL, btpFilial);
    // Qt places the second widget right after the first, so the calls form a chain in which each
    // starts with the widget the previous one ended with. A new control must be linked in on both
    // sides.
    setTabOrder(btpFilial, rbtFilialT);
    setTabOrder(rbtFilialT, btnFilialFiltrada);
    setTabOrder(btnFilialFiltrada, ckcPendentes);
    setTabOrder(ckcPendentes, ckcImportadas);
    setTabOrder(ckcImportadas, ckcProcessadas);
    setTabOrder(ckcProcessadas, depRNFde);
    setTabOrder(depRNFde, depRNFAte);
    setTabOrder(depRNFAte, panRelat);
}
