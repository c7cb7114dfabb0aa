#pragma once
// Drives the RNF screens as the module and the operator do, whatever answers their calls (a scripted service or
// a real demo server): the generation screen opened through its creator, closed and flushed, a tab clicked, the
// period set, a search by leaving the criteria panel; the reports screen run as the modal dialog it is.

#include "generation/cli_sdx35000.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbgrid.h"
#include "host/framework/pagecontrol.h"
#include "host/testing/scriptedhost.h"
#include "reports/cli_sdx35020.h"

#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace rnftest {

// Runs the deferred deletes: a closed screen is released only once the event loop gets there.
inline void flushDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens the screen through its creator, as the module's menu does; null when it did not open.
inline TfrmGeraRNF* openGenerationScreen() {
    Cli_sdx35000::criaGeraRNF();
    return Cli_sdx35000::boCriado ? Cli_sdx35000::frmGeraRNF : nullptr;
}

// Closes the screen when it is open and runs the deferred deletes, so that the next test starts without it.
inline void closeGenerationScreen() {
    if (Cli_sdx35000::boCriado)
        Cli_sdx35000::frmGeraRNF->close();
    flushDeferredDeletes();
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

// `open` opens the reports screen (the print button, a step of the workflow), which the host runs as a modal
// dialog: `whileOpen` runs on it, then it is closed as the operator closes it and, once the modal run is over,
// the deferred deletes run. False when the dialog the host ran was none, or not the reports screen.
inline bool runReportsScreen(erp::testing::ScriptedHost& host, const std::function<void()>& open,
                             const std::function<void(TfrmRelatorioRNF&)>& whileOpen) {
    bool ran = false;
    host.onModal([&](QDialog& dialog) {
        auto* reports = qobject_cast<TfrmRelatorioRNF*>(&dialog);
        if (!reports) {
            ADD_FAILURE() << "the modal dialog is " << dialog.metaObject()->className() << ", not the reports screen";
            dialog.close();
            return;
        }
        whileOpen(*reports);
        ran = true;
        reports->Close();
    });
    open();
    flushDeferredDeletes();
    return ran;
}

}  // namespace rnftest
