#pragma once
// The filter language of the data sets and the comparison of a stored value with a literal.
//   filter  := term { AND term }
//   term    := FIELD ( "=" | "<>" ) 'literal'      quotes doubled inside the literal
// A text field compares as text (no value = empty text); other kinds convert the literal to their kind
// ("" standing for no value).

#include "host/data/column.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

namespace erp::data::detail {

struct ParsedTerm {
    QString field;
    bool equal = true;
    QString literal;
};

// Throws DataError "Filtro inválido: ..." naming what is wrong.
std::vector<ParsedTerm> parseFilter(const QString& text);

// A comparison of one column with a value converted to the column's kind.
struct Term {
    int field = -1;
    bool equal = true;
    FieldKind kind = FieldKind::Text;
    bool null = false;  // compares with "no value"
    std::string text;   // Text
    double number = 0;  // other kinds

    bool matches(const Column& column, row_t row) const;
    std::uint64_t hash() const;  // equals valueHash of every value that `matches` with equal = true
};

// Converts a filter literal; throws DataError naming the field when it is not of the field's kind.
Term makeTerm(int field, FieldKind kind, const QString& fieldName, bool equal, const QString& literal);
// Converts a locate value (text, number, date) the same way.
Term makeTerm(int field, FieldKind kind, const QString& fieldName, const QVariant& value);

std::uint64_t valueHash(const Column& column, row_t row);

// Number in plain text form: digits, an optional '.' or ',' decimal separator, an optional exponent.
bool parseNumber(const QString& text, double& out);
// "YYYY-MM-DD[THH:MM:SS]" or "dd/MM/yyyy[ hh:mm[:ss]]"
bool parseDate(const QString& text, DateValue& out);

}  // namespace erp::data::detail
