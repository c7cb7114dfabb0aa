// A running search stopped by the operator's own hand: a click on "Cancelar" or Esc, with the focus in a date
// edit or in a list, while every other key and click stays blocked.

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbgrid.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QDate>
#include <QElapsedTimer>
#include <QRadioButton>

namespace {

using realinput::When;

class SearchCancel : public realinput::DesktopScreenTest {
protected:
    // Large enough that a search of the whole demo takes a while to arrive, small enough to create quickly.
    QStringList demoOptions() const override { return {QStringLiteral("--demo-size"), QStringLiteral("150")}; }
};

int clientsGone(const erp::e2e::DemoServer& demo) {
    return demo.serverLog().count(QStringLiteral("client gone"));
}

TEST_F(SearchCancel, ClickOnCancelarAndEscStopTheSearchAndOtherInputStaysBlocked) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    const QDate today = QDate::currentDate();
    // What the lists show before: one day's search.
    rnftest::setPeriod(*screen, today.addDays(-10), today.addDays(-10));
    ASSERT_TRUE(realinput::click(screen->depRNFate));
    ASSERT_TRUE(realinput::key("F5"));
    ASSERT_TRUE(realinput::waitFor([&] { return !busy() && screen->cdsFilialRNF->recordCount() > 0; }, 60000));
    const int branches = screen->cdsFilialRNF->recordCount();
    screen->cdsCabecalhoRNF->setFiltered(false);
    const int headers = screen->cdsCabecalhoRNF->recordCount();
    ASSERT_GT(headers, 0);

    struct Case {
        const char* name;
        bool fromList;     // the search starts as the focus leaves the criteria for the list (else F5 in "até")
        bool byClick;      // stopped by a click on "Cancelar" (else Esc)
        bool tryOthers;    // a key and a click elsewhere first, which must change nothing
    };
    const Case cases[] = {
        {"F5 in a date edit, Esc", false, false, true},
        {"F5 in a date edit, click on Cancelar", false, true, false},
        {"a click into the list, Esc", true, false, false},
        {"a click into the list, click on Cancelar", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rnftest::setPeriod(*screen, today.addDays(-70), today);
        const QString lastDate = screen->depRNFate->text();
        ASSERT_TRUE(realinput::click(screen->depRNFate));
        ASSERT_TRUE(realinput::waitFor([&] { return screen->depRNFate->hasFocus(); }));
        const int goneBefore = clientsGone(*demo);
        QElapsedTimer sinceCancel;
        When stop([&] { return busy() && cancelButton() && cancelButton()->isVisible(); },
                  [&] {
                      if (c.tryOthers) {
                          realinput::key(QStringLiteral("7"));
                          realinput::click(screen->rbtFilialL);
                      }
                      if (c.byClick)
                          realinput::click(cancelButton());
                      else
                          realinput::key(QStringLiteral("Escape"));
                      sinceCancel.start();
                  });
        if (c.fromList)
            ASSERT_TRUE(realinput::click(screen->dbgPadrao->viewport()));
        else
            ASSERT_TRUE(realinput::key(QStringLiteral("F5")));
        ASSERT_TRUE(realinput::waitFor([&] { return stop.done() && !busy(); }, 60000)) << "the search never ran";
        EXPECT_LT(sinceCancel.elapsed(), 3000) << "the search went on after the operator stopped it";
        EXPECT_EQ(screen->cdsFilialRNF->recordCount(), branches);
        screen->cdsCabecalhoRNF->setFiltered(false);
        EXPECT_EQ(screen->cdsCabecalhoRNF->recordCount(), headers);
        EXPECT_TRUE(realinput::waitFor([&] { return clientsGone(*demo) > goneBefore; }, 5000))
            << "the server did not see the client go:\n" << demo->serverLog().right(600).toStdString();
        // Nothing of the other input arrives, neither during the search nor after it.
        QTest::qWait(300);
        EXPECT_EQ(screen->depRNFate->text(), lastDate);
        EXPECT_TRUE(screen->rbtFilialT->isChecked());
        EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    }
}

}  // namespace
