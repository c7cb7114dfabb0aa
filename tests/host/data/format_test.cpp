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

// Texts kept as digits shown with their punctuation; anything that is not exactly such digits stays as it is.
TEST(TextFormats, TimesAndDocumentsPunctuatedOnlyWhenWhole) {
    const struct {
        const char* stored;
        const char* time;
        const char* document;
    } cases[] = {
        {"120000", "12:00:00", "120000"},
        {"0930", "09:30", "0930"},
        {"", "", ""},
        {"12000", "12000", "12000"},
        {"12:00:00", "12:00:00", "12:00:00"},
        {"12345678901", "12345678901", "123.456.789-01"},
        {" 12345678901 ", " 12345678901 ", "123.456.789-01"},
        {"12345678000195", "12345678000195", "12.345.678/0001-95"},
        {"1234567800019", "1234567800019", "1234567800019"},
        {"1234567890a", "1234567890a", "1234567890a"},
        {"123.456.789-01", "123.456.789-01", "123.456.789-01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatTime(QString::fromUtf8(c.stored)), QString::fromUtf8(c.time)) << c.stored;
        EXPECT_EQ(formatCpfCnpj(QString::fromUtf8(c.stored)), QString::fromUtf8(c.document)) << c.stored;
    }
}
