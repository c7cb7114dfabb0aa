#pragma once
// The filtered-branches dialog (SDX35010): every branch the operator may use, one line per branch.

#include "host/framework/frmrotigeral.h"

class QPlainTextEdit;
namespace erp::data { class ClientDataSet; }

// Purely informational: the list is read anew through the generation screen at each creation, and
// neither button changes anything but the unit's confirmation flag.
class TfrmFilialFiltrada : public erp::framework::TfrmRotiGeral {
    Q_OBJECT
public:
    // Longest text the operator may type into the memo (the loaded list itself is never cut).
    static constexpr int kMemoMaxLength = 999999;

    explicit TfrmFilialFiltrada(QWidget* parent = nullptr);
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

    bool loading_ = false;
};

namespace Cli_sdx35010 {

extern TfrmFilialFiltrada* frmFilialFiltrada;  // the current dialog; null once it has been released
extern bool boIdCriado;  // a dialog exists that has not been closed
extern bool boFrmClose;  // the operator confirmed the dialog

// Opens a new dialog modally (loading the branches through the generation screen) and returns when it closes.
// The hourglass shows while the dialog is being created, not while the operator reads it.
void CriaFilialFiltrada();

}  // namespace Cli_sdx35010
