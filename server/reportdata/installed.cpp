/*
 * Builds an in-memory map from upper-case report code to positional query out of a folder of JSON
 * definitions, and answers lookups from that map without going back to disk. Each file goes
 * through queryOf, which reports a bad definition by throwing; load catches per file, so one bad
 * definition becomes a line in `problems` while the others still load. Storing and finding both
 * fold the key with upperAscii, and the two must stay in step for a lookup to match.
 */
#include "server/reportdata/installed.h"

#include <boost/json/parse.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rnf::server::reportdata {

namespace json = boost::json;

std::string upperAscii(std::string_view text) {
    std::string upper(text);
    // The cast matters for accented text: toupper is undefined for a negative char other than EOF,
    // which a UTF-8 byte can be where char is signed.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

namespace {

// The query of one definition file, its lines joined; empty when the definition names a data source instead.
std::string queryOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A failed open shows here. An empty file sets the failure on `text` instead, and is refused
    // below as invalid JSON.
    if (!in)
        throw std::runtime_error("não pôde ser lido");
    json::error_code ec;
    const json::value document = json::parse(text.str(), ec);
    const json::object* object = ec ? nullptr : document.if_object();
    if (!object)
        throw std::runtime_error("não é um objeto JSON");
    const json::value* format = object->if_contains("format");
    if (!format || !format->is_int64() || format->get_int64() != 1)
        throw std::runtime_error("chave 'format': só a versão 1 é lida");
    const json::value* code = object->if_contains("code");
    if (!code || !code->is_string() || upperAscii(code->get_string()) != upperAscii(file.stem().string()))
        throw std::runtime_error("chave 'code': deve ser o nome do arquivo");
    const json::value* query = object->if_contains("query");
    if (!query)
        return {};
    const json::array* lines = query->if_array();
    std::string sql;
    // A query that is not a list leaves `lines` null, skips the loop and is refused by the check
    // after it.
    for (std::size_t i = 0; lines && i < lines->size(); ++i) {
        const json::string* line = (*lines)[i].if_string();
        if (!line)
            throw std::runtime_error("chave 'query[" + std::to_string(i) + "]': deve ser um texto");
        sql += (i ? "\n" : "") + std::string(*line);
    }
    if (!lines || sql.empty())
        throw std::runtime_error("chave 'query': deve ser uma lista de linhas não vazia");
    return sql;
}

}  // namespace

InstalledReports InstalledReports::load(const std::string& folder, std::vector<std::string>& problems) {
    InstalledReports reports;
    reports.folder_ = folder;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".json")
            continue;
        try {
            const std::string sql = queryOf(entry.path());
            // The file name serves as the key because queryOf has already required it to equal the
            // definition's code, ignoring ASCII case.
            if (!sql.empty())
                reports.queries_[upperAscii(entry.path().stem().string())] = protocol::report::toPositional(sql);
        } catch (const std::exception& e) {
            problems.push_back(entry.path().string() + ": " + e.what());
        }
    }
    return reports;
}

// The pointer leads into the map, so it holds only while this object lives and its queries stay as
// loaded.
const protocol::report::PositionalQuery* InstalledReports::find(std::string_view code) const {
    const auto found = queries_.find(upperAscii(code));
    return found == queries_.end() ? nullptr : &found->second;
}

}  // namespace rnf::server::reportdata
