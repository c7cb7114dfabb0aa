#pragma once
// Drives the generation screen as the module and the operator do, whatever answers its calls (a scripted
// service or a real demo server): open through the creator, close and flush, click a tab, set the period,
// search by leaving the criteria panel.

#include "generation/cli_sdx35000.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbgrid.h"
#include "host/framework/pagecontrol.h"

#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QTabBar>
#include <QTest>

namespace rnftest {

// Opens the screen through its creator, as the module's menu does; null when it did not open.
inline TfrmGeraRNF* openGenerationScreen() {
    Cli_sdx35000::criaGeraRNF();
    return Cli_sdx35000::boCriado ? Cli_sdx35000::frmGeraRNF : nullptr;
}

// Closes the screen when it is open and runs the deferred deletes, so that the next test starts without it.
inline void closeGenerationScreen() {
    if (Cli_sdx35000::boCriado)
        Cli_sdx35000::frmGeraRNF->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The operator clicks a tab; true when it came to the front.
inline bool clickTab(TfrmGeraRNF& screen, erp::framework::TTabSheet* tab) {
    auto* bar = screen.pgcPadrao->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab->pageIndex()).center());
    return screen.pgcPadrao->activePage() == tab;
}

inline void setPeriod(TfrmGeraRNF& screen, QDate first, QDate last) {
    screen.depRNFde->SetDate(erp::data::toDateValue(first));
    screen.depRNFate->SetDate(erp::data::toDateValue(last));
}

// As the operator searches: leaving the criteria panel.
inline void leaveCriteria(TfrmGeraRNF& screen) {
    screen.depRNFate->setFocus();
    screen.dbgPadrao->setFocus();
}

}  // namespace rnftest
