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

// A time of day kept as the text "HHMMSS" (or "HHMM") as it is read: "120000" -> "12:00:00", "0930" -> "09:30".
// Any other text (empty included) is shown as it is.
QString formatTime(const QString& hhmmss);

// A customer's document kept as its digits (blanks around them aside): eleven (CPF) as "000.000.000-00",
// fourteen (CNPJ) as "00.000.000/0000-00". Any other text (empty included) is shown as it is.
QString formatCpfCnpj(const QString& text);

DateValue toDateValue(const QDate& date);          // invalid date -> 0
DateValue toDateValue(const QDateTime& dateTime);  // invalid -> 0
QDate dateOf(DateValue value);                     // 0 -> invalid QDate
QDateTime dateTimeOf(DateValue value);             // 0 -> invalid QDateTime

}  // namespace erp::data
