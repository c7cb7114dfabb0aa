// The generation screen's way into the reports screen: the print button and criaRelatorio, which the
// generation workflow also uses to show validation inconsistencies.

#include "generation/cli_sdx35000.h"

#include "host/framework/hostservices.h"
#include "reports/cli_sdx35020.h"

#include <QScopeGuard>

using namespace erp::framework;

void TfrmGeraRNF::sbtImprimirClick()
{
    stOrigemRel.clear();
    criaRelatorio();
}

void TfrmGeraRNF::criaRelatorio()
{
    TfrmRelatorioRNF* screen = nullptr;
    {
        host().setScreenCursor(Qt::WaitCursor);
        const auto restoreCursor = qScopeGuard([] { host().setScreenCursor(Qt::ArrowCursor); });
        screen = new TfrmRelatorioRNF(host().mainForm());
        Cli_sdx35020::frmRelatorioRNF = screen;
        // A creation that failed has been reported by the framework; nothing is shown.
        if (!screen->create()) {
            delete screen;
            return;
        }
    }
    screen->ShowModal();
}
