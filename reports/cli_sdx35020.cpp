/*
 * Runs the RNF reports screen, from its modal opening to the parameters its report queries
 * receive. The screen starts from the generation screen's branch scope and period, so that screen
 * must exist before this one is created. The branch selection is held in the unit-level stFilial:
 * FormCreate fills it, the branch handlers work on it, and rpddPadraoBeforeGetQueryParams hands it
 * to the query. Each of the four report actions calls preparaImpressao before the inherited
 * handler, so that stStatus and the rows fetched from the service are current when the report
 * reads them.
 */
#include "reports/cli_sdx35020.h"

#include "branches/branchscope.h"
#include "branches/cli_sdx35010.h"
#include "generation/cli_sdx35000.h"
#include "host/data/format.h"
#include "host/db/tadoibquery.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dispatch.h"
#include "host/framework/hostservices.h"
#include "host/framework/messages.h"
#include "service/rdmgeracaornfclient.h"
#include "host/report/reportdata.h"
#include "host/report/reportdesignerdialog.h"
#include "host/report/reportparams.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QRadioButton>
#include <QShortcut>
#include <QToolButton>

#include <utility>

using namespace erp::framework;

namespace Cli_sdx35020 {

TfrmRelatorioRNF* frmRelatorioRNF = nullptr;
QString stFilial;
QString stStatus;

void finalization() {
    stFilial.clear();
    stStatus.clear();
}

// The inner block limits the hourglass to the creation: the guard goes out of scope before
// ShowModal, which returns once the screen is closed. The unit pointer is set after creation has
// succeeded, so a failed attempt leaves it as it was.
void criaRelatorio() {
    TfrmRelatorioRNF* screen = nullptr;
    {
        // A creation that failed has been reported by the framework; nothing is shown.
        CursorGuard hourglass;
        screen = createScreen<TfrmRelatorioRNF>(host().mainForm());
        if (!screen)
            return;
    }
    frmRelatorioRNF = screen;
    screen->ShowModal();
}

// Run when the module is unloaded (registered after the strings, so it runs before they go).
Q_DESTRUCTOR_FUNCTION(finalization)

}  // namespace Cli_sdx35020

using Cli_sdx35020::stFilial;

namespace {

// Each entry is a key, a bar and the text. The keys must stay equal to those preparaImpressao
// passes to rejectField, such as FIL_DEV or DTFIN_MAIOR.
const QStringList kMessages = {
    QStringLiteral("Arq_Rel_Err|O arquivo contendo a definição do relatório de código '%s' não foi encontrado no "
                   "diretório '%s'."),
    QStringLiteral("NovoCaption|Título do relatório"),
    QStringLiteral("NovoPrompt|Informe o título do relatório:"),
    QStringLiteral("VD_TRAD|Validando tradução de relatórios"),
    QStringLiteral("FIL_DEV|Filial deve ser informada."),
    QStringLiteral("STATUS_DEV|Status deve ser informado."),
    QStringLiteral("DTINI_DEV|Data inicial deve ser informada."),
    QStringLiteral("DTFIN_DEV|Data final deve ser informada."),
    QStringLiteral("DTFIN_MAIOR|Data final deve ser maior ou igual à primeira."),
};

// Filled by position, so the order must follow the struct's members. The two radio buttons have
// the same type, and swapping them would still compile.
Branches::BranchScopeControls branchControls(const TfrmRelatorioRNF& screen) {
    return {screen.rbtFilialL, screen.rbtFilialT, screen.btpFilial, screen.btnFilialFiltrada};
}

}  // namespace

// wireEvents comes last because it uses the data sources and controls that the two calls before it
// create.
TfrmRelatorioRNF::TfrmRelatorioRNF(QWidget* parent) : TfrmDadosGerRel(QStringLiteral("frmRelatorioRNF"), parent) {
    setWindowTitle(QStringLiteral("Relatórios RNF"));
    msgPadrao->setItems(kMessages);
    createDataSets();
    createControls();
    wireEvents();
}

TfrmRelatorioRNF::~TfrmRelatorioRNF() {
    // Clears the pointer only while it still refers to this screen, so that destroying an older
    // screen does not wipe the pointer to a newer one.
    if (Cli_sdx35020::frmRelatorioRNF == this)
        Cli_sdx35020::frmRelatorioRNF = nullptr;
}

void TfrmRelatorioRNF::wireEvents() {
    // The handlers go in with Todas before Lista, the reverse of the radio buttons' order in
    // branchControls.
    Branches::connectScope(
        branchControls(*this), this, [this] { rbtFilialTClick(); }, [this] { rbtFilialLClick(); },
        [this] { btpFilialClick(); }, [this] { btnFilialFiltradaClick(); });
    rpddPadrao->OnBeforeGetQueryParams = [this](erp::report::TReportParams& params, bool& flag) {
        rpddPadraoBeforeGetQueryParams(params, flag);
    };
    rpddPadrao->addDataSource(QStringLiteral("dtsValidacaoRNF"), dtsValidacaoRNF);
    rpddPadrao->addDataSource(QStringLiteral("dtsRelatorioBaseRNF"), dtsRelatorioBaseRNF);
    // The report actions from the keyboard, their keys in the tooltips (the save menu shows its own).
    sbtPreview->setKey(QKeySequence(Qt::Key_F9), this);
    sbtPrint->setKey(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    for (const auto& [action, key] : {std::pair{mnuSalvarTexto, QKeySequence(Qt::CTRL | Qt::Key_S)},
                                      std::pair{mnuSalvarPdf, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}}) {
        action->setShortcut(key);
        // This context lets the keys work while the focus is on the screen or a control inside it.
        // Qt ties an action's shortcut to the widgets the action was added to, hence addAction on
        // the screen itself.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    // Built after the loop above, because it reads the shortcuts back from the actions.
    sbtMais->setToolTip(QStringLiteral("%1 (texto: %2; PDF: %3)")
                            .arg(sbtMais->accessibleName(),
                                 mnuSalvarTexto->shortcut().toString(QKeySequence::NativeText),
                                 mnuSalvarPdf->shortcut().toString(QKeySequence::NativeText)));
    // F1: a short help of the screen (a window of its own: the shortcut holds in all of it).
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this,
            [this] { dispatch([this] { MessageDlg(helpText(), MsgType::Information, MsgButtons::Ok); }); });
}

// The keys are written out in this text, so a change to the shortcuts in wireEvents must be
// repeated here.
QString TfrmRelatorioRNF::helpText() const {
    return QStringLiteral(
        "Relatórios RNF — SDX35020\n\n"
        "Escolha o relatório na lista do alto, as filiais (Todas, ou Lista com a pesquisa ao lado), os status (nos "
        "relatórios que os usam) e o período.\n\n"
        "Teclas\n"
        "Tab / Shift+Tab: próximo / anterior controle\n"
        "F9 Visualizar, Ctrl+P Imprimir, Ctrl+S Salvar como texto, Ctrl+Shift+S Salvar como PDF\n"
        "Esc fecha a tela; Esc ou \"Cancelar\" interrompe um relatório demorado em andamento\n\n"
        "Botões\n"
        "Visualizar: mostra o relatório na tela; Imprimir: envia à impressora; Mais ações: salva o relatório como "
        "texto ou PDF; Filiais filtradas: as filiais que o operador pode usar.");
}

void TfrmRelatorioRNF::FormCreate() {
    TfrmDadosGerRel::FormCreate();
    const TfrmGeraRNF& geracao = *Cli_sdx35000::frmGeraRNF;
    rbtFilialL->setChecked(geracao.rbtFilialL->isChecked());
    rbtFilialT->setChecked(geracao.rbtFilialT->isChecked());
    // Copied after the radio buttons are set, so that the generation screen's selection is what
    // remains in stFilial, whatever switching the buttons does to it.
    stFilial = geracao.stFilialSel;
    depRNFde->SetDate(geracao.depRNFde->GetDate());
    depRNFAte->SetDate(geracao.depRNFate->GetDate());
}

void TfrmRelatorioRNF::FormActivate() {
    TfrmDadosGerRel::FormActivate();
    QString& origem = Cli_sdx35000::frmGeraRNF->stOrigemRel;
    // stOrigemRel works as a one-time request: when it is filled, the first report in the list is
    // selected and the text is cleared through the reference. The next activation finds it empty
    // and keeps the report the user has chosen meanwhile.
    if (EmptyString(origem))
        return;
    cbbReportNames->setCurrentIndex(0);
    origem.clear();
}

void TfrmRelatorioRNF::rbtFilialTClick() {
    Branches::todasSelected(branchControls(*this), stFilial);
}

void TfrmRelatorioRNF::rbtFilialLClick() {
    Branches::listaSelected(branchControls(*this), stFilial);
}

void TfrmRelatorioRNF::leFiliais() {
    // Both routes below refill this same data set, so callers find the operator's branches in
    // qryFilial whichever one ran.
    qryFilial->Close();
    if (erp::report::reportData() == erp::report::ReportData::Server) {
        // A desktop whose reports go through the server has no database: the server lists the branches.
        BusyGuard busy(host().mainForm(), 6);
        Service::RdmGeracaoRNF rdm(*Cli_sdx35000::frmGeraRNF->netGeraRNF);
        qryFilial->loadPacket(rdm.getFilial(Operador()));
        return;
    }
    qryFilial->ParamByName(QStringLiteral("P_CDOPERADOR")).setValue(Operador());
    qryFilial->Open();
}

void TfrmRelatorioRNF::btpFilialClick() {
    leFiliais();
    // The branches were read again just above, so the search lists the operator's current ones. A
    // picked list is kept in stFilial as codes joined by commas, such as 0001,0002, the form
    // confereFiliais splits.
    PesquisaLista(dtsFilial, QStringLiteral("CDFILIAL"), Branches::listSearchTitle(*msgPadrao), false, stFilial);
}

void TfrmRelatorioRNF::btnFilialFiltradaClick() {
    // The dialog lists into the generation screen's branches, as that screen's own button does.
    TfrmGeraRNF& geracao = *Cli_sdx35000::frmGeraRNF;
    Cli_sdx35010::CriaFilialFiltrada(*geracao.cdsFilial, [&geracao] { return geracao.filiaisDoOperador(); });
}

// preparaImpressao returns no result to test: a failed check ends the whole action from inside it,
// before the inherited preview starts. The other three report actions depend on the same order.
void TfrmRelatorioRNF::sbtPreviewClick() {
    preparaImpressao();
    TfrmDadosGerRel::sbtPreviewClick();
}

void TfrmRelatorioRNF::sbtPrintClick() {
    preparaImpressao();
    TfrmDadosGerRel::sbtPrintClick();
}

void TfrmRelatorioRNF::mnuSalvarTextoClick() {
    preparaImpressao();
    TfrmDadosGerRel::mnuSalvarTextoClick();
}

void TfrmRelatorioRNF::mnuSalvarPdfClick() {
    preparaImpressao();
    TfrmDadosGerRel::mnuSalvarPdfClick();
}

// The dates go out as dates without a time of day: SQLite keeps them as "YYYY-MM-DD" texts and PostgreSQL as
// DATE, and both compare a bound date with them as a day.
void TfrmRelatorioRNF::rpddPadraoBeforeGetQueryParams(erp::report::TReportParams& Params, bool&) {
    const std::pair<const char*, QVariant> values[] = {
        {"P_CDFILIAL", stFilial},
        {"P_IDSTATUS", Cli_sdx35020::stStatus},
        {"P_DTINICIAL", erp::data::dateOf(depRNFde->GetDate())},
        {"P_DTFINAL", erp::data::dateOf(depRNFAte->GetDate())},
        {"P_CDOPERADOR", Operador()},
    };
    // The reports do not all use the same parameters, so each name is looked up before it is set.
    // A query without P_IDSTATUS, for example, skips that pair and still receives the others it
    // declares.
    for (const auto& [name, value] : values)
        if (rpddPadrao->ExistParam(Params, QString::fromLatin1(name)))
            Params.ParamByName(QString::fromLatin1(name)).setValue(value);
}
