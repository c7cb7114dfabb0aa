#pragma once
// Unit Cli_sdx35030: the Pendências screen TfrmPendenciaRNF (screen SDX35030). For the branch scope over the
// last days (the setting rnf/pendenciasDias, 60 by default) it shows per branch and day what is left to do: no
// sales, sales to generate, a day the generation refuses (inconsistencies, duplicated sales), or the RNF pending,
// imported or processed. Enter or a double click on a cell opens the generation screen on that branch and day.

#include "host/data/packet.h"
#include "host/framework/frmpadrao.h"

#include <QString>

class QFrame;
class QLabel;
class QModelIndex;
class QRadioButton;
class QTableView;

namespace erp::data {
class ClientDataSet;
class DataSource;
}  // namespace erp::data
namespace erp::net {
class TNetConnection;
}
namespace erp::framework {
class TBtnPesquisa;
class TButtonFlat;
}  // namespace erp::framework
namespace Cli_sdx35030 {
class PendingModel;
}

class TfrmPendenciaRNF : public erp::framework::TfrmPadrao {
    Q_OBJECT
public:
    explicit TfrmPendenciaRNF(QWidget* parent = nullptr);
    ~TfrmPendenciaRNF() override;

    void FormCreate() override;
    void FormClose(erp::framework::CloseAction& action) override;
    void FormShow() override;
    void sbtProcurarClick() override;   // the grid takes the focus
    void sbtVerificarClick() override;  // reads the days again
    QString helpText() const override;
    void rbtFilialTClick();
    void rbtFilialLClick();
    void btpFilialClick();
    void btnFilialFiltradaClick();

    // The scope's days from the server (getPendenciaRNF) under the busy animation; the grid changes only once
    // the whole answer has been read.
    void buscaPendencias();
    // The cell's branch and day in the generation screen (its scope and period), searched; on a day the
    // generation refuses, what the generation does then: the offer of the inconsistencies' report, or the
    // message on duplicated sales.
    void abreDia(const QModelIndex& cell);
    // The days the grid covers, up to today: the setting rnf/pendenciasDias (1 to 366), else 60.
    static int diasPendencias();

    QString stFilialSel;  // branch selection: "T" or the codes the list search left

    erp::net::TNetConnection* netPendencia;
    erp::data::ClientDataSet* cdsFilial;  // the operator's branches (getFilial)
    erp::data::DataSource* dtsFilial;

    QFrame* panCriterios;
    QLabel* lblFilial;
    QRadioButton* rbtFilialL;
    erp::framework::TBtnPesquisa* btpFilial;
    QRadioButton* rbtFilialT;
    erp::framework::TButtonFlat* btnFilialFiltrada;
    QLabel* lblPeriodo;
    QLabel* lblLegenda;
    QTableView* grdPendencias;
    Cli_sdx35030::PendingModel* modPendencias;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    erp::data::Packet filiaisDoOperador();
};

namespace Cli_sdx35030 {

extern TfrmPendenciaRNF* frmPendenciaRNF;  // live while the screen is open, else null

// Opens the Pendências screen: creates it once, then restores it and brings it to the front.
void criaPendenciaRNF();

}  // namespace Cli_sdx35030
