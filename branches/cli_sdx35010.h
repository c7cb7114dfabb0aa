#pragma once
// The filtered-branches dialog (SDX35010): every branch the operator may use, one line per branch.

#include "host/data/packet.h"
#include "host/framework/frmrotigeral.h"

#include <functional>

class QPlainTextEdit;
namespace erp::data {
class ClientDataSet;
}

// Reads the operator's branches from the service (a failure has been shown and ends the action).
using BranchLoader = std::function<erp::data::Packet()>;

// Purely informational: the list is read anew into the caller's branch data set at each creation, and
// neither button changes anything but the unit's confirmation flag.
class TfrmFilialFiltrada : public erp::framework::TfrmRotiGeral {
    Q_OBJECT
public:
    // Longest text the operator may type into the memo (the loaded list itself is never cut).
    static constexpr int kMemoMaxLength = 999999;

    // `branches` (CDFILIAL, NMFILIAL) is refilled by `loadBranches` at creation and must outlive the dialog.
    TfrmFilialFiltrada(erp::data::ClientDataSet& branches, BranchLoader loadBranches, QWidget* parent = nullptr);
    ~TfrmFilialFiltrada() override;

    void FormCreate() override;  // loads the list
    void FormClose(erp::framework::CloseAction& action) override;
    void sbtConfirmaClick() override;
    void sbtCancelClick() override;

    QPlainTextEdit* memFIliais;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One line "CODE - NAME" per row of `branches`, in the data set's order.
    void listaFiliais(erp::data::ClientDataSet& branches);
    void limitMemo(int position, int added);

    erp::data::ClientDataSet& branches_;
    BranchLoader loadBranches_;
    bool loading_ = false;
};

namespace Cli_sdx35010 {

extern TfrmFilialFiltrada* frmFilialFiltrada;  // the current dialog; null once it has been released
extern bool boIdCriado;                        // a dialog exists that has not been closed
extern bool boFrmClose;                        // the operator confirmed the dialog

// Opens a new dialog modally (loading the operator's branches into `branches`) and returns when it closes.
// The hourglass shows while the dialog is being created, not while the operator reads it.
void CriaFilialFiltrada(erp::data::ClientDataSet& branches, const BranchLoader& loadBranches);

}  // namespace Cli_sdx35010
