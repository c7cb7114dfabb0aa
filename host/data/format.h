#pragma once
// Display formats and the platform's date value.

#include "host/data/packet.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace erp::data {

// The money and rate format "#,##0.00": rounded to two decimals for display only, thousands grouped,
// with the locale's separators (pt-BR: 1234.5 -> "1.234,50", -3 -> "-3,00").
QString formatMoney(double value, const QLocale& locale = QLocale());

// A float in general format (no grouping, no fixed decimals; the locale's decimal separator).
QString formatGeneral(double value, const QLocale& locale = QLocale());

DateValue toDateValue(const QDate& date);          // invalid date -> 0
DateValue toDateValue(const QDateTime& dateTime);  // invalid -> 0
QDate dateOf(DateValue value);                     // 0 -> invalid QDate
QDateTime dateTimeOf(DateValue value);             // 0 -> invalid QDateTime

}  // namespace erp::data
