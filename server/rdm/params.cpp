/*
 * Turns the positional JSON arguments of a remote call into checked C++ values, throwing an
 * RpcError at the first that does not fit. The Params constructor settles the count, and text and
 * date then index the array relying on it; date reads through text. The free functions check the
 * values so obtained against each other, against the session and, in selectedBranches, against the
 * operator's rows in the database.
 */
#include "server/rdm/params.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <set>

namespace rnf::server::rdm {

namespace {

[[noreturn]] void invalid(const std::string& message) {
    throw rpc::RpcError(rpc::code::kInvalidParams, message);
}

// Limit on the distinct codes of a written-out list: 1000 pass, the 1001st is refused, and repeats
// of a code do not count.
constexpr std::size_t kMaxSelectedBranches = 1000;

}  // namespace

std::string shown(std::string_view code) {
    std::string text;
    for (char c : code.substr(0, 20))
        text += c >= 0x20 && c < 0x7f ? c : '?';
    return code.size() > 20 ? text + "..." : text;
}

Params::Params(std::string_view method, const boost::json::array& params, std::size_t expected, std::size_t optional)
    : method_(method), params_(params) {
    // With expected 7 and optional 1, 6 or 7 params pass. Adding optional on the left avoids an
    // unsigned subtraction that could wrap.
    if (params.size() > expected || params.size() + optional < expected)
        invalid(std::string(method) + " espera " +
                (optional ? std::to_string(expected - optional) + " a " : std::string()) + std::to_string(expected) +
                " parâmetro(s), recebeu " + std::to_string(params.size()) + ".");
}

std::string Params::text(std::size_t index, std::string_view what) const {
    const auto* value = params_[index].if_string();
    if (!value)
        invalid("Parâmetro " + std::to_string(index + 1) + " (" + std::string(what) + ") deve ser um texto.");
    return std::string(value->data(), value->size());
}

QDate Params::date(std::size_t index, std::string_view what) const {
    const std::string value = text(index, what);
    // "YYYY-MM-DD", or a date-time at midnight as some clients send a date value.
    static const QRegularExpression pattern("^(\\d{4}-\\d{2}-\\d{2})(T00:00:00(\\.0+)?)?$");
    // The pattern settles the shape alone; fromString then refuses days the calendar lacks, so
    // 2026-02-30 matches but ends as an invalid date.
    const auto match = pattern.match(QString::fromStdString(value));
    const QDate date = match.hasMatch() ? QDate::fromString(match.captured(1), Qt::ISODate) : QDate();
    if (!date.isValid())
        invalid(std::string(what) + " inválida: \"" + shown(value) + "\" (use AAAA-MM-DD).");
    return date;
}

void checkOperator(const rpc::CallContext& context, const std::string& operatorCode) {
    if (operatorCode != context.operatorCode)
        throw rpc::RpcError(rpc::code::kNotAllowed, "Operador \"" + shown(operatorCode) +
                                                        "\" não é o operador da sessão; acesso não permitido.");
}

void checkPeriod(const QDate& first, const QDate& last) {
    if (last < first)
        invalid("Data final deve ser maior ou igual à primeira.");
}

std::optional<NumberRange> numberRange(const std::string& first, const std::string& last) {
    if (first.empty() && last.empty())
        return std::nullopt;
    if (first.empty() || last.empty())
        invalid("Informe os dois números de RNF da faixa, ou nenhum.");
    const auto parse = [](const std::string& text, const char* what) {
        // Eleven digits, at most 99999999999, fit in 64 bits, so from_chars below cannot overflow
        // and its result needs no test. Signs and spaces are refused too.
        const bool digits = !text.empty() && text.size() <= 11 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits)
            invalid(std::string(what) + " inválido: \"" + shown(text) + "\" (de 1 a 11 dígitos).");
        std::int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    // Braces evaluate left to right, so when both texts are bad the message is about the first.
    NumberRange range{parse(first, "Número inicial do RNF"), parse(last, "Número final do RNF")};
    if (range.last < range.first)
        invalid("Número final do RNF deve ser maior ou igual ao inicial.");
    return range;
}

std::vector<std::string> selectedBranches(db::Database& db, const std::string& operatorCode,
                                          const std::string& selection) {
    if (selection.empty())
        invalid("Filial deve ser informada.");
    std::set<std::string> allowed;
    db::Query query = db.prepare("SELECT CDFILIAL FROM FILIOPER WHERE CDOPERADOR = ?");
    query.bind(operatorCode).exec();
    while (query.next())
        allowed.insert(query.text(0).toStdString());
    if (selection == "T")
        return {allowed.begin(), allowed.end()};

    std::set<std::string> chosen;
    // Walks the list as views into selection, trimming spaces around a code: "0003, 0001,0003"
    // ends as 0001 and 0003.
    std::string_view rest = selection;
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view code = rest.substr(0, comma);
        while (!code.empty() && code.front() == ' ')
            code.remove_prefix(1);
        while (!code.empty() && code.back() == ' ')
            code.remove_suffix(1);
        // Also reached by "0001,", since the text after the last comma is taken as one more code.
        if (code.empty())
            invalid("Seleção de filiais inválida: código vazio em \"" + shown(selection) + "\".");
        if (!allowed.count(std::string(code)))
            throw rpc::RpcError(
                rpc::code::kNotAllowed,
                "Filial " + shown(code) + " não está liberada para o operador " + shown(operatorCode) + ".");
        chosen.emplace(code);
        if (chosen.size() > kMaxSelectedBranches)
            invalid("Seleção com filiais demais.");
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return {chosen.begin(), chosen.end()};
}

}  // namespace rnf::server::rdm
