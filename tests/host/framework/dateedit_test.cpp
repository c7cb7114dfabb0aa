// Date edits and masked edits as the operator types into them.

#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/dispatch.h"
#include "host/framework/maskedit.h"
#include "host/testing/scriptedhost.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace erp::framework;
using erp::data::toDateValue;
using erp::testing::ScriptedHost;

namespace {
void typeInto(QLineEdit& edit, const QString& keys) {
    edit.setFocus();
    edit.home(false);
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Delete);
    edit.home(false);
    QTest::keyClicks(&edit, keys);
}
}  // namespace

TEST(DateEdit, TypedDatesEmptyAndNonExistent) {
    ScriptedHost host;
    TDateEditPlus edit(QStringLiteral("depRNFde"), QStringLiteral("Data de RNF de"));
    edit.show();
    EXPECT_EQ(edit.GetDate(), 0);

    edit.setFocus();
    QTest::mouseClick(&edit, Qt::LeftButton, {}, edit.rect().center());  // mid-field, yet typing starts at the day
    QTest::keyClicks(&edit, QStringLiteral("01122026"));
    EXPECT_EQ(edit.text(), QStringLiteral("01/12/2026"));

    typeInto(edit, QStringLiteral("18122026"));
    EXPECT_EQ(edit.text(), QStringLiteral("18/12/2026"));
    EXPECT_EQ(edit.GetDate(), toDateValue(QDate(2026, 12, 18)));
    EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(Qt::blue));
    EXPECT_EQ(edit.toolTip(), edit.NomeSemana[5]);  // a Friday

    struct Case {
        const char* typed;
    };
    for (const Case& bad : {Case{"31022026"}, Case{"29022025"}, Case{"1812"}, Case{"00002026"}}) {
        typeInto(edit, QString::fromLatin1(bad.typed));
        EXPECT_FALSE(edit.hasValidText()) << bad.typed;
        EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(Qt::red)) << bad.typed;
        host.errors.clear();
        double read = -1;
        EXPECT_FALSE(tryDispatch([&] { read = edit.GetDate(); })) << bad.typed;
        EXPECT_EQ(read, -1);  // never read as "no date"
        ASSERT_EQ(host.errors.size(), 1);
        EXPECT_TRUE(host.errors[0].contains(edit.text().trimmed())) << host.errors[0].toStdString();
        EXPECT_EQ(host.lastFocusName(), QStringLiteral("depRNFde"));
    }
    typeInto(edit, QStringLiteral("29022028"));
    EXPECT_TRUE(tryDispatch([&] { edit.CheckValidDate(); }));
    EXPECT_EQ(edit.GetDate(), toDateValue(QDate(2028, 2, 29)));

    // picked from the calendar
    edit.showCalendar();
    auto* calendar = edit.findChild<QCalendarWidget*>();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->selectedDate(), QDate(2028, 2, 29));
    emit calendar->clicked(QDate(2026, 12, 25));
    EXPECT_FALSE(calendar->isVisible());
    EXPECT_EQ(edit.GetDate(), toDateValue(QDate(2026, 12, 25)));
    edit.close();
}

TEST(DateEdit, SetDateAndTheTimePart) {
    ScriptedHost host;
    TDateEditPlus edit(QStringLiteral("dep"), QStringLiteral("Data"));
    const double noon = toDateValue(QDate(2026, 12, 1)) + 0.5;
    edit.SetDate(noon);
    EXPECT_EQ(edit.text(), QStringLiteral("01/12/2026"));
    EXPECT_EQ(edit.GetDate(), noon - 0.5);  // SaveTime off: no time stored
    edit.SaveTime = true;
    edit.SetDate(noon);
    EXPECT_EQ(edit.GetDate(), noon);
    edit.SetDate(0);
    EXPECT_EQ(edit.GetDate(), 0);
    EXPECT_TRUE(edit.hasValidText());
    EXPECT_THROW(edit.setNomeSemana({QStringLiteral("Domingo")}), std::invalid_argument);
}

TEST(MaskEdit, DigitsOnlyAndAtMostTheMaskLength) {
    TMaskEdit edit(QStringLiteral("medNumRNFde"), QStringLiteral("Número de RNF de"));
    edit.setEditMask(QStringLiteral("99999999999;0; "));
    edit.show();
    typeInto(edit, QStringLiteral("12a3-4 5678901234"));
    EXPECT_EQ(edit.text(), QStringLiteral("12345678901"));
    typeInto(edit, QString());
    QKeyEvent otherScript(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("٣"));
    QApplication::sendEvent(&edit, &otherScript);  // a digit of another script is no number here
    EXPECT_EQ(edit.text(), QString());
    EXPECT_TRUE(edit.isComplete());
    EXPECT_THROW(edit.setEditMask(QStringLiteral("!99/99;1;_")), std::invalid_argument);
    EXPECT_EQ(edit.editMask(), QStringLiteral("99999999999;0; "));
    edit.close();
}
