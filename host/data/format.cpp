#include "host/data/format.h"

#include "host/data/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace erp::data {

QString formatMoney(double value, const QLocale& locale) {
    if (!std::isfinite(value))
        return locale.toString(value);
    // Round the decimal value the operator sees, not its binary neighbour: 1.005 is stored as
    // 1.00499999999999989..., printed to 15 significant digits it is 100.5 cents and rounds up.
    char cents[64];
    std::snprintf(cents, sizeof cents, "%.15g", value * 100.0);
    double rounded = std::round(std::strtod(cents, nullptr)) / 100.0;  // half away from zero
    if (rounded == 0)
        rounded = 0;  // no "-0,00"
    if (!(locale.numberOptions() & QLocale::OmitGroupSeparator))
        return locale.toString(rounded, 'f', 2);
    QLocale grouped = locale;  // a locale that omits grouping (the C locale) still groups money
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouped.toString(rounded, 'f', 2);
}

QString formatGeneral(double value, const QLocale& locale) {
    if (value == 0)
        return QStringLiteral("0");
    // Grids read thousands of these: one string, then the locale's decimal separator put in.
    QString text = QString::number(value, 'g', 15);
    const QString point = locale.decimalPoint();
    if (point != u".")
        text.replace(u'.', point);
    return text;
}

namespace {

bool allDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The digits put into a pattern where it has '#': formatted("12345678901", "###.###.###-##").
QString formatted(const QString& digits, const char* pattern) {
    QString text;
    qsizetype next = 0;
    for (const char* at = pattern; *at; ++at)
        text += *at == '#' ? digits.at(next++) : QChar::fromLatin1(*at);
    return text;
}

}  // namespace

QString formatTime(const QString& hhmmss) {
    if (!allDigits(hhmmss))
        return hhmmss;
    if (hhmmss.size() == 6)
        return formatted(hhmmss, "##:##:##");
    if (hhmmss.size() == 4)
        return formatted(hhmmss, "##:##");
    return hhmmss;
}

QString formatCpfCnpj(const QString& text) {
    const QString digits = text.trimmed();
    if (!allDigits(digits))
        return text;
    if (digits.size() == 11)
        return formatted(digits, "###.###.###-##");
    if (digits.size() == 14)
        return formatted(digits, "##.###.###/####-##");
    return text;
}

DateValue toDateValue(const QDate& date) {
    if (!date.isValid())
        return 0;
    return detail::toValue({date.year(), date.month(), date.day()});
}

DateValue toDateValue(const QDateTime& dateTime) {
    if (!dateTime.isValid())
        return 0;
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    return detail::toValue(
        {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec()});
}

QDate dateOf(DateValue value) {
    if (value == 0 || !detail::inDateRange(value))
        return {};
    const auto civil = detail::toCivil(value);
    return QDate(civil.year, civil.month, civil.day);
}

QDateTime dateTimeOf(DateValue value) {
    if (value == 0 || !detail::inDateRange(value))
        return {};
    const auto civil = detail::toCivil(value);
    return QDateTime(QDate(civil.year, civil.month, civil.day),
                     QTime(civil.hour, civil.minute, civil.second, civil.msec));
}

}  // namespace erp::data
