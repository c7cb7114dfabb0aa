// The detail panes show the current record whole after every change of tab or row, however fast a person goes.

#include "host/data/dataset.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/pagecontrol.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QDate>

namespace {

using DetailPanes = realinput::DesktopScreenTest;

// Every data-bound edit of the header pane against the current record.
std::string mismatches(TfrmGeraRNF& screen) {
    std::string out;
    for (auto* edit : screen.panDetalheCabecalho->findChildren<erp::framework::TDBEdit*>()) {
        erp::data::Field* field = screen.cdsCabecalhoRNF->findField(edit->dataField());
        const QString expected = field && !screen.cdsCabecalhoRNF->isEmpty() ? field->displayText() : QString();
        if (edit->text() != expected)
            out += edit->objectName().toStdString() + " shows '" + edit->text().toStdString() + "' for '" +
                   expected.toStdString() + "'; ";
    }
    for (auto* edit : screen.panDetalheCabecalho->findChildren<erp::framework::TDBDateEditPlus*>()) {
        erp::data::Field* field = screen.cdsCabecalhoRNF->findField(edit->dataField());
        const double expected = field && !screen.cdsCabecalhoRNF->isEmpty() ? field->asDateTime() : 0;
        if (edit->GetDate() != expected)
            out += edit->objectName().toStdString() + " shows '" + edit->text().toStdString() + "'; ";
    }
    return out;
}

TEST_F(DetailPanes, TheHeaderPaneFollowsEveryTabAndRowChange) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    const QDate today = QDate::currentDate();
    rnftest::setPeriod(*screen, today.addDays(-30), today.addDays(-6));
    ASSERT_TRUE(realinput::key(QStringLiteral("F5")));
    ASSERT_TRUE(realinput::waitFor([&] { return !busy() && screen->cdsFilialRNF->recordCount() > 1; }, 30000));
    ASSERT_TRUE(realinput::click(screen->dbgPadrao->viewport(), QPoint(20, 8)));  // leaving the criteria searches
    ASSERT_TRUE(realinput::waitFor([&] { return screen->dbgPadrao->hasFocus() && !busy(); }));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+Tab")));
        ASSERT_TRUE(realinput::waitFor([&] { return screen->pgcPadrao->activePage() == screen->tshFormulario; }, 5000));
        QTest::qWait(50);
        EXPECT_EQ(mismatches(*screen), "");
        ASSERT_TRUE(realinput::key(round % 2 ? QStringLiteral("Down") : QStringLiteral("End")));
        QTest::qWait(50);
        EXPECT_EQ(mismatches(*screen), "");
        ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+shift+Tab")));
        ASSERT_TRUE(realinput::waitFor([&] { return screen->pgcPadrao->activePage() == screen->tshFolhaDados; }, 5000));
        ASSERT_TRUE(realinput::key(round % 3 ? QStringLiteral("Down") : QStringLiteral("Home")));
    }
}

}  // namespace
