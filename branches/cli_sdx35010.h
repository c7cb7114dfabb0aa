#pragma once
// The filtered-branches dialog (SDX35010): every branch the operator may use, one line per branch.

class TfrmFilialFiltrada;

namespace Cli_sdx35010 {

extern TfrmFilialFiltrada* frmFilialFiltrada;
extern bool boIdCriado;  // a dialog exists that has not been closed
extern bool boFrmClose;  // the operator confirmed the dialog

// Opens a new dialog modally (loading the branches through the generation screen) and returns when it closes.
void CriaFilialFiltrada();

}  // namespace Cli_sdx35010
