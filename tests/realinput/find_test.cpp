// The find as a person uses it: Ctrl+L opens the box over the lists, an item code typed and Return drills down to
// it, F3 and Return again walk the matches, Esc closes the box and gives the list the keyboard.

#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"
#include "host/framework/findbar.h"
#include "host/framework/pagecontrol.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <map>
#include <set>

namespace {

using realinput::waitFor;

class FindByHand : public realinput::DesktopScreenTest {};

TEST_F(FindByHand, CtrlLFindsAnItemCodeAndF3AndReturnWalkTheMatches) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    const QDate from = QDate::currentDate().addDays(-12), to = QDate::currentDate().addDays(-10);
    rnftest::setPeriod(*screen, from, to);
    ASSERT_TRUE(realinput::key(QStringLiteral("F5")));
    ASSERT_TRUE(waitFor([&] { return !busy() && screen->cdsFilialRNF->recordCount() > 0; }, 30000));
    // An item code sold more than once in the three days (the SAP codes have letters: no note or RNF number is one).
    erp::data::ClientDataSet& items = *screen->cdsItensRNF;
    std::map<QString, int> counts;
    for (erp::data::row_t row = 0; row < items.loadedRowCount(); ++row) {
        erp::data::ClientDataSet::ReadRowScope scope(items, row);
        ++counts[screen->cdsItensRNFCOD_ITEM->asString()];
    }
    const auto repeated = std::find_if(counts.begin(), counts.end(), [](const auto& c) {
        return c.first.startsWith(QLatin1String("SAP")) && c.second > 2;
    });
    ASSERT_NE(repeated, counts.end());
    const QString code = repeated->first;

    ASSERT_TRUE(realinput::click(screen->dbgPadrao->viewport(), QPoint(20, 8)));
    ASSERT_TRUE(waitFor([&] { return screen->dbgPadrao->hasFocus() && !busy(); }));
    ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+l")));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == screen->barLocalizar->edtLocalizar; }))
        << "Ctrl+L did not open the find box";
    ASSERT_TRUE(realinput::type(code.toLower()));  // any case
    ASSERT_TRUE(realinput::key(QStringLiteral("Return")));
    const QString total = QStringLiteral(" de %1: ").arg(QLocale().toString(repeated->second));
    const auto at = [&](int match) {
        return waitFor([&] {
            return screen->barLocalizar->lblResultado->text().startsWith(QString::number(match) + total) &&
                   screen->pgcPadrao->activePage() == screen->tshItens && screen->cdsItensRNFCOD_ITEM->asString() == code;
        });
    };
    ASSERT_TRUE(at(1)) << screen->barLocalizar->lblResultado->text().toStdString();
    waitFor([] { return false; }, 300);  // the repaint reaches the X server
    realinput::screenshot(QStringLiteral("sdx35000-localizar-real.png"));
    const auto item = [&] {
        return screen->cdsNotasRNFNUM_SEQ_HEADER->asString() + "/" + screen->cdsNotasRNFNUM_SEQ_CORPO->asString() + "/" +
               screen->cdsItensRNFNUM_SEQ_ITEM->asString();
    };
    std::set<QString> seen{item()};
    ASSERT_TRUE(realinput::key(QStringLiteral("F3")));
    ASSERT_TRUE(at(2)) << "F3: " << screen->barLocalizar->lblResultado->text().toStdString();
    seen.insert(item());
    ASSERT_TRUE(realinput::key(QStringLiteral("Return")));
    ASSERT_TRUE(at(3)) << "Return again: " << screen->barLocalizar->lblResultado->text().toStdString();
    seen.insert(item());
    EXPECT_EQ(seen.size(), 3u) << "each match is another item";
    ASSERT_TRUE(realinput::key(QStringLiteral("Escape")));
    EXPECT_TRUE(waitFor([&] { return !screen->barLocalizar->isVisible() && screen->dbgItem->hasFocus(); }))
        << "Esc did not close the box and give the items list the keyboard";
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

}  // namespace
