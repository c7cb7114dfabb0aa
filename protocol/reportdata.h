#pragma once
// Report data through the application server: the remote data module that runs the queries of the report
// definitions installed on the server, and the reading of a definition's query with its :NAME parameters,
// which the client (on its own database) and the server (on its) must read alike.
//
//   getDadosRelatorio(code, name1, value1, name2, value2, ...)
//
// runs the query of the definition `code` installed on the server, each :NAME bound to the value given for it
// (a name not given is NULL), and answers an array of one data packet with the query's columns.

#include <string>
#include <string_view>
#include <vector>

namespace rnf::protocol::report {

constexpr std::string_view kModuleName = "ERP.rdmRelatorio";
constexpr std::string_view kGetDadosRelatorio = "getDadosRelatorio";

// The parameters the server does not take as given: the operator must be the session's, every branch one of
// the operator's (FILIOPER).
constexpr std::string_view kOperatorParam = "P_CDOPERADOR";
constexpr std::string_view kBranchParam = "P_CDFILIAL";

// A query with every :NAME turned into '?' and comments into a blank, and the names in order of use (a name
// used twice comes twice), without ':'. Literals, quoted names, comments and '::' casts hold no parameter.
struct PositionalQuery {
    std::string text;
    std::vector<std::string> uses;
};

namespace detail {

// Letters (any byte of a multi-byte UTF-8 character counts as one), digits and '_'.
constexpr bool nameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// From `at` (on the opening character) past the end of a literal, quoted name or comment.
inline std::size_t skipQuoted(std::string_view sql, std::size_t at) {
    const char open = sql[at];
    if (open == '-') {
        const std::size_t end = sql.find('\n', at);
        return end == std::string_view::npos ? sql.size() : end;
    }
    if (open == '/') {
        const std::size_t end = sql.find("*/", at + 2);
        return end == std::string_view::npos ? sql.size() : end + 2;
    }
    for (std::size_t i = at + 1; i < sql.size(); ++i) {
        if (sql[i] != open)
            continue;
        if (i + 1 < sql.size() && sql[i + 1] == open) {  // a doubled quote inside
            ++i;
            continue;
        }
        return i + 1;
    }
    return sql.size();
}

}  // namespace detail

inline PositionalQuery toPositional(std::string_view sql) {
    PositionalQuery result;
    result.text.reserve(sql.size());
    for (std::size_t at = 0; at < sql.size();) {
        const char c = sql[at];
        const bool comment = sql.substr(at, 2) == "--" || sql.substr(at, 2) == "/*";
        if (comment || c == '\'' || c == '"') {
            const std::size_t end = detail::skipQuoted(sql, at);
            if (comment)
                result.text += ' ';
            else
                result.text.append(sql.substr(at, end - at));
            at = end;
            continue;
        }
        const bool cast = c == ':' && at + 1 < sql.size() && sql[at + 1] == ':';
        std::size_t end = at + 1;
        while (c == ':' && !cast && end < sql.size() && detail::nameChar(sql[end]))
            ++end;
        if (c != ':' || cast || end == at + 1) {
            const std::size_t width = cast ? 2 : 1;
            result.text.append(sql.substr(at, width));
            at += width;
            continue;
        }
        result.uses.emplace_back(sql.substr(at + 1, end - at - 1));
        result.text += '?';
        at = end;
    }
    return result;
}

}  // namespace rnf::protocol::report
