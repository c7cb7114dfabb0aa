#pragma once
// Unit Cli_sdx35020: the RNF reports screen TfrmRelatorioRNF (screen SDX35020, report codes SDX350xx).
// Opened modally from the generation screen, it takes over that screen's branch scope and period, checks
// them before each report action, fetches the rows of the two reports that print service data, and hands
// the report queries their parameters.

#include "host/report/batchreport.h"
#include "host/report/frmdadosgerrel.h"

#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace erp::data {
class ClientDataSet;
class DataSource;
class Field;
}  // namespace erp::data
namespace erp::db {
class TADOIBQuery;
}
namespace erp::framework {
class TBtnPesquisa;
class TButtonFlat;
class TDateEditPlus;
}  // namespace erp::framework
namespace erp::report {
class TReportParams;
}

class TfrmRelatorioRNF : public erp::report::TfrmDadosGerRel {
    Q_OBJECT
public:
    explicit TfrmRelatorioRNF(QWidget* parent = nullptr);
    ~TfrmRelatorioRNF() override;

    // --- handlers (each runs through the framework's dispatch point) ---
    void sbtPreviewClick() override;
    void sbtPrintClick() override;
    void btpFilialClick();
    void FormCreate() override;
    void rbtFilialLClick();
    void btnFilialFiltradaClick();
    // Sets those of P_CDFILIAL, P_IDSTATUS, P_DTINICIAL, P_DTFINAL and P_CDOPERADOR that the query uses;
    // validates nothing and leaves `flag` as it comes.
    void rpddPadraoBeforeGetQueryParams(erp::report::TReportParams& Params, bool& flag);
    void rbtFilialTClick();
    void FormActivate() override;
    void mnuSalvarTextoClick() override;
    void mnuSalvarPdfClick() override;

    // Checks the branch scope, the statuses (for the status-filtered reports) and the period in this order,
    // ending the action at the first failure; then fetches the rows of SDX35000 and SDX35003. With no
    // report chosen there is nothing to prepare (the report action then says so).
    void preparaImpressao();

    // The report to a file without a dialog (the command line's report run): preparaImpressao; for the
    // reports that read the client database, every picked branch must be one of the operator's; then the
    // chosen report is written as text or PDF.
    void exportaRelatorio(erp::report::ReportTarget target, const QString& path);

    // Branch scope and period for every page's heading.
    ReportHeader reportHeader() const override;

    // --- non-visual components ---
    erp::data::ClientDataSet* cdsValidacaoRNF;
    erp::data::Field* cdsValidacaoRNFDSVALIDACAO;
    erp::data::DataSource* dtsValidacaoRNF;
    erp::data::ClientDataSet* cdsRelatorioBaseRNF;
    erp::data::DataSource* dtsRelatorioBaseRNF;
    erp::db::TADOIBQuery* qryFilial;
    erp::data::DataSource* dtsFilial;

    // --- controls, all inside grbDadosRel ---
    QGroupBox* grbFilial;
    QRadioButton* rbtFilialL;
    erp::framework::TBtnPesquisa* btpFilial;
    QRadioButton* rbtFilialT;
    erp::framework::TButtonFlat* btnFilialFiltrada;
    QGroupBox* grbStatus;
    QCheckBox* ckcPendentes;
    QCheckBox* ckcImportadas;
    QCheckBox* ckcProcessadas;
    QGroupBox* grbPeriodo;
    QLabel* Label1;
    erp::framework::TDateEditPlus* depRNFde;
    QLabel* Label2;
    erp::framework::TDateEditPlus* depRNFAte;

private:
    void createDataSets();
    void createControls();
    void wireEvents();
    QString helpText() const;  // F1
    // The code of the chosen report: the first six characters of lblCodRel and the chosen suffix,
    // upper-cased; empty when no report is chosen.
    QString codigoRelatorio() const;
    // qryFilial read afresh: the branches of the current operator (from the server's getFilial when the reports
    // go through the server, the desktop then having no database).
    void leFiliais();
    // Ends the action naming the first branch of stFilial (a list) that qryFilial does not hold.
    void confereFiliais();
};

// Unit-level state.
namespace Cli_sdx35020 {

extern TfrmRelatorioRNF* frmRelatorioRNF;  // the reports screen opened last; null once it has been released
extern QString stFilial;                   // branch selection of the reports screen
extern QString stStatus;                   // status selection of the last status-filtered preparation

// Writes one report to a file without showing a window: a hidden generation screen (its connection) takes
// the request's branch scope and period, a hidden reports screen takes them over with the request's
// statuses and runs exportaRelatorio. Messages go to the host (showError); nothing is written on refusal.
ErpReportResult relatorioEmArquivo(const ErpReportRequest& request);

// Opens a new reports screen modally (frmRelatorioRNF) and returns when it has closed; the generation
// screen's criaRelatorio, through the hook the module's entry unit installs (module/pkg_sdx35000.cpp).
void criaRelatorio();

// The unit's shut-down step, run at unload.
void finalization();

}  // namespace Cli_sdx35020
