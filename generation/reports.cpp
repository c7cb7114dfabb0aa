// The generation screen's way into the reports screen: the print button and criaRelatorio, which the
// generation workflow also uses to show validation inconsistencies.

#include "generation/cli_sdx35000.h"

namespace Cli_sdx35000 {
void (*abreRelatorio)() = nullptr;
}  // namespace Cli_sdx35000

void TfrmGeraRNF::sbtImprimirClick() {
    stOrigemRel.clear();
    criaRelatorio();
}

void TfrmGeraRNF::criaRelatorio() {
    if (Cli_sdx35000::abreRelatorio)
        Cli_sdx35000::abreRelatorio();
}
