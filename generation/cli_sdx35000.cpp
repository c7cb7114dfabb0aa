#include "generation/cli_sdx35000.h"

#include "branches/branchscope.h"
#include "branches/cli_sdx35010.h"
#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbgrid.h"
#include "host/framework/dispatch.h"
#include "host/framework/hostservices.h"
#include "host/framework/maskedit.h"
#include "host/framework/messages.h"
#include "host/framework/pagecontrol.h"
#include "host/net/netconnection.h"
#include "service/rdmgeracaornfclient.h"

#include <QApplication>
#include <QFrame>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>

#include <utility>

using namespace erp::framework;

namespace Cli_sdx35000 {

TfrmGeraRNF* frmGeraRNF = nullptr;
bool boCriado = false;
QString stCabecalhoAntigo;
double dbNotaAntiga = 0;
double dbItemAntigo = 0;

void initialization() {
    boCriado = false;
}

void finalization() {
    stCabecalhoAntigo.clear();
}

namespace {
// Runs the unit's steps when the module is loaded and unloaded (defined after the variables, so it is
// constructed after and destroyed before them).
struct UnitLife {
    UnitLife() { initialization(); }
    ~UnitLife() { finalization(); }
} unitLife;
}  // namespace

void criaGeraRNF() {
    CursorGuard hourglass;
    if (!boCriado) {
        // A creation that failed has been reported by the framework; the opening ends there (the host
        // must not take it for an open screen) and the next one starts anew.
        auto* screen = createScreen<TfrmGeraRNF>();
        if (!screen)
            throw EAbort();
        frmGeraRNF = screen;
        boCriado = true;
    }
    frmGeraRNF->Show();  // normal state (a minimized screen is restored), in front
}

}  // namespace Cli_sdx35000

namespace {

const QStringList kMessages = {
    QStringLiteral("INC_RNF|Foram encontradas inconsistências na validação da geração. Deseja verificá-las? "
                   "As RNF não serão geradas enquanto as inconstências não forem corrigidas."),
    QStringLiteral("FIL_DEV|Filial deve ser informada."),
    QStringLiteral("DTINI_DEV|Data inicial deve ser informada."),
    QStringLiteral("DTFIN_DEV|Data final deve ser informada."),
    QStringLiteral("DTFINMAIOR|Data final deve ser maior ou igual à inicial."),
    QStringLiteral("NUMINI_DEV|Número inicial de RNF deve ser informado."),
    QStringLiteral("NUMFIN_DEV|Número final de RNF deve ser informado."),
    QStringLiteral("NUMFINMAIOR|Número final de RNF deve ser maior ou igual ao primeiro."),
    QStringLiteral("RNF_SUCESSO|Cupons processados com sucesso para geração de RNF!"),
    QStringLiteral("SEM_DADOS_GERADOS|Sem dados para processamento!"),
    QStringLiteral("DESEJA_CONTINUAR|Atenção! Antes de realizar o processo de importação da RNF, conferir os "
                   "valores da venda do dia através dos relatórios gerenciais. Deseja continuar com a geração "
                   "da RNF ?"),
    QStringLiteral("VENDA_DUP|Operação bloqueada. Existem vendas duplicadas no período informado. Verifique o "
                   "relatório Comparativo de Vendas MSDE x Vendas ORACLE e corrija as diferenças para "
                   "prosseguir com a geração de RNF."),
};

}  // namespace

namespace {
Branches::BranchScopeControls branchControls(const TfrmGeraRNF& screen) {
    return {screen.rbtFilialL, screen.rbtFilialT, screen.btpFilial, screen.btnFilialFiltrada};
}
}  // namespace

TfrmGeraRNF::TfrmGeraRNF(QWidget* parent) : TfrmPadrao(QStringLiteral("frmGeraRNF"), parent) {
    setWindowTitle(QStringLiteral("Resumo de Notas Fiscais (SAP)"));
    msgPadrao->setItems(kMessages);

    netGeraRNF = new erp::net::TNetConnection(this);
    netGeraRNF->setObjectName(QStringLiteral("netGeraRNF"));
    netGeraRNF->ServerName = Service::kServerName;
    netGeraRNF->ThrowException = false;
    netGeraRNF->BeforeConnect = [this](erp::net::TNetConnection& sender) { netGeraRNFBeforeConnect(sender); };

    tmrJob = new QTimer(this);
    tmrJob->setObjectName(QStringLiteral("tmrJob"));
    tmrJob->setInterval(30000);

    createDataSets();
    createControls();
    createFindBar();
    wireEvents();
    pgcPadrao->setActivePage(tshFolhaDados);
}

TfrmGeraRNF::~TfrmGeraRNF() {
    // A screen destroyed without being closed (the main window going away) must not be left behind.
    if (Cli_sdx35000::frmGeraRNF == this) {
        Cli_sdx35000::frmGeraRNF = nullptr;
        Cli_sdx35000::boCriado = false;
    }
}

void TfrmGeraRNF::wireEvents() {
    on(pgcPadrao, &TPageControl::OnChange, this, [this] { pgcPadraoChange(); });
    Branches::connectScope(
        branchControls(*this), this, [this] { rbtFilialTClick(); }, [this] { rbtFilialLClick(); },
        [this] { btpFilialClick(); }, [this] { btnFilialFiltradaClick(); });
    on(btnGeraRNF, &QAbstractButton::clicked, this, [this] { btnGeraRNFClick(); });
    on(tmrJob, &QTimer::timeout, this, [this] { tmrJobTimer(); });
    dbgCabecalho->OnDrawColumnCell = [this](QPainter& canvas, const QRect& rect, int dataCol, const TColumn& column,
                                            QStyle::State state) {
        dbgCabecalhoDrawColumnCell(canvas, rect, dataCol, column, state);
    };
    // A click on a tab takes the focus first, as on any other control: leaving the criteria for the tabs
    // searches before the new tab is entered.
    pgcPadrao->tabBar()->setFocusPolicy(Qt::StrongFocus);
    pgcPadrao->tabBar()->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &TfrmGeraRNF::focusChanged);
    // A change of the criteria without a search leaves the lists on the period they were searched for.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(depRNFde), static_cast<QLineEdit*>(depRNFate),
                            static_cast<QLineEdit*>(medNumRNFde), static_cast<QLineEdit*>(medNumRNFate)})
        connect(edit, &QLineEdit::textChanged, this, &TfrmGeraRNF::showResultPeriod);
    connect(rbtFilialT, &QRadioButton::toggled, this, &TfrmGeraRNF::showResultPeriod);
    bindPendenciasKey();
}

// Entering and leaving the criteria panel. Focus that goes to another window (a message, the list search)
// or to no widget neither leaves nor enters: only moves between widgets of this screen count.
void TfrmGeraRNF::focusChanged(QWidget*, QWidget* now) {
    if (!now || (now != this && !isAncestorOf(now)))
        return;
    const bool inCriteria = now == panCabecalho || panCabecalho->isAncestorOf(now);
    if (inCriteria == focusInCriteria_)
        return;
    focusInCriteria_ = inCriteria;
    const bool ran = tryDispatch([&] { inCriteria ? panCabecalhoEnter() : panCabecalhoExit(); });
    // A press on a tab took the focus out of the criteria: when that search stopped, Filiais stays in
    // front and the press must not bring its tab forward.
    tabPressAfterStoppedSearch_ =
        !ran && !inCriteria && now == pgcPadrao->tabBar() && QGuiApplication::mouseButtons() != Qt::NoButton;
}

bool TfrmGeraRNF::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pgcPadrao->tabBar() && event->type() == QEvent::MouseButtonPress &&
        std::exchange(tabPressAfterStoppedSearch_, false))
        return true;
    return TfrmPadrao::eventFilter(watched, event);
}

void TfrmGeraRNF::FormCreate() {
    TfrmPadrao::FormCreate();
    netGeraRNF->setConnected(true);
    tmrJob->start();  // the job is polled while the screen has its connection
    stFilialSel = Branches::kTodas;
    stOrigemRel.clear();
    filtraDadosCds();
}

void TfrmGeraRNF::netGeraRNFBeforeConnect(erp::net::TNetConnection& sender) {
    sender.Host = WebURL();
    sender.Port = WebPort();
}

void TfrmGeraRNF::FormClose(CloseAction& action) {
    TfrmPadrao::FormClose(action);
    netGeraRNF->setConnected(false);
    tmrJob->stop();
    Cli_sdx35000::boCriado = false;
    Cli_sdx35000::frmGeraRNF = nullptr;
}

void TfrmGeraRNF::FormShow() {
    TfrmPadrao::FormShow();
    panCabecalho->setFocus();
    // The operator starts from the keyboard: the focused control shows its focus mark from the start, as after a
    // Tab (a click takes it away, as usual).
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    tmrJobTimer();
}

QString TfrmGeraRNF::helpText() const {
    return QStringLiteral(
               "Resumo de Notas Fiscais (SAP) — SDX35000\n\n"
               "Escolha as filiais (Todas, ou Lista com a pesquisa ao lado), o período e, se quiser, os números de "
               "RNF; ao sair dos critérios (ou com F5, Enter) os RNF do período são buscados.\n\n") +
           TfrmPadrao::helpText() +
           QStringLiteral(
               "\nCtrl+G Gerar RNF, F8 Pendências (o que falta por filial e dia)\n"
               "Ctrl+L Localizar: um número de nota, CPF/CNPJ (com ou sem pontuação), código de item ou número de RNF "
               "em toda a busca; Enter ou F3 vai ao próximo, Esc fecha\n\n"
               "Botões\n"
               "Procurar: vai para a lista de filiais; Verificar: busca; Imprimir: abre os relatórios; Gerar RNF: "
               "valida o período e gera os RNF para o SAP; Filiais filtradas: as filiais que o operador pode usar.\n\n"
               "Situação (ao lado do navegador): os registros da lista à frente e suas somas (notas: valor; itens: "
               "valor, desconto e frete; impostos: base e imposto por tipo), também no fim das exportações; depois "
               "de uma geração, os RNF gerados por filial.\n\n"
               "Lâmpadas\n"
               "Status do cabeçalho: vermelha Pendente, amarela Importada, verde Processada.\n"
               "Job do SAP: verde \"Integração Online\", vermelha \"Integração Offline\", cinza \"Servidor "
               "indisponível\" (o motivo aparece ao apontar para o texto).");
}

void TfrmGeraRNF::rbtFilialTClick() {
    Branches::todasSelected(branchControls(*this), stFilialSel);
}

void TfrmGeraRNF::rbtFilialLClick() {
    Branches::listaSelected(branchControls(*this), stFilialSel);
}

erp::data::Packet TfrmGeraRNF::filiaisDoOperador() {
    return Service::RdmGeracaoRNF(*netGeraRNF).getFilial(Operador());
}

void TfrmGeraRNF::btpFilialClick() {
    cdsFilial->loadPacket(filiaisDoOperador());
    PesquisaLista(dtsFilial, QStringLiteral("CDFILIAL"), Branches::listSearchTitle(*msgPadrao), false, stFilialSel);
    showResultPeriod();
    host().setFocus(rbtFilialL);
}

void TfrmGeraRNF::btnFilialFiltradaClick() {
    Cli_sdx35010::CriaFilialFiltrada(*cdsFilial, [this] { return filiaisDoOperador(); });
}
