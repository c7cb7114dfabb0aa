// The detail panes show the current record whole after every change of tab or row, however a person makes it:
// each field's text, what the accessibility bus reads of it, and the pixels on the screen.

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/pagecontrol.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QAccessible>
#include <QDate>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTabBar>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

namespace {

// What a detail field of the front tab should show: the field of its list's current record, as the list's own
// cells show it (dates as dd/MM/yyyy); nothing without a record.
QString expectedText(erp::data::ClientDataSet& set, QLineEdit& edit, const QString& fieldName) {
    erp::data::Field* field = set.findField(fieldName);
    if (!field || !set.active() || set.isEmpty())
        return {};
    if (qobject_cast<erp::framework::TDBDateEditPlus*>(&edit))
        return erp::data::dateOf(field->asDateTime()).toString(QStringLiteral("dd/MM/yyyy"));
    return field->displayText();
}

// Every disagreement of a detail field of the front tab with its record: its text, the text the accessibility
// bus reads, and the pixels of its text area on the screen against the edit drawn afresh; a field that holds a
// text never shows blank.
std::string disagreements(TfrmGeraRNF& screen, std::set<QString>* checked = nullptr) {
    std::string out;
    QWidget* page = screen.pgcPadrao->currentWidget();
    erp::data::ClientDataSet& set = *page->findChild<erp::framework::TDBGrid*>()->model().dataSet();
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
        auto* text = qobject_cast<erp::framework::TDBEdit*>(edit);
        auto* date = qobject_cast<erp::framework::TDBDateEditPlus*>(edit);
        if (!text && !date)
            continue;
        const std::string name = edit->objectName().toStdString();
        if (checked)
            checked->insert(edit->objectName());
        const QString expected = expectedText(set, *edit, text ? text->dataField() : date->dataField());
        if (edit->text() != expected)
            out += name + " holds '" + edit->text().toStdString() + "' for '" + expected.toStdString() + "'; ";
        QAccessibleTextInterface* read = QAccessible::queryAccessibleInterface(edit)->textInterface();
        if (read->text(0, read->characterCount()) != edit->text())
            out += name + " reads '" + read->text(0, read->characterCount()).toStdString() + "'; ";
        const QRect area = edit->rect().adjusted(3, 3, -3, -3) & edit->visibleRegion().boundingRect();
        if (area.width() < 8 || area.height() < 8)
            continue;  // scrolled out of the pane
        const QPoint at = edit->mapToGlobal(area.topLeft());
        const QImage shown = edit->screen()->grabWindow(0, at.x(), at.y(), area.width(), area.height()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = edit->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        if (shown != drawn)
            out += name + " shows other pixels than '" + edit->text().toStdString() + "'; ";
        const int paper = qGray(edit->palette().color(QPalette::Base).rgb());
        bool inked = false;
        for (int y = 0; y < shown.height() && !inked; ++y)
            for (int x = 0; x < shown.width() && !inked; ++x)
                inked = std::abs(qGray(shown.pixel(x, y)) - paper) > 80;
        if (!edit->text().isEmpty() && !inked)
            out += name + " shows '" + edit->text().toStdString() + "' blank; ";
    }
    return out;
}

// Waits until the front tab's detail fields agree with its record (a paint may be on its way for a moment);
// what still disagrees after a second.
std::string settled(TfrmGeraRNF& screen, std::set<QString>& checked) {
    std::string now = disagreements(screen, &checked);
    QElapsedTimer waited;
    waited.start();
    while (!now.empty() && waited.elapsed() < 1000) {
        QTest::qWait(25);
        now = disagreements(screen);
    }
    return now;
}

using DetailPanes = realinput::DesktopScreenTest;

// Down the five tabs and back up, by Ctrl+Tab, Ctrl+Shift+Tab and clicks on the tabs, moving the record of each
// list by the keys and the mouse and going into its detail pane with F6, with the job poll ticking meanwhile:
// after every step each field of the pane in front shows its record.
TEST_F(DetailPanes, EveryFieldShowsItsRecordAfterEveryTabAndRowChange) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    const QDate today = QDate::currentDate();
    rnftest::setPeriod(*screen, today.addDays(-30), today.addDays(-6));
    ASSERT_TRUE(realinput::key(QStringLiteral("F5")));
    ASSERT_TRUE(realinput::waitFor([&] { return !busy() && screen->cdsFilialRNF->recordCount() > 1; }, 30000));
    ASSERT_TRUE(realinput::click(screen->dbgPadrao->viewport(), QPoint(20, 8)));  // leaving the criteria searches
    ASSERT_TRUE(realinput::waitFor([&] { return screen->dbgPadrao->hasFocus() && !busy(); }));
    screen->tmrJob->setInterval(700);  // polls between the steps, as a slow operator gets them
    auto* bar = screen->pgcPadrao->tabBar();
    std::set<QString> checked;  // the fields seen
    const auto front = [&] { return screen->pgcPadrao->currentIndex(); };
    const auto list = [&] { return screen->pgcPadrao->currentWidget()->findChild<erp::framework::TDBGrid*>(); };
    const auto step = [&](const QString& what, const std::function<bool()>& act) {
        SCOPED_TRACE(what.toStdString() + " on " + screen->pgcPadrao->currentWidget()->objectName().toStdString());
        ASSERT_TRUE(act());
        // input that comes during a poll is handled once the poll is over
        QTest::qWait(30);
        ASSERT_TRUE(realinput::waitFor([&] { return !busy() && !screen->netGeraRNF->busy(); }, 30000));
        QTest::qWait(30);
        EXPECT_EQ(settled(*screen, checked), "");
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // down: a row moved on each level before the next opens
        while (front() < screen->pgcPadrao->count() - 1 && bar->isTabEnabled(front() + 1)) {
            const int next = front() + 1;
            if (round % 2)
                step("a click on the next tab", [&] { return realinput::click(bar, bar->tabRect(next).center()); });
            else
                step("Ctrl+Tab", [&] { return realinput::key(QStringLiteral("ctrl+Tab")); });
            ASSERT_TRUE(realinput::waitFor([&] { return front() == next; }, 5000)) << "still on " << front();
            step("a row down", [&] { return realinput::key(round % 3 ? QStringLiteral("Down") : QStringLiteral("End")); });
            const int rows = list()->model().rowCount();
            if (rows > 1)
                step("a click on a row", [&] {
                    return realinput::click(list()->viewport(),
                                            list()->visualRect(list()->model().index((round + 1) % std::min(rows, 4), 0)).center());
                });
            step("F6 into the pane", [&] { return realinput::key(QStringLiteral("F6")); });
            step("Shift+F6 back", [&] { return realinput::key(QStringLiteral("shift+F6")); });
        }
        // back up to Filiais, another branch there
        while (front() > 0)
            step("Ctrl+Shift+Tab", [&] { return realinput::key(QStringLiteral("ctrl+shift+Tab")); });
        step("another branch", [&] { return realinput::key(round % 2 ? QStringLiteral("Home") : QStringLiteral("Down")); });
    }
    // every field of the four panes was looked at
    int fields = 0;
    for (QWidget* pane : {static_cast<QWidget*>(screen->panDetalheCabecalho), static_cast<QWidget*>(screen->panDetalheNota),
                          static_cast<QWidget*>(screen->panDetalheItem), static_cast<QWidget*>(screen->Panel2)})
        for (QLineEdit* edit : pane->findChildren<QLineEdit*>()) {
            ++fields;
            EXPECT_TRUE(checked.count(edit->objectName())) << edit->objectName().toStdString() << " never checked";
        }
    EXPECT_GT(fields, 30);
}

}  // namespace
