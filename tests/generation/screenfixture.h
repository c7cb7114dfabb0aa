#pragma once
// The generation screen opened through its creator against a scripted host and an in-process service, and the
// answers of its calls.

#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/maskedit.h"
#include "host/framework/messages.h"
#include "host/framework/pagecontrol.h"
#include "host/testing/scriptedhost.h"
#include "host/testing/scriptedservice.h"
#include "tests/support/packets.h"
#include "tests/support/screendriver.h"

#include <QDate>
#include <QLocale>
#include <QRadioButton>
#include <QTimer>
#include <QTabBar>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace rnftest {

// One tick of a timer, as if its interval had passed.
inline void tick(QTimer* timer) {
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

// getResumoRNF's answer: the five packets in order.
struct Resumo {
    std::vector<Row> branches, headers, notes, items, taxes;
    std::string json() const;
};

// Branches 0001 (unit 101, two headers), 0002 (unit 102, one header whose key holds a quote) and 0003
// (unit 103, none); notes, items and taxes below them with gaps where the drill-down must cope.
Resumo sampleResumo();

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Scripts getResumoRNF and searches over 01/12/2026 to 07/12/2026 by leaving the criteria panel.
    void search(const Resumo& resumo);
    void setPeriod(QDate first, QDate last);
    // The operator clicks a tab; true when it came to the front.
    bool openTab(erp::framework::TTabSheet* tab);
    // Enabled states of Cabeçalhos, Notas, Itens, Impostos, as "1010".
    std::string tabStates() const;
    QString frontTab() const;
    void selectRow(erp::framework::TDBGrid* grid, int row);

    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    TfrmGeraRNF* screen = nullptr;
};

}  // namespace rnftest
