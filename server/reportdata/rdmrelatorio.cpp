/*
 * Turns a flat list of names and values into the positional values of an installed query and
 * streams the result as one JSON packet. The call first checks the shape of the list, then walks
 * the parameter uses of the query in order, checking the operator on the way, and only then opens
 * a read in which the branches are checked and the rows written. Nothing reaches the sink before
 * these checks have passed, so a refusal can still be sent as a plain error.
 */
#include "server/reportdata/rdmrelatorio.h"

#include "server/db/rowstream.h"
#include "server/rdm/jsonout.h"
#include "server/rdm/packetwriter.h"
#include "server/rdm/params.h"

#include <boost/json/value.hpp>

#include <map>
#include <optional>

namespace rnf::server::reportdata {

namespace {

namespace json = boost::json;
namespace report = protocol::report;

// Being noreturn, it lets boundValue end without a return and lets the checks in call go on
// without an else.
[[noreturn]] void invalid(const std::string& message) {
    throw rpc::RpcError(rpc::code::kInvalidParams, message);
}

// The bound value of one parameter; texts, numbers, booleans and null only.
QVariant boundValue(const std::string& name, const json::value* value) {
    // A parameter the client left out and one sent as null both become an empty QVariant, so a
    // missing name is not an error.
    if (!value || value->is_null())
        return {};
    if (const json::string* text = value->if_string())
        return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
    if (value->is_int64())
        return QVariant::fromValue<qlonglong>(value->get_int64());
    // The JSON parser uses the unsigned kind only for integers too large for int64: 5 is taken
    // above, 9223372036854775808 here.
    if (value->is_uint64())
        return QVariant::fromValue<qulonglong>(value->get_uint64());
    if (value->is_double())
        return value->get_double();
    if (value->is_bool())
        return value->get_bool();
    invalid("Parâmetro " + rdm::shown(name) + " do relatório deve ser um texto, um número ou nulo.");
}

// A column of unknown type goes out as text, the same as a text column.
rdm::Kind kindOf(db::ColumnInfo::Type type) {
    switch (type) {
        case db::ColumnInfo::Type::Integer:
            return rdm::Kind::Integer;
        case db::ColumnInfo::Type::Real:
            return rdm::Kind::Floating;
        case db::ColumnInfo::Type::Date:
            return rdm::Kind::Date;
        case db::ColumnInfo::Type::Text:
        case db::ColumnInfo::Type::Unknown:
            break;
    }
    return rdm::Kind::Text;
}

// One packet whose fields are the query's columns.
void writeResult(rdm::JsonOut& out, db::Database& tx, const std::string& sql, const std::vector<QVariant>& params) {
    std::vector<db::ColumnInfo> columns;
    std::vector<rdm::Field> fields;  // naming the columns above
    std::int64_t rows = 0;
    // The column callback has to run before the first row, because the row callback finds its
    // field by position in `fields`.
    db::streamRows(
        tx, sql, params,
        [&](std::span<const db::ColumnInfo> told) {
            columns.assign(told.begin(), told.end());
            for (const db::ColumnInfo& column : columns)
                fields.push_back({column.name, kindOf(column.type), 0});
            rdm::writeFields(out, fields);
        },
        [&](std::span<const db::RowValue> row) {
            // The comma goes before each row but the first, so two rows come out as [1,2],[3,4]
            // without knowing the row count ahead.
            out.raw(rows++ == 0 ? "[" : ",[");
            for (std::size_t column = 0; column < row.size(); ++column) {
                if (column)
                    out.raw(",");
                rdm::writeValue(out, fields[column], row[column]);
            }
            out.raw("]");
        });
    // Closes the row list and the packet that writeFields left open; it runs for an empty result
    // too, giving an empty list.
    out.raw("]}");
    out.countRows(rows);
}

}  // namespace

RdmRelatorio::RdmRelatorio(db::DatabasePool& databases, InstalledReports reports)
    : databases_(databases), reports_(std::move(reports)) {}

bool RdmRelatorio::hasMethod(std::string_view method) const {
    return method == report::kGetDadosRelatorio;
}

void RdmRelatorio::call(const rpc::CallContext& context, std::string_view method, const json::array& params,
                        rpc::JsonSink& sink) {
    // The method is checked here as well as by the dispatcher, and at most 40 bytes of the
    // client's text are echoed back.
    if (!hasMethod(method))
        throw rpc::RpcError(rpc::code::kMethodNotFound,
                            "Método desconhecido: " + std::string(method).substr(0, 40) + ".");
    if (params.empty() || !params[0].is_string())
        invalid("getDadosRelatorio espera o código do relatório no primeiro parâmetro.");
    // The code plus whole pairs is an odd count: 1 for no parameters, 5 for two. A count of 4
    // means a name without its value.
    if (params.size() % 2 != 1)
        invalid("getDadosRelatorio espera, depois do código, cada parâmetro como nome e valor.");
    std::map<std::string, const json::value*> given;  // by upper-case name
    for (std::size_t at = 1; at < params.size(); at += 2) {
        const json::string* name = params[at].if_string();
        if (!name)
            invalid("Parâmetro " + std::to_string(at + 1) + " de getDadosRelatorio deve ser o nome de um parâmetro.");
        // Names are compared in upper case, so p_x and P_X count as the same parameter given
        // twice. The map holds pointers into `params`, not copies.
        if (!given.emplace(upperAscii(*name), &params[at + 1]).second)
            invalid("Parâmetro " + rdm::shown(*name) + " do relatório dado mais de uma vez.");
    }
    const std::string code(params[0].get_string());
    const report::PositionalQuery* query = reports_.find(code);
    if (!query)
        throw rpc::RpcError(rpc::code::kRefused,
                            "O relatório " + rdm::shown(code) + " não está instalado no servidor.");

    std::vector<QVariant> values;
    std::optional<std::string> selection;
    // One value is pushed per use, in the order of the uses, so a parameter used twice is bound
    // twice. A given name the query does not use is ignored.
    for (const std::string& use : query->uses) {
        const std::string name = upperAscii(use);
        const auto found = given.find(name);
        const json::value* value = found == given.end() ? nullptr : found->second;
        if (name == report::kOperatorParam || name == report::kBranchParam) {
            // A missing value, or one that is not text, goes into the check as an empty code
            // instead of skipping it.
            const json::string* text = value ? value->if_string() : nullptr;
            const std::string code = text ? std::string(*text) : std::string();
            if (name == report::kOperatorParam)
                rdm::checkOperator(context, code);
            else
                selection = code;
        }
        values.push_back(boundValue(name, value));
    }
    databases_.local().read([&](db::Database& tx) {
        // Called for its check alone. It reads through the transaction, so it cannot be done with
        // the operator's check above, and it must stay before the first write.
        if (selection)
            rdm::selectedBranches(tx, context.operatorCode, *selection);
        rdm::JsonOut out(sink);
        // The answer has the form {"value":[packet],"out":[]}, with the packet written by
        // writeResult in between.
        out.raw("{\"value\":[");
        writeResult(out, tx, query->text, values);
        out.raw("],\"out\":[]}");
        out.flush();
    });
}

}  // namespace rnf::server::reportdata
