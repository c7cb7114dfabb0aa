#include "host/data/format.h"

#include <gtest/gtest.h>

using namespace erp::data;

TEST(MoneyFormat, RoundsForDisplayWithTheLocaleSeparators) {
    const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
    const struct {
        double value;
        const char* shown;
    } cases[] = {
        {1234.5, "1.234,50"},
        {-3, "-3,00"},
        {0, "0,00"},
        {-0.001, "0,00"},
        {-0.004999, "0,00"},
        {0.5, "0,50"},
        {1.005, "1,01"},
        {2.675, "2,68"},
        {0.125, "0,13"},
        {-0.125, "-0,13"},
        {999.995, "1.000,00"},
        {1234567.891, "1.234.567,89"},
        {-1234567.891, "-1.234.567,89"},
        {12.3449999, "12,34"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatMoney(c.value, ptBR), QString::fromUtf8(c.shown)) << c.value;

    EXPECT_EQ(formatMoney(1234.5, QLocale(QLocale::English, QLocale::UnitedStates)), "1,234.50");
    // A locale that omits grouping by default still groups money.
    EXPECT_EQ(formatMoney(1234.5, QLocale::c()), "1,234.50");
}

TEST(GeneralFormat, NoGroupingNoFixedDecimals) {
    const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
    EXPECT_EQ(formatGeneral(1042, ptBR), "1042");
    EXPECT_EQ(formatGeneral(1234567.25, ptBR), "1234567,25");
    EXPECT_EQ(formatGeneral(-0.0, ptBR), "0");
    EXPECT_EQ(formatGeneral(0.1, ptBR), "0,1");
    EXPECT_EQ(formatGeneral(123456789012, ptBR), "123456789012");
}

TEST(DateValue, DaysSince18991230) {
    EXPECT_EQ(toDateValue(QDate(1899, 12, 31)), 1);
    EXPECT_EQ(toDateValue(QDate(2000, 1, 1)), 36526);
    EXPECT_EQ(toDateValue(QDateTime(QDate(2000, 1, 1), QTime(18, 0))), 36526.75);
    EXPECT_EQ(toDateValue(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    EXPECT_EQ(toDateValue(QDate()), 0);
    EXPECT_EQ(toDateValue(QDateTime()), 0);
    EXPECT_FALSE(dateOf(0).isValid());
    EXPECT_FALSE(dateTimeOf(0).isValid());
    EXPECT_FALSE(dateOf(1e300).isValid());

    for (const QDateTime& when :
         {QDateTime(QDate(2026, 12, 18), QTime(23, 59, 59, 999)), QDateTime(QDate(1899, 12, 29), QTime(6, 0)),
          QDateTime(QDate(1600, 2, 29), QTime(1, 2, 3)), QDateTime(QDate(9999, 12, 31), QTime(12, 0))})
        EXPECT_EQ(dateTimeOf(toDateValue(when)), when) << when.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_EQ(dateOf(36526.999), QDate(2000, 1, 1));
}
