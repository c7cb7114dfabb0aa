// The report data module over the small demo on each engine: the installed queries only, the columns' kinds,
// the operator and the branches checked against the session before anything is written, values bound.

#include "server/db/admin.h"
#include "server/db/rowstream.h"
#include "server/reportdata/rdmrelatorio.h"
#include "server/rules/demo.h"
#include "tests/server/support/testdb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace rnf::server;
using namespace rnf::server::testing;
using rnf::server::reportdata::InstalledReports;
using rnf::server::reportdata::RdmRelatorio;
namespace json = boost::json;

namespace {

// Gathers the streamed pieces into one string, so that a test can parse the finished answer or see
// that a refused call wrote nothing. The fixture reads both members directly, and they start empty
// for each call because each call makes its own sink.
class StringSink : public rpc::JsonSink {
public:
    void write(std::string_view text) override { text_.append(text); }
    // The row count arrives beside the text and may come in several portions, so it is summed; the
    // packet test compares the sum with the rows parsed from the answer.
    void countRows(std::size_t rows) override { rows_ += rows; }
    std::string text_;
    std::size_t rows_ = 0;
};

DatabaseTemplate& demo() {
    // A function-local static is built on the first call and shared by the whole process, so the
    // tests on both engines and the role test copy one and the same template.
    static DatabaseTemplate database([](db::Database& db) {
        db::migrate(db);
        rules::DemoOptions options;
        // The tests below ask for literal periods such as 2026-11-01 to 2026-12-12. The demo's day
        // has to stay fixed with them, or its rows would drift out of those periods.
        options.today = QDate(2026, 12, 18);
        rules::loadDemo(db, options);
    });
    return database;
}

// The installed definitions of the tests: the headers of a period by branch (every kind of column), one that
// prints a screen's data, and files that cannot be used.
const std::map<QString, QByteArray> kFiles = {
    {"CABEC.json", R"J({"format":1,"code":"CABEC","title":"t","columns":[{"field":"A"}],"query":[
        "SELECT H.CDFILIAL, H.NUM_RNF, H.DTA_RNF, H.QTD_NOTAS * 0.5 AS METADE, -- :P_NADA in a comment",
        "       ':P_CDFILIAL' AS LITERAL, (SELECT COUNT(*) FROM RNFNOTA N WHERE N.NUM_SEQ_HEADER = H.NUM_SEQ_HEADER) AS NOTAS",
        "  FROM RNFCABECALHO H JOIN FILIOPER FO ON FO.CDFILIAL = H.CDFILIAL AND FO.CDOPERADOR = :P_CDOPERADOR",
        " WHERE H.DTA_RNF BETWEEN :P_DTINICIAL AND :P_DTFINAL",
        "   AND (:P_CDFILIAL = 'T' OR ',' || :p_cdfilial || ',' LIKE '%,' || H.CDFILIAL || ',%')",
        "   AND :P_IDSTATUS LIKE '%' || H.IDSTATUS || '%'",
        " ORDER BY H.CDFILIAL, H.NUM_RNF"]})J"},
    {"TELA.json", R"({"format":1,"code":"TELA","title":"t","dataSource":"dtsX","columns":[{"field":"A"}]})"},
    {"VERSAO.json", R"({"format":2,"code":"VERSAO","query":["SELECT 1"]})"},
    {"OUTRO.json", R"({"format":1,"code":"NAOEOUTRO","query":["SELECT 1"]})"},
    {"LINHAS.json", R"({"format":1,"code":"LINHAS","query":["SELECT 1", 2]})"},
    {"VAZIA.json", R"({"format":1,"code":"VAZIA","query":[]})"},
    {"QUEBRADO.json", R"({"format":1,)"},
};

class ReportDataTest : public ::testing::TestWithParam<Engine> {
protected:
    // The order matters: the definitions are on disk before load() reads the folder, and the pool
    // exists before the module that is built over it.
    void SetUp() override {
        fresh_ = std::make_unique<FreshDatabase>(GetParam(), demo());
        if (!fresh_->available())
            RNF_ENGINE_UNAVAILABLE(fresh_->skipReason());
        ASSERT_TRUE(folder_.isValid());
        for (const auto& [name, text] : kFiles) {
            // The file is closed when it goes out of scope at the end of each turn, so its bytes
            // are written out before the folder is loaded.
            QFile file(QDir(folder_.path()).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        pool_ = std::make_unique<db::DatabasePool>(fresh_->url());
        // Loading does not stop at an unusable file: it adds a line to problems_ and goes on,
        // which the first test relies on.
        module_ = std::make_unique<RdmRelatorio>(*pool_, InstalledReports::load(folder_.path().toStdString(), problems_));
        // A connection apart from the module's pool, for the plain SQL that the answers are
        // compared with.
        db_ = fresh_->open();
    }

    // Parses the answer only once it is complete, so text that is not one whole JSON value throws
    // and fails the test. An RpcError is not caught here either; calls that should be refused go
    // through refusal().
    json::value call(json::array params, const std::string& op = "DEMO") {
        StringSink sink;
        module_->call(rpc::CallContext{op}, "getDadosRelatorio", params, sink);
        rows_ = sink.rows_;
        return json::parse(sink.text_);
    }
    // Only an RpcError counts as a refusal; another exception leaves the method and fails the
    // test. When the call succeeds, the failure is recorded and the pair returned is 0 with an
    // empty message.
    std::pair<int, std::string> refusal(json::array params, const std::string& op = "DEMO") {
        StringSink sink;
        try {
            module_->call(rpc::CallContext{op}, "getDadosRelatorio", params, sink);
        } catch (const rpc::RpcError& error) {
            // The answer is streamed, so a check that came too late would leave the beginning of a
            // packet in front of the error.
            EXPECT_EQ(sink.text_, "") << "a refused call wrote part of an answer";
            return {error.code(), error.what()};
        }
        ADD_FAILURE() << "not refused: " << sink.text_.substr(0, 300);
        return {};
    }
    // A query without rows gives -1, which cannot be mistaken for a count.
    std::int64_t scalar(const std::string& sql) {
        db::Query query = db_->prepare(sql);
        query.exec();
        return query.next() ? query.integer(0) : -1;
    }
    // After the report's code come names and values in turn. The query asks whether the status
    // text contains the header's status: 'P_I_R' LIKE '%I%' holds, while 'P_R' LIKE '%I%' does
    // not. The underscores are plain separators, since they stand in the text and not in the
    // pattern.
    static json::array headers(const std::string& branches, const std::string& statuses = "P_I_R",
                               const std::string& op = "DEMO") {
        return {"CABEC", "P_CDOPERADOR", op, "P_CDFILIAL", branches, "P_IDSTATUS", statuses, "P_DTINICIAL",
                "2026-11-01", "P_DTFINAL", "2026-12-12"};
    }

    // Members are destroyed in reverse order, so the connection, the module and the pool are gone
    // before the database copy they use.
    std::unique_ptr<FreshDatabase> fresh_;
    QTemporaryDir folder_;
    std::vector<std::string> problems_;
    std::unique_ptr<db::DatabasePool> pool_;
    std::unique_ptr<RdmRelatorio> module_;
    std::unique_ptr<db::Database> db_;
    // Rows announced to the sink during the last successful call().
    std::size_t rows_ = 0;
};

TEST_P(ReportDataTest, OnlyTheUsableDefinitionsWithAQueryAreServed) {
    std::vector<std::string> files;
    for (const std::string& problem : problems_)
        files.push_back(problem.substr(problem.rfind('/') + 1, problem.find(':') - problem.rfind('/') - 1));
    // Sorted because the order in which the files are read is no part of what is tested.
    std::sort(files.begin(), files.end());
    // TELA.json is missing from this list on purpose: a definition without a query is valid and no
    // problem to report, yet the loop below shows that it is not served.
    EXPECT_EQ(files, (std::vector<std::string>{"LINHAS.json", "OUTRO.json", "QUEBRADO.json", "VAZIA.json",
                                               "VERSAO.json"}));
    // OUTRO and NAOEOUTRO are the file name and the inner code of one definition, and neither may
    // find it. The last two show that a code is not taken as a path or a file name.
    for (const char* code : {"TELA", "VERSAO", "OUTRO", "NAOEOUTRO", "NADA", "../CABEC", "CABEC.json"}) {
        SCOPED_TRACE(code);
        const auto [status, message] = refusal({code});
        EXPECT_EQ(status, rpc::code::kRefused);
        EXPECT_EQ(message, "O relatório " + std::string(code) + " não está instalado no servidor.");
    }
}

TEST_P(ReportDataTest, AnswersThePacketOfTheQueryWithItsColumnsKinds) {
    // "P_R" leaves out the headers in status I, so the status filter takes part in the count
    // below.
    const auto result = call(headers("0001,0002", "P_R"));
    EXPECT_EQ(result.at("out"), json::array());
    const auto& packet = result.at("value").as_array().at(0);
    std::vector<std::string> fields;
    for (const auto& field : packet.at("fields").as_array()) {
        std::string name(field.at("name").as_string());
        // The cast keeps toupper within its defined range, because a plain char may be negative.
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // PostgreSQL's are lower-case
        fields.push_back(name + ":" + std::string(field.at("type").as_string()));
    }
    // The kinds follow the expressions: the product with 0.5 is a float, the subquery's count an
    // integer, and the date column a datetime.
    EXPECT_EQ(fields, (std::vector<std::string>{"CDFILIAL:string", "NUM_RNF:integer", "DTA_RNF:datetime",
                                                "METADE:float", "LITERAL:string", "NOTAS:integer"}));
    const auto& rows = packet.at("rows").as_array();
    // The same filter without the operator's join. DEMO has both branches, so the counts agree
    // unless the join drops or doubles rows.
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()),
              scalar("SELECT COUNT(*) FROM RNFCABECALHO WHERE CDFILIAL IN ('0001', '0002') AND IDSTATUS IN ('P', 'R')"
                     " AND DTA_RNF BETWEEN '2026-11-01' AND '2026-12-12'"));
    EXPECT_EQ(rows_, rows.size());
    ASSERT_FALSE(rows.empty());
    const auto& first = rows.at(0).as_array();
    EXPECT_EQ(first.at(0), "0001");
    // The query orders by branch and then by number, so the first row holds the lowest number of
    // branch 0001.
    EXPECT_EQ(first.at(1).as_int64(),
              scalar("SELECT MIN(NUM_RNF) FROM RNFCABECALHO WHERE CDFILIAL = '0001' AND IDSTATUS IN ('P', 'R')"
                     " AND DTA_RNF BETWEEN '2026-11-01' AND '2026-12-12'"));
    // Skips the ten characters of YYYY-MM-DD, leaving the time, which is midnight for a plain
    // date.
    EXPECT_EQ(std::string(first.at(2).as_string()).substr(10), "T00:00:00");
    EXPECT_EQ(first.at(4), ":P_CDFILIAL");  // a literal holds no parameter
    EXPECT_EQ(rows.back().as_array().at(0), "0002");
}

TEST_P(ReportDataTest, TheOperatorAndTheBranchesAreTheSessions) {
    struct Case {
        const char* name;
        json::array params;
        std::string session;
        int code;
        std::string message;
    };
    // The operator is checked before the branches: DEMO2 asking for its own 0006 in DEMO's session
    // is told about the operator. A list is split at commas only, so the text with quotes is
    // looked up as one branch and named whole in the message. A missing operator reads as an empty
    // one.
    const std::vector<Case> cases = {
        {"another operator's branch", headers("0006"), "DEMO", rpc::code::kNotAllowed,
         "Filial 0006 não está liberada para o operador DEMO."},
        {"one of them another's", headers("0001,0006"), "DEMO", rpc::code::kNotAllowed,
         "Filial 0006 não está liberada para o operador DEMO."},
        {"a quote in the list", headers("0001') OR ('T' = 'T"), "DEMO", rpc::code::kNotAllowed,
         "Filial 0001') OR ('T' = 'T não está liberada para o operador DEMO."},
        {"no branch", headers(""), "DEMO", rpc::code::kInvalidParams, "Filial deve ser informada."},
        {"the branch of the operator named, not the session's", headers("0006", "P_I_R", "DEMO2"), "DEMO",
         rpc::code::kNotAllowed, "Operador \"DEMO2\" não é o operador da sessão; acesso não permitido."},
        {"all branches of another operator", headers("T", "P_I_R", "DEMO2"), "DEMO", rpc::code::kNotAllowed,
         "Operador \"DEMO2\" não é o operador da sessão; acesso não permitido."},
        {"no operator",
         {"CABEC", "P_CDFILIAL", "T"},
         "DEMO",
         rpc::code::kNotAllowed,
         "Operador \"\" não é o operador da sessão; acesso não permitido."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [code, message] = refusal(c.params, c.session);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, c.message);
    }
    // DEMO2's own branch for DEMO2.
    const auto own = call(headers("0006", "P_I_R", "DEMO2"), "DEMO2");
    // Counted without a status filter, so this also needs "P_I_R" to cover each status found in
    // these headers.
    EXPECT_EQ(static_cast<std::int64_t>(own.at("value").at(0).at("rows").as_array().size()),
              scalar("SELECT COUNT(*) FROM RNFCABECALHO WHERE CDFILIAL = '0006'"
                     " AND DTA_RNF BETWEEN '2026-11-01' AND '2026-12-12'"));
    // "T": DEMO's branches only.
    const auto all = call(headers("T"));
    // Holds while 0006 is the only branch of the demo that DEMO does not have.
    EXPECT_EQ(static_cast<std::int64_t>(all.at("value").at(0).at("rows").as_array().size()),
              scalar("SELECT COUNT(*) FROM RNFCABECALHO WHERE CDFILIAL <> '0006'"
                     " AND DTA_RNF BETWEEN '2026-11-01' AND '2026-12-12'"));
}

TEST_P(ReportDataTest, ValuesAreBoundAndMalformedCallsRefused) {
    // A status text that would widen the query if it were pasted in matches no status.
    EXPECT_TRUE(call(headers("T", "' || '%")).at("value").at(0).at("rows").as_array().empty());
    // BETWEEN with null bounds is not true for any row, so the call succeeds with an empty packet
    // instead of being refused.
    const auto noDates = call({"CABEC", "P_CDOPERADOR", "DEMO", "P_CDFILIAL", "T", "P_IDSTATUS", "P_I_R"});
    EXPECT_TRUE(noDates.at("value").at(0).at("rows").as_array().empty());  // a name not given is NULL
    struct Case {
        const char* name;
        json::array params;
        std::string message;
    };
    // Positions count the code as the first parameter, so the 7 is number 2. Names are compared
    // without regard to case, which makes p_idstatus a repetition. Several of these calls name no
    // operator and still get the message about their form, so the form is checked first.
    const std::vector<Case> cases = {
        {"nothing", {}, "getDadosRelatorio espera o código do relatório no primeiro parâmetro."},
        {"code not a text", {1}, "getDadosRelatorio espera o código do relatório no primeiro parâmetro."},
        {"a name without a value", {"CABEC", "P_CDFILIAL"},
         "getDadosRelatorio espera, depois do código, cada parâmetro como nome e valor."},
        {"a name not a text", {"CABEC", 7, "x"}, "Parâmetro 2 de getDadosRelatorio deve ser o nome de um parâmetro."},
        {"a name twice", {"CABEC", "P_IDSTATUS", "P", "p_idstatus", "I"},
         "Parâmetro p_idstatus do relatório dado mais de uma vez."},
        {"a value not a scalar",
         {"CABEC", "P_CDOPERADOR", "DEMO", "P_CDFILIAL", "T", "P_IDSTATUS", json::array{"P"}},
         "Parâmetro P_IDSTATUS do relatório deve ser um texto, um número ou nulo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [code, message] = refusal(c.params);
        EXPECT_EQ(code, rpc::code::kInvalidParams);
        EXPECT_EQ(message, c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportDataTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

// A desktop that reads its reports on its own PostgreSQL connection, as the role that
// server/reportdata/desktop-reports.sql makes: the report definitions' own queries, even with another operator or
// all branches asked for, read only the branches of the operator the role is named after; nothing else is readable
// and nothing writable.
TEST(DesktopReportsRole, SeesOnlyItsOperatorsBranchesWhateverTheQueryAsks) {
    // Outside the fixture because roles and grants exist in PostgreSQL and not in SQLite; it still
    // gets its own copy of the demo.
    FreshDatabase fresh(Engine::PostgreSql, demo());
    if (!fresh.available())
        RNF_ENGINE_UNAVAILABLE(fresh.skipReason());
    // Needs RNF_SOURCE_DIR. When it is unset the path begins at the root, psql does not find the
    // script, and the exit code below ends the test.
    const QString script = qEnvironmentVariable("RNF_SOURCE_DIR") + "/server/reportdata/desktop-reports.sql";
    for (int run = 0; run < 2; ++run) {  // again, as after an upgrade
        QProcess psql;
        // Without ON_ERROR_STOP psql would carry on after a failed statement and still exit with
        // 0.
        psql.start("psql", {"-q", "-v", "ON_ERROR_STOP=1", "-d", QString::fromStdString(fresh.url()), "-f", script});
        ASSERT_TRUE(psql.waitForFinished(60000));
        ASSERT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();
    }
    auto owner = fresh.open();
    // Roles belong to the whole server and not to one database, so demo may be left from an
    // earlier run, and CREATE ROLE has no IF NOT EXISTS of its own.
    owner->execute("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'demo') THEN "
                   "CREATE ROLE demo LOGIN; END IF; END $$");
    owner->execute("GRANT rnf_relatorio TO demo");
    QUrl url(QString::fromStdString(fresh.url()));
    // The same database with only the user changed. The role is created without a password, so the
    // server must be set to admit it without one.
    url.setUserName("demo");
    auto desktop = db::Database::open(url.toString().toStdString());

    // Counts the rows as they stream past inside a read transaction. An error of the database
    // leaves the lambda as an exception, which the refused tables below depend on.
    const auto count = [](db::Database& db, const std::string& sql, const std::vector<QVariant>& params = {}) {
        std::int64_t rows = 0;
        db.read(
            [&](db::Database& tx) { db::streamRows(tx, sql, params, [&](std::span<const db::RowValue>) { ++rows; }); });
        return rows;
    };
    // The desktop's query has no condition at all, and must still find just what the owner finds
    // by joining the operator's branches.
    EXPECT_EQ(count(*desktop, "SELECT 1 FROM RNFCABECALHO"),
              count(*owner, "SELECT 1 FROM RNFCABECALHO H JOIN FILIOPER FO ON FO.CDFILIAL = H.CDFILIAL"
                            " WHERE FO.CDOPERADOR = 'DEMO'"));
    EXPECT_EQ(count(*desktop, "SELECT 1 FROM RNFIMPOSTO T JOIN RNFCABECALHO H ON H.NUM_SEQ_HEADER = T.NUM_SEQ_HEADER"
                              " WHERE H.CDFILIAL = '0006'"),
              0);
    // The owner does find taxes in 0006, so the zero above comes from the role and not from an
    // empty demo.
    EXPECT_GT(count(*owner, "SELECT 1 FROM RNFIMPOSTO T JOIN RNFCABECALHO H ON H.NUM_SEQ_HEADER = T.NUM_SEQ_HEADER"
                            " WHERE H.CDFILIAL = '0006'"),
              0);
    // DEMO's five branches; 0006 is not among them.
    EXPECT_EQ(count(*desktop, "SELECT 1 FROM FILIAL"), 5);

    std::vector<std::string> problems;
    // Here the repository's own definitions are loaded, not the test files, and each of them must
    // be usable.
    const auto installed =
        InstalledReports::load((qEnvironmentVariable("RNF_SOURCE_DIR") + "/reports/definitions").toStdString(), problems);
    EXPECT_TRUE(problems.empty());
    for (const char* code : {"SDX35001", "SDX35002", "SDX35004"}) {
        SCOPED_TRACE(code);
        const auto* query = installed.find(code);
        ASSERT_TRUE(query);
        const auto rowsFor = [&](db::Database& db, const QString& op, const QString& branches) {
            std::vector<QVariant> values;
            // The values must follow the order of query->uses, one for each entry. A parameter
            // missing from the map makes at() throw, so a definition that gains one fails here
            // until it is given a value.
            for (const std::string& use : query->uses) {
                const std::map<std::string, QVariant> given = {{"P_CDOPERADOR", op},
                                                               {"P_CDFILIAL", branches},
                                                               {"P_IDSTATUS", "P_I_R"},
                                                               {"P_DTINICIAL", "2026-10-01"},
                                                               {"P_DTFINAL", "2026-12-18"}};
                values.push_back(given.at(use));
            }
            return count(db, query->text, values);
        };
        EXPECT_GT(rowsFor(*owner, "DEMO2", "T"), 0) << "the forged call the role must not be able to make";
        // The query asks for DEMO2's branches and the role shows only DEMO's, so nothing is left
        // in common.
        EXPECT_EQ(rowsFor(*desktop, "DEMO2", "T"), 0);
        EXPECT_EQ(rowsFor(*desktop, "DEMO", "0006"), 0);
        // The limits must also cost the operator nothing: its own reports have as many rows as the
        // owner gets for it.
        EXPECT_EQ(rowsFor(*desktop, "DEMO", "T"), rowsFor(*owner, "DEMO", "T"));
    }
    // These tables must raise an error; an empty result would mean that the role may read them.
    for (const char* refused : {"SELECT 1 FROM OPERADOR", "SELECT 1 FROM SESSAO", "SELECT 1 FROM VENDA"})
        EXPECT_THROW(count(*desktop, refused), db::DbError) << refused;
    // The reports find an operator's branches through FILIOPER, so the INSERT, if it passed, would
    // give 0006 to DEMO.
    for (const char* write : {"DELETE FROM FILIOPER", "INSERT INTO FILIOPER (CDOPERADOR, CDFILIAL) VALUES ('DEMO', '0006')",
                              "UPDATE RNFCABECALHO SET IDSTATUS = 'R'"})
        EXPECT_THROW(desktop->write([&](db::Database& tx) { tx.execute(write); }), db::DbError) << write;
}

}  // namespace
