// The shipped report definitions, their queries run on the demo database of each engine with the
// parameters the reports screen hands them: the operator's branches only, the picked list and the statuses
// matched as bound values, both days of the period included.

#include "tests/reports/reportsfixture.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/db/dtmdbgeral.h"
#include "host/db/tadoibquery.h"
#include "host/framework/dateedit.h"
#include "host/report/definition.h"
#include "host/report/reportdesignerdialog.h"
#include "server/db/admin.h"
#include "server/rules/demo.h"
#include "tests/server/support/testdb.h"

#include <QDir>
#include <QSet>

#include <memory>

using namespace reports_test;
using rnf::server::testing::Engine;

namespace {

// A fixed day, so the ages used below give the same dates on every run: 10 days ago is 2026-12-08.
const QDate kToday(2026, 12, 18);

// Holds one template for the whole process, set up on first use; each test then takes a
// FreshDatabase from it. The schema is migrated before the demo rows are loaded, since they need
// its tables.
rnf::server::testing::DatabaseTemplate& demo() {
    static rnf::server::testing::DatabaseTemplate database([](rnf::server::db::Database& db) {
        rnf::server::db::migrate(db);
        rnf::server::rules::DemoOptions options;
        options.today = kToday;
        rnf::server::rules::loadDemo(db, options);
    });
    return database;
}

QString definitionsDir() {
    return qEnvironmentVariable("RNF_BIN_DIR") + "/reports";
}

// One choice of operator, branches, statuses and period. The days count back from kToday, so the
// first is the larger number: 40 and 6 mean 2026-11-08 to 2026-12-12.
struct Scenario {
    const char* name;
    const char* operatorCode;
    const char* branches;  // stFilial
    const char* statuses;  // stStatus
    int firstDaysAgo, lastDaysAgo;
};

// What a query answered: its rows' branches, statuses and RNF dates.
struct Answer {
    // The dates stay invalid when there are no rows or the query has no DTA_RNF column, so check
    // them with isValid before comparing.
    int rows = 0;
    QSet<QString> branches, statuses;
    QDate first, last;
};

class DefinitionQueries : public ReportsTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        database = std::make_unique<rnf::server::testing::FreshDatabase>(GetParam(), demo());
        if (!database->available())
            RNF_ENGINE_UNAVAILABLE(database->skipReason());
        // Closed before the setting changes, so that the queries do not go on using a connection
        // opened on an earlier test's database.
        erp::db::dtmDBGeral().close();
        erp::db::dtmDBGeral().setConnectionSetting(QString::fromStdString(database->url()));
    }

    // Runs a definition's query as the runner does: the screen's event fills the parameters it declares.
    Answer run(TfrmRelatorioRNF& reports, const QString& code, const Scenario& s) {
        // The operator, the lists and the dates must be in place before queryParams is called,
        // because that is when the parameter values are collected.
        host.setOperator(s.operatorCode);
        Cli_sdx35020::stFilial = s.branches;
        Cli_sdx35020::stStatus = s.statuses;
        setDates(reports, kToday.addDays(-s.firstDaysAgo), kToday.addDays(-s.lastDaysAgo));
        const erp::report::ReportDefinition definition =
            erp::report::loadDefinition(definitionsDir() + "/" + code + ".json");
        erp::report::TReportParams params = reports.rpddPadrao->queryParams(definition.sql());
        erp::db::TADOIBQuery query;
        // The text is set before the values, as the parameters are looked up by the names it
        // declares.
        query.SQL = definition.query;
        for (const QString& name : params.names())
            query.ParamByName(name).setValue(params.value(name));
        query.Open();
        Answer answer;
        for (query.first(); !query.eof(); query.next()) {
            ++answer.rows;
            answer.branches << query.fieldByName("CDFILIAL").asString();
            // The reports do not all return this column or DTA_RNF, so both are looked up with
            // findField and passed over when absent.
            if (auto* status = query.findField("IDSTATUS"))
                answer.statuses << status->asString();
            if (auto* date = query.findField("DTA_RNF")) {
                // SQLite hands its dates over as "YYYY-MM-DD" texts, PostgreSQL as dates.
                const QDate day = date->kind() == erp::data::FieldKind::DateTime
                                      ? erp::data::dateOf(date->asDateTime())
                                      : QDate::fromString(date->asString().left(10), Qt::ISODate);
                // The first row seeds both ends. A null QDate sorts before every valid one, so
                // without this check the minimum would stay null.
                answer.first = answer.first.isValid() ? std::min(answer.first, day) : day;
                answer.last = answer.last.isValid() ? std::max(answer.last, day) : day;
            }
        }
        return answer;
    }

    std::unique_ptr<rnf::server::testing::FreshDatabase> database;
};

TEST(Definitions, TheFiveShipWithTheirTitlesAndData) {
    const std::vector<erp::report::DefinitionEntry> entries = erp::report::listDefinitions(definitionsDir(), "SDX350");
    QStringList codes, titles;
    for (const auto& entry : entries) {
        codes << entry.code;
        titles << entry.title;
    }
    // Whole lists are compared, so an extra definition or another order fails just as a missing
    // one does.
    EXPECT_EQ(codes, (QStringList{"SDX35000", "SDX35001", "SDX35002", "SDX35003", "SDX35004"}));
    EXPECT_EQ(titles, (QStringList{"Inconsistências da validação", "RNF por status", "Notas das RNF por status",
                                   "Comparativo de vendas × RNF", "Impostos das RNF por status"}));
    EXPECT_EQ(erp::report::loadDefinition(definitionsDir() + "/SDX35000.json").dataSource, "dtsValidacaoRNF");
    EXPECT_EQ(erp::report::loadDefinition(definitionsDir() + "/SDX35003.json").dataSource, "dtsRelatorioBaseRNF");
}

TEST_P(DefinitionQueries, RowsFollowTheOperatorTheListTheStatusesAndThePeriod) {
    // The demo (today 18/12/2026): RNF up to 6 days ago; processed until 21 days ago, then imported until
    // 12 days ago, then pending. DEMO has branches 0001 to 0005, DEMO2 0002 and 0006.
    withReports([&](TfrmRelatorioRNF& reports) {
        // The same expectations hold for the three definitions that filter by status; the trace
        // names the one that failed.
        for (const char* code : {"SDX35001", "SDX35002", "SDX35004"}) {
            SCOPED_TRACE(code);
            const Answer all = run(reports, code, {"all", "DEMO", "T", "P_I_R", 40, 6});
            EXPECT_GT(all.rows, 0);
            EXPECT_TRUE(all.branches.contains("0001"));
            EXPECT_FALSE(all.branches.contains("0006")) << "not one of DEMO's branches";

            const Answer other = run(reports, code, {"other operator", "DEMO2", "T", "P_I_R", 40, 6});
            EXPECT_TRUE(other.branches.contains("0006"));
            // What is left after taking away the operator's two branches must be nothing. This
            // does not ask that 0002 has rows.
            EXPECT_TRUE((other.branches - QSet<QString>{"0002", "0006"}).isEmpty());

            const Answer list = run(reports, code, {"list", "DEMO", "0001,0003", "P_I_R", 40, 6});
            EXPECT_EQ(list.branches, (QSet<QString>{"0001", "0003"}));
            // Branch 0006 does have rows in this period, as DEMO2 has just shown, so an empty
            // answer comes from the operator's restriction and not from missing data.
            const Answer notMine = run(reports, code, {"branch of another", "DEMO", "0006", "P_I_R", 40, 6});
            EXPECT_EQ(notMine.rows, 0);
            // Pasted into the SQL text, the quote would end the literal and the OR, with 'T' =
            // 'T', would hold for every row. As a bound value it is just a list that matches no
            // branch.
            const Answer quoted = run(reports, code, {"quote", "DEMO", "0001') OR ('T' = 'T", "P_I_R", 40, 6});
            EXPECT_EQ(quoted.rows, 0) << "the list is a value, never SQL";

            // Both ends are 2026-12-08, so a query that left out either end of the period would
            // return nothing.
            const Answer oneDay = run(reports, code, {"one day", "DEMO", "0001", "P_I_R", 10, 10});
            EXPECT_GT(oneDay.rows, 0) << "the first and last day are part of the period";
            // Skipped for a definition whose query returns no DTA_RNF; the row count above is then
            // the only check of the day.
            if (oneDay.first.isValid()) {
                EXPECT_EQ(oneDay.first, kToday.addDays(-10));
                EXPECT_EQ(oneDay.last, kToday.addDays(-10));
            }
            // An empty selection matches no status; it is not taken as a wish for all of them.
            const Answer none = run(reports, code, {"no status", "DEMO", "T", "", 40, 6});
            EXPECT_EQ(none.rows, 0);
        }
        // The status letters of the selection, on the report that lists the headers.
        const Answer imported = run(reports, "SDX35001", {"imported", "DEMO", "T", "_I", 40, 6});
        // The set must be exactly this one, so a row of another status fails as surely as having
        // none. The underscore in "_I" selects nothing by itself.
        EXPECT_EQ(imported.statuses, QSet<QString>{"I"});
        const Answer pendingProcessed = run(reports, "SDX35001", {"P and R", "DEMO", "T", "P_R", 40, 6});
        EXPECT_EQ(pendingProcessed.statuses, (QSet<QString>{"P", "R"}));
    });
}

// Runs each TEST_P once per engine, with the engine's name in the test name, so a failure tells
// which database it came from.
INSTANTIATE_TEST_SUITE_P(Engines, DefinitionQueries, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return rnf::server::testing::engineName(info.param); });

}  // namespace
