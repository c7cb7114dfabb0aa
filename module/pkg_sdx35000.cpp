// Unit Pkg_sdx35000: the module's entry point. Loading the library runs only the units' start-up steps
// (their static initialisers); no screen and no connection exist until the host calls IniProc.

#include "generation/cli_sdx35000.h"

#include <QtGlobal>

// Called by the host when the operator opens "Resumo de Notas Fiscais (SAP)". An error raised while the
// screen is being opened passes to the host unchanged.
extern "C" Q_DECL_EXPORT void IniProc()
{
    Cli_sdx35000::criaGeraRNF();
}
