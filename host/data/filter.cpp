/*
 * Turns filter text such as QTY <> '3' AND NAME = 'x' into conditions that can be tested against
 * the rows of a column. Parsing yields field names with raw literals; makeTerm then converts each
 * literal to the kind of its field, and the resulting term either compares itself with a row or
 * gives a hash to look rows up by. Bad syntax and literals that don't fit their field end in a
 * DataError. Term hashes and row hashes must be changed together, since a lookup works only if
 * equal values hash alike.
 */
#include "host/data/filter.h"

#include "host/data/dates.h"
#include "host/data/format.h"

#include <QDateTime>

#include <charconv>
#include <cstring>
#include <functional>

namespace erp::data::detail {
namespace {

[[noreturn]] void invalid(const QString& what) {
    throw DataError(QStringLiteral("Filtro inválido: %1").arg(what).toStdString());
}

bool isNameStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool isNamePart(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// A single forward pass: at_ is the only state, and each method starts reading where the previous
// one stopped.
class Parser {
public:
    explicit Parser(const QString& text) : text_(text) {}

    // Blank text gives an empty list. A trailing AND is refused, because term() then finds no
    // field name.
    std::vector<ParsedTerm> terms() {
        std::vector<ParsedTerm> result;
        skipSpaces();
        if (at_ == text_.size())
            return result;
        result.push_back(term());
        // Spaces are skipped before the end is tested, so trailing blanks end the loop instead of
        // being taken for a missing AND.
        while (skipSpaces(), at_ < text_.size()) {
            const qsizetype start = at_;
            // word() takes the whole name, so ANDX is refused rather than split. It also moves
            // at_, hence the saved start for the message.
            if (!isNameStart(text_[at_]) || word().compare(u"AND", Qt::CaseInsensitive) != 0)
                invalid(QStringLiteral("esperado AND na posição %1.").arg(start + 1));
            result.push_back(term());
        }
        return result;
    }

private:
    void skipSpaces() {
        while (at_ < text_.size() && text_[at_].isSpace())
            ++at_;
    }

    QString word() {
        const qsizetype start = at_;
        while (at_ < text_.size() && isNamePart(text_[at_]))
            ++at_;
        return text_.mid(start, at_ - start);
    }

    ParsedTerm term() {
        ParsedTerm term;
        skipSpaces();
        if (at_ == text_.size() || !isNameStart(text_[at_]))
            invalid(QStringLiteral("esperado o nome de um campo na posição %1.").arg(at_ + 1));
        term.field = word();
        skipSpaces();
        // mid() returns a shorter string near the end of the text, so this needs no bounds check.
        if (text_.mid(at_, 2) == u"<>") {
            term.equal = false;
            at_ += 2;
        } else if (at_ < text_.size() && text_[at_] == u'=') {
            ++at_;
        } else {
            invalid(QStringLiteral("esperado = ou <> depois do campo '%1'.").arg(term.field));
        }
        skipSpaces();
        if (at_ == text_.size() || text_[at_] != u'\'')
            invalid(QStringLiteral("o valor do campo '%1' deve vir entre aspas simples.").arg(term.field));
        term.literal = literal(term.field);
        return term;
    }

    // Entered with at_ on the opening quote and left with it just past the closing one. A doubled
    // quote stands for one: 'a''b' gives a'b, while '' alone gives an empty value.
    QString literal(const QString& field) {
        QString value;
        for (++at_; at_ < text_.size(); ++at_) {
            if (text_[at_] != u'\'') {
                value += text_[at_];
                continue;
            }
            if (at_ + 1 < text_.size() && text_[at_ + 1] == u'\'') {
                value += u'\'';
                ++at_;
                continue;
            }
            ++at_;
            return value;
        }
        invalid(QStringLiteral("falta a aspa que fecha o valor do campo '%1'.").arg(field));
    }

    const QString& text_;
    qsizetype at_ = 0;
};

// Spreads the input over all 64 bits. Doubles need it: 1.0 and 2.0 differ only in their top bits,
// and their low 52 bits are all zero.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

constexpr std::uint64_t kNullHash = 0x6e756c6c6e756c6cULL;

// Hashes the bit pattern, so numbers that compare equal must have the same bits; the two zeros are
// the exception handled first.
std::uint64_t numberHash(double value) {
    if (value == 0)
        value = 0;  // -0 equals 0
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return mix(bits);
}

std::uint64_t textHash(std::string_view text) {
    return mix(std::hash<std::string_view>{}(text));
}

bool parseBoolean(const QString& text, double& out) {
    static const char* const yes[] = {"true", "1", "sim", "verdadeiro"};
    static const char* const no[] = {"false", "0", "não", "nao", "falso"};
    for (const char* word : yes)
        if (text.compare(QString::fromUtf8(word), Qt::CaseInsensitive) == 0)
            return out = 1, true;
    for (const char* word : no)
        if (text.compare(QString::fromUtf8(word), Qt::CaseInsensitive) == 0)
            return out = 0, true;
    return false;
}

[[noreturn]] void notOfKind(const QString& fieldName, FieldKind kind, const QString& literal) {
    invalid(QStringLiteral("o valor '%1' não serve para o campo '%2', que é %3.")
                .arg(literal, fieldName, QString::fromUtf8(kindName(kind))));
}

}  // namespace

std::vector<ParsedTerm> parseFilter(const QString& text) {
    return Parser(text).terms();
}

// Accepts a decimal comma or point, but no thousands separator: "1.234,5" becomes "1.234.5",
// parsing stops at the second point and the result is false. By then `out` may already hold 1.234,
// so it counts only when true is returned.
bool parseNumber(const QString& text, double& out) {
    std::string plain = text.trimmed().toStdString();
    for (char& c : plain)
        if (c == ',')
            c = '.';
    if (plain.empty())
        return false;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), out);
    return error == std::errc() && end == plain.data() + plain.size();
}

// ISO text is tried first, then day-first forms. Each format has to match the whole text, and
// `out` is left alone on failure.
bool parseDate(const QString& text, DateValue& out) {
    const QString trimmed = text.trimmed();
    if (const auto iso = parseIsoDate(trimmed.toStdString()))
        return out = *iso, true;
    for (const char* format : {"dd/MM/yyyy", "dd/MM/yyyy HH:mm", "dd/MM/yyyy HH:mm:ss"}) {
        const QDateTime parsed = QDateTime::fromString(trimmed, QString::fromLatin1(format));
        if (!parsed.isValid())
            continue;
        const QDate d = parsed.date();
        const QTime t = parsed.time();
        out = toValue({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0});
        return true;
    }
    return false;
}

Term makeTerm(int field, FieldKind kind, const QString& fieldName, bool equal, const QString& literal) {
    Term term;
    term.field = field;
    term.equal = equal;
    term.kind = kind;
    // Text is taken untrimmed, and an empty literal stays an empty text instead of becoming a null
    // term.
    if (kind == FieldKind::Text) {
        term.text = literal.toStdString();
        return term;
    }
    if (literal.isEmpty()) {
        term.null = true;
        return term;
    }
    bool ok = false;
    switch (kind) {
        case FieldKind::Float:
        case FieldKind::Integer:
            ok = parseNumber(literal, term.number);
            break;
        case FieldKind::DateTime:
            // A literal that is no date may still be a day number: '1,5' is noon on 1899-12-31.
            ok = parseDate(literal, term.number) || parseNumber(literal, term.number);
            break;
        case FieldKind::Boolean:
            ok = parseBoolean(literal, term.number);
            break;
        case FieldKind::Text:
            break;
    }
    if (!ok)
        notOfKind(fieldName, kind, literal);
    return term;
}

Term makeTerm(int field, FieldKind kind, const QString& fieldName, const QVariant& value) {
    // An empty literal stands for null here: it becomes a null term, or "" for a text field.
    if (!value.isValid() || value.isNull())
        return makeTerm(field, kind, fieldName, true, QString());
    // Typed values skip the trip through text. Other types, strings among them, leave the switch
    // and are parsed like a filter literal.
    if (kind != FieldKind::Text) {
        Term term;
        term.field = field;
        term.kind = kind;
        switch (value.typeId()) {
            case QMetaType::QDate:
                term.number = toDateValue(value.toDate());
                return term;
            case QMetaType::QDateTime:
                term.number = toDateValue(value.toDateTime());
                return term;
            case QMetaType::Double:
            case QMetaType::Float:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Bool:
                term.number = value.toDouble();
                return term;
            default:
                break;
        }
    }
    return makeTerm(field, kind, fieldName, true, value.toString());
}

// Equality is worked out first and then set against the operator. A null differs from every value,
// so QTY <> '3' keeps rows where QTY is null, unlike SQL; QTY = '' finds only those rows.
bool Term::matches(const Column& column, row_t row) const {
    bool same;
    if (kind == FieldKind::Text)
        same = column.text(row) == text;  // a null text is stored as ""
    else if (column.isNull(row) || null)
        same = column.isNull(row) && null;
    else
        same = column.number(row) == number;
    return same == equal;
}

// Leaves `equal` out, so the hash can find candidate rows for = but not for <>.
std::uint64_t Term::hash() const {
    if (kind == FieldKind::Text)
        return textHash(text);
    return null ? kNullHash : numberHash(number);
}

// Follows the same branches as Term::hash, with the kind taken from the column, so the term must
// have been made for that kind. Different values can share a hash; a hit still has to be confirmed
// by comparing.
std::uint64_t valueHash(const Column& column, row_t row) {
    if (column.kind() == FieldKind::Text)
        return textHash(column.text(row));
    return column.isNull(row) ? kNullHash : numberHash(column.number(row));
}

}  // namespace erp::data::detail
