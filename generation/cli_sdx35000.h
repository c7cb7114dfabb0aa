#pragma once
// Unit Cli_sdx35000: the RNF generation screen TfrmGeraRNF (screen SDX35000). The operator chooses a branch
// scope, a period and an optional range of RNF numbers, loads the summaries in one remote call and drills
// down branches -> headers -> notes -> items -> taxes without further calls; the job bar shows whether the
// SAP integration is online.

#include "generation/rnffields.h"
#include "host/data/packet.h"
#include "host/framework/findindex.h"
#include "host/framework/frmpadrao.h"
#include "host/framework/screen.h"

#include <QDate>
#include <QString>
#include <QStyle>

#include <memory>
#include <set>
#include <vector>

class QFrame;
class QGroupBox;
class QLabel;
class QPainter;
class QRadioButton;
class QRect;
class QScrollArea;
class QSplitter;
class QTimer;

namespace erp::data {
class ClientDataSet;
class DataSource;
class Field;
}  // namespace erp::data
namespace erp::net {
class TNetConnection;
}
namespace erp::framework {
class TBtnPesquisa;
class TButtonFlat;
class TDateEditPlus;
class TDBDateEditPlus;
class TDBEdit;
class TFindBar;
class TMaskEdit;
struct TColumn;
}  // namespace erp::framework

class TfrmGeraRNF : public erp::framework::TfrmPadrao {
    Q_OBJECT
public:
    explicit TfrmGeraRNF(QWidget* parent = nullptr);
    ~TfrmGeraRNF() override;

    // --- handlers (each runs through the framework's dispatch point) ---
    void FormCreate() override;
    void FormClose(erp::framework::CloseAction& action) override;
    void FormShow() override;
    void sbtVerificarClick() override;
    void sbtImprimirClick() override;  // opens the reports screen without the origin marker
    QString helpText() const override;
    void netGeraRNFBeforeConnect(erp::net::TNetConnection& sender);
    void panCabecalhoEnter();
    void panCabecalhoExit();
    void pgcPadraoChange();
    void rbtFilialTClick();
    void rbtFilialLClick();
    void btpFilialClick();
    void btnFilialFiltradaClick();
    void dbgCabecalhoDrawColumnCell(QPainter& canvas, const QRect& rect, int dataCol,
                                    const erp::framework::TColumn& column, QStyle::State state);
    void tmrJobTimer();
    // Generates the RNF of the branch scope and period: confirmation, criteria check, validation, duplicate
    // check, the generation order, the outcome, the reload.
    void btnGeraRNFClick();

    // --- the screen's steps ---
    // Criteria check: on the first failing rule moves the focus, shows the keyed message and ends the action.
    void validaCampos();
    // Filiais in front, criteria check, remote load.
    void buscaRNF();
    // One getResumoRNF call under the busy animation; all five packets are checked before any set changes.
    // When the server finds the data of the last answer unchanged, the sets keep their rows (filtering off, the
    // first record current) and the steps after the load run as for a new answer.
    void getResumoRNF();
    // The drill-down step of the tab in front.
    void filtraDadosCds();
    // Opens a new reports screen modally (through Cli_sdx35000::abreRelatorio) and returns when it has closed.
    void criaRelatorio();
    // The find over the loaded search (Ctrl+L opens the box, F3 finds again): Enter finds the text, again the
    // next match, and drills down to it; the box tells the outcome.
    void localizar(const QString& text);
    // The operator's branches, read from the service (the list search and the filtered-branches dialog).
    erp::data::Packet filiaisDoOperador();
    // Asks whether to open the reports screen on the validation's inconsistencies (INC_RNF) and opens it on
    // them when the operator says yes; what the generation does when the period has some.
    void ofereceInconsistencias();
    // One branch and day as the scope and period (no RNF numbers), then the search.
    void mostraDia(const QString& filial, const QDate& dia);

    // Display texts of the money and rate fields ("#,##0.00").
#define RNF_DECLARE_GETTEXT(set, name) \
    void set##name##GetText(erp::data::Field& sender, QString& text, bool displayText);
    RNF_MONEY_FIELDS(RNF_DECLARE_GETTEXT)
#undef RNF_DECLARE_GETTEXT

    // --- state ---
    QString stFilialSel;  // branch selection: "T", empty, or the list the list search left
    QString stOrigemRel;  // "VD" while the reports screen is opened on validation inconsistencies

    // --- non-visual components ---
    erp::net::TNetConnection* netGeraRNF;
    QTimer* tmrJob;
    erp::data::ClientDataSet* cdsFilialRNF;
    erp::data::ClientDataSet* cdsCabecalhoRNF;
    erp::data::ClientDataSet* cdsNotasRNF;
    erp::data::ClientDataSet* cdsItensRNF;
    erp::data::ClientDataSet* cdsImpostosRNF;
    erp::data::ClientDataSet* cdsFilial;
    erp::data::ClientDataSet* cdsValidacaoRNF;
    erp::data::ClientDataSet* cdsValidacao;
    erp::data::ClientDataSet* cdsStatusJob;
    erp::data::ClientDataSet* cdsVdVendaDup;
    erp::data::DataSource* dtsFilialRNF;
    erp::data::DataSource* dtsCabecalhoRNF;
    erp::data::DataSource* dtsNotasRNF;
    erp::data::DataSource* dtsItensRNF;
    erp::data::DataSource* dtsImpostosRNF;
    erp::data::DataSource* dtsFilial;
    erp::data::DataSource* dtsValidacaoRNF;

    // Declared fields: cdsFilialRNFCDFILIAL, cdsCabecalhoRNFNUM_SEQ_HEADER, ... (generation/rnffields.h).
#define RNF_DECLARE_FIELD(set, name, kind, size) erp::data::Field* set##name = nullptr;
    RNF_ALL_FIELDS(RNF_DECLARE_FIELD)
#undef RNF_DECLARE_FIELD

    // --- toolbar ---
    erp::framework::TButtonFlat* btnGeraRNF;

    // --- criteria panel ---
    QFrame* panCabecalho;
    QLabel* lblFilial;
    QRadioButton* rbtFilialL;
    erp::framework::TBtnPesquisa* btpFilial;
    QRadioButton* rbtFilialT;
    erp::framework::TButtonFlat* btnFilialFiltrada;
    QLabel* lblDataRNFde;
    erp::framework::TDateEditPlus* depRNFde;
    QLabel* lblDataRNFate;
    erp::framework::TDateEditPlus* depRNFate;
    QLabel* lblNumRNFde;
    erp::framework::TMaskEdit* medNumRNFde;
    QLabel* lblNumRNFate;
    erp::framework::TMaskEdit* medNumRNFate;
    QLabel* imgVerde;
    QLabel* imgVermelho;
    QLabel* imgAmarelo;

    // --- tab Cabeçalhos (tshFormulario of the base screen) ---
    erp::framework::TDBGrid* dbgCabecalho;
    QSplitter* splCabecalho;
    QFrame* panDetalheCabecalho;
    QLabel* lblCabUnidade;
    erp::framework::TDBEdit* dbecdsCabecalhoRNFCOD_UNIDADE_SAP;  // shows COD_UNIDADE_NL
    erp::framework::TDBEdit* dbeNMFILIAL;
    QLabel* lblCabDataRNF;
    erp::framework::TDBDateEditPlus* depDTA_RNF;
    QLabel* lblCabHoraRNF;
    erp::framework::TDBEdit* dbeHRA_RNF;
    QLabel* lblCabEmpSap;
    erp::framework::TDBEdit* dbeCOD_EMP_SAP;
    QLabel* lblUnidadeSap;
    erp::framework::TDBEdit* dbeCOD_UNIDADE_SAP;
    QLabel* lblCabLote;
    erp::framework::TDBEdit* dbeTIP_LOTE;
    QLabel* lblCabQuantNotas;
    erp::framework::TDBEdit* dbeQTD_NOTAS;
    QLabel* lblCabNotaAtiva;
    erp::framework::TDBEdit* dbeQTD_NOTAS_ATIVAS;
    QLabel* lblCabHeader;
    erp::framework::TDBEdit* dbeNUM_SEQ_HEADER;
    QLabel* lblCabDataImp;
    erp::framework::TDBDateEditPlus* depDTA_IMPORTACAO;
    QLabel* lblCabDataProc;
    erp::framework::TDBDateEditPlus* dbeDTA_PROCESS;
    QLabel* lblCabHora;
    erp::framework::TDBEdit* dbeHRA_PROCESS;

    // --- tab Notas ---
    erp::framework::TTabSheet* tshNotas;
    QFrame* Panel1;
    QScrollArea* scbNota;
    erp::framework::TDBGrid* dbgNota;
    QSplitter* Splitter1;
    QFrame* panDetalheNota;
    QLabel* lblNotaCPF;
    erp::framework::TDBEdit* dbeNUM_CNPJ_CPF;
    QLabel* lblNotaSerie;
    erp::framework::TDBEdit* dbeCOD_SERIE;
    QLabel* lblNotaValorTotal;
    erp::framework::TDBEdit* dbeVLR_TOTAL;
    QLabel* lblNotaDataEmissao;
    erp::framework::TDBDateEditPlus* dbeDTA_EMISSAO;
    QGroupBox* grbNotaDocSap;
    QLabel* lblNotaDocFiscal;
    erp::framework::TDBEdit* dbeNUM_DOC_FISC;
    QLabel* lblDocNotaCont;
    erp::framework::TDBEdit* dbeNUM_DOC_CONT;

    // --- tab Itens ---
    erp::framework::TTabSheet* tshItens;
    QFrame* Panel3;
    QScrollArea* scbItem;
    erp::framework::TDBGrid* dbgItem;
    QSplitter* Splitter2;
    QFrame* panDetalheItem;
    QLabel* lblItemTipoDoc;
    erp::framework::TDBEdit* dbeTIP_DOCUMENTO;
    QLabel* lblItemCFOP;
    erp::framework::TDBEdit* dbeNUM_CFOP;
    QLabel* lblItemNumItem;
    erp::framework::TDBEdit* dbeNUM_ITEM;
    QLabel* lblItemCodigoSap;
    erp::framework::TDBEdit* dbeCOD_ITEM;
    QLabel* lblItemProdVor;
    erp::framework::TDBEdit* dbeCOD_ITEM_NL;
    QLabel* lblItemNCM;
    erp::framework::TDBEdit* dbeCOD_NBM;
    QLabel* lblItemValor;
    erp::framework::TDBEdit* dbeVLR_ITEM;
    QLabel* lblItemDesconto;
    erp::framework::TDBEdit* dbeVLR_DESCONTO;
    QLabel* lblItemCCusto;
    erp::framework::TDBEdit* dbeCOD_CC;
    QLabel* lblItemValorFrete;
    erp::framework::TDBEdit* dbeVLR_FRETE;
    QLabel* lblItemSeguro;
    erp::framework::TDBEdit* dbeVLR_SEGURO;
    QLabel* lblItemOutrasDesp;
    erp::framework::TDBEdit* dbeVLR_OUTRAS_DESP;
    QLabel* lblItemValorUnit;
    erp::framework::TDBEdit* dbeVLR_UNITARIO;
    QLabel* lblItemQuantidade;
    erp::framework::TDBEdit* dbeQTD_ITEM;
    QLabel* lblItemValorTot;
    erp::framework::TDBEdit* dbeVRTOTAL;

    // --- tab Impostos ---
    erp::framework::TTabSheet* tshImpostos;
    QFrame* Panel5;
    erp::framework::TDBGrid* DBGrid1;
    QSplitter* Splitter3;
    QFrame* Panel2;
    QLabel* Label1;
    erp::framework::TDBEdit* dbeVLR_BASE;
    QLabel* Label4;
    erp::framework::TDBEdit* dbeVLR_RED_BASE;
    QLabel* Label5;
    erp::framework::TDBEdit* dbeVLR_OUTRAS;
    QLabel* Label6;
    erp::framework::TDBEdit* dbePER_IMPOSTO;
    QLabel* Label7;
    erp::framework::TDBEdit* dbeVLR_IMPOSTO;
    QLabel* Label8;
    erp::framework::TDBEdit* dbeTIP_TRIBUTACAO;
    QLabel* Label10;
    erp::framework::TDBEdit* dbeNUM_SEQ_IMPOSTO;

    // --- find box (floats over the tabs' top right while open) ---
    erp::framework::TFindBar* barLocalizar;
    QTimer* tmrIndice;  // builds the find's index a step at a time after each load

    // --- job status bar ---
    QFrame* panJob;
    QLabel* imgJobOK;
    QLabel* imgJobErro;
    QLabel* imgJobIndisponivel;  // grey: the last poll failed (the server is lost)
    QLabel* lblIntegracaoSAP;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createDataSets();
    void createControls();
    void createFindBar();
    void wireEvents();
    void bindPendenciasKey();  // F8: the Pendências screen, through Cli_sdx35000::abrePendencias
    // Opens the find box, after the search that leaving the criteria runs; false when the criteria kept the focus.
    bool openFindBar();
    // The find's index of the loaded search, read a step at each idle moment from now (tmrIndice) and whole at the
    // first find; forgotten, with the matches, before the sets are loaded again.
    void indexSearch();
    void forgetSearchIndex();
    // Makes the match current on every level down to its own, its tab in front.
    void drillTo(const erp::framework::FindIndex::Match& match);
    QString foundRecordText() const;  // the record a find made current, for the box
    // The status line's words for what a generation made, from the reloaded headers (workflow.cpp).
    QString generatedText(const std::set<QString>& before) const;
    static std::set<QString> headerKeys(const erp::data::ClientDataSet& set);  // every NUM_SEQ_HEADER it holds
    // The code of the loaded branch whose unit (CDFILIALEXT) is `unit`; the unit itself when none is.
    QString branchOfUnit(double unit) const;
    void focusChanged(QWidget* old, QWidget* now);
    // The five cases of filtraDadosCds, one per tab.
    void filtraFiliais();
    void filtraCabecalhos();
    void filtraNotas();
    void filtraItens();
    void filtraImpostos();
    // Enabled states of Notas, Itens and Impostos.
    void enableLowerTabs(bool notas, bool itens, bool impostos);
    // One job poll: getStatusJob into cdsStatusJob, the job bar set from it.
    void pollJobStatus();
    // The criteria as the operator sees them (scope, dates and numbers as typed).
    QStringList criteriaShown() const;
    // The status line names the period of the lists while the criteria differ from those of their search.
    void showResultPeriod();
    // The job bar's tooltips name the last run's times and message (nothing more when the server cannot tell).
    void mostraUltimaExecucaoJob();

    bool focusInCriteria_ = false;             // the last focus inside this screen was in panCabecalho
    bool tabPressAfterStoppedSearch_ = false;  // the tab press being delivered started a search that stopped
    bool serverLost_ = false;                  // the last poll failed: the job bar says the server is lost
    // Version of the answer the five hierarchy sets hold ("" = none): sent with the next search, which the server
    // answers without packets while it is current; the sets then show their rows again as a load leaves them.
    QString summaryVersion_;
    QStringList searchedCriteria_;  // criteriaShown() at the search the lists hold (empty: none yet)
    // The find: its index over the loaded sets, the normalized text last found, its matches and the one made
    // current.
    std::unique_ptr<erp::framework::FindIndex> findIndex_;
    QString findQuery_;
    std::vector<erp::framework::FindIndex::Match> findMatches_;
    std::size_t findAt_ = 0;
};

// Unit-level state and the screen's creator.
namespace Cli_sdx35000 {

extern TfrmGeraRNF* frmGeraRNF;  // the generation screen; live only while boCriado is true
extern bool boCriado;
extern QString stCabecalhoAntigo;  // remembered header key of the drill-down ("" = none)
extern double dbNotaAntiga;        // remembered note key (-1 = none)
extern double dbItemAntigo;        // remembered item key (-1 = none)

// Opens the generation screen: creates it once, then restores it and brings it to the front.
void criaGeraRNF();

// Opens the reports screen modally and returns when it has closed; installed by the module's entry unit
// (module/pkg_sdx35000.cpp) when the module is loaded (the generation screen does not know that screen), null
// until then.
extern void (*abreRelatorio)();

// Opens the Pendências screen (SDX35030) or brings it to the front; installed by the module's entry unit when
// the module is loaded, null until then.
extern void (*abrePendencias)();

// Opens the generation screen as criaGeraRNF does, on one branch and day, and searches.
void abreGeraRNF(const QString& filial, const QDate& dia);

// The unit's start-up (at load) and shut-down (at unload) steps.
void initialization();
void finalization();

}  // namespace Cli_sdx35000
