// setGeraRNFSAP over a month of the large demo (all of DEMO's branches): the module validating and generating in
// one transaction, and the generation alone (generateRnf), against the same rows inserted by plain INSERT ... SELECT
// statements with the data-version triggers taken away, in the database's own client (sqlite3; psql when
// RNF_BENCH_PG_URL names a PostgreSQL database that holds the large demo). Before every run the month is put back
// to pending, untimed. Prints the ratios and the memory the module's run cost.
#include "bench/data/memory.h"
#include "bench/server/largedemo.h"
#include "server/db/database.h"
#include "server/rdm/rdmgeracaornf.h"
#include "server/rules/generation.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

using namespace rnf::server;
using namespace rnf::bench;

namespace {

// The month: 31 days, all generated in the demo, without inconsistencies or duplicated sales.
const std::string kFirst = kLargeDemoToday.addDays(-36).toString(Qt::ISODate).toStdString();
// Both ends are ISO text and BETWEEN includes them both: days -36 to -6 make 36 - 6 + 1 = 31 days.
const std::string kLast = kLargeDemoToday.addDays(-6).toString(Qt::ISODate).toStdString();
// Quoted for direct use in an SQL IN list. generationAlone() names the same five branches in its
// request; the two lists have to stay equal for the item counts to agree.
const std::string kBranches = "'0001', '0002', '0003', '0004', '0005'";
constexpr std::int64_t kRunTime = 1797854400;  // 2026-12-20 12:00 UTC: the time recorded with the run

// Index 0 is SQLite and index 1 is PostgreSQL, here and in the arrays below. The largest double
// means "not run", which lets std::min take the first measurement and lets report() leave the
// figure out.
double bestModule[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
double bestGeneration[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
double bestPeer[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
double bestCheckedPeer = std::numeric_limits<double>::max();  // SQLite's peer with its foreign keys checked
long rssGrowthKb[2] = {-1, -1};
// Here zero means "not run", unlike the times above.
double bestValidation[2] = {0, 0};

// Discards the module's reply, so that storing or sending it adds nothing to the time or the
// memory measured.
class NullSink : public rpc::JsonSink {
public:
    void write(std::string_view) override {}
};

// Puts the month back to pending: its RNF, their runs and the sales' claims go.
void reopenMonth(const std::string& url) {
    // Uses a connection of its own and does all the work in one write transaction, so a benchmark
    // starts from a month that is entirely pending.
    auto db = db::Database::open(url);
    db->write([](db::Database& tx) {
        const std::string headers =
            "SELECT NUM_SEQ_HEADER FROM RNFCABECALHO WHERE DTA_RNF BETWEEN '" + kFirst + "' AND '" + kLast + "'";
        // Taxes, items and notes go first, from the deepest level up. They are found through the
        // headers' dates, so the headers must still exist at this point.
        for (const char* table : {"RNFIMPOSTO", "RNFITEM", "RNFNOTA"})
            tx.execute(std::string("DELETE FROM ") + table + " WHERE NUM_SEQ_HEADER IN (" + headers + ")");
        // A sale without a header number is what the generation takes as pending. The claims are
        // cleared before the headers they point to are deleted.
        tx.execute("UPDATE VENDA SET NUM_SEQ_HEADER = NULL WHERE DTVENDA BETWEEN '" + kFirst + "' AND '" + kLast +
                   "' AND NUM_SEQ_HEADER IS NOT NULL");
        tx.execute("DELETE FROM RNFCABECALHO WHERE DTA_RNF BETWEEN '" + kFirst + "' AND '" + kLast + "'");
        // Run 1 is kept because the peer numbers its run as MAX + 1, which would be NULL on an
        // empty table. With run 1 in place, each measured generation becomes run 2 again.
        tx.execute("DELETE FROM RNFGERACAO WHERE NRSEQGERACAO > 1");
    });
}

// Items of the month's RNF: the same for the module and the peer, or the comparison means nothing.
std::int64_t monthItems(const std::string& url) {
    auto db = db::Database::open(url);
    return db->integerOf(
        "SELECT COUNT(*) FROM RNFITEM I JOIN RNFCABECALHO H ON H.NUM_SEQ_HEADER = I.NUM_SEQ_HEADER"
        " WHERE H.DTA_RNF BETWEEN '" +
        kFirst + "' AND '" + kLast + "'");
}

// The statements that take the data-version triggers away for the peer's transaction and put them back before it
// commits: the peer writes its rows without a trigger.
struct NoTriggers {
    std::string before, after;
};

NoTriggers noTriggers(const std::string& url, bool postgresql) {
    NoTriggers sql;
    auto db = db::Database::open(url);
    // DISABLE TRIGGER USER leaves PostgreSQL's internal constraint triggers active, so foreign
    // keys are still checked in the peer's transaction. The tables are listed by hand: a trigger
    // on another table that the peer writes would keep firing.
    if (postgresql) {
        for (const char* table : {"FILIAL", "RNFCABECALHO", "RNFNOTA", "RNFITEM", "RNFIMPOSTO"}) {
            sql.before += std::string("ALTER TABLE ") + table + " DISABLE TRIGGER USER;\n";
            sql.after += std::string("ALTER TABLE ") + table + " ENABLE TRIGGER USER;\n";
        }
        return sql;
    }
    // SQLite cannot disable a trigger, so each one is dropped and later created again from the
    // text stored in the schema. That text has no closing semicolon, so one is added. This must be
    // read while the triggers still exist.
    db::Query triggers = db->prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
    triggers.exec();
    while (triggers.next()) {
        sql.before += "DROP TRIGGER " + triggers.text(0).toStdString() + ";\n";
        sql.after += triggers.text(1).toStdString() + ";\n";
    }
    return sql;
}

// The generation's rows as set-based statements, without any validation or trigger: the floor of the work.
std::string insertSelectSql(bool postgresql, const NoTriggers& triggers) {
    // Branch, hyphen and the number padded to eight digits: branch 0001 with number 42 gives
    // "0001-00000042". Only the padding function differs between the two databases.
    const std::string key =
        postgresql ? "D.CDFILIAL || '-' || lpad(D.NUM::text, 8, '0')" : "D.CDFILIAL || '-' || printf('%08d', D.NUM)";
    // Restricts the later statements to the headers made by this script, leaving the RNF of other
    // days alone.
    const std::string headerKeys = "SELECT KEY FROM DIA";
    // DIA gets one row per branch and day with pending sales, numbered on from the branch's
    // highest RNF: after 40, three days become 41, 42 and 43. It is built before the sales are
    // claimed, since claimed sales no longer match. The claim precedes the notes, which read the
    // header number from the sale; items and taxes then join through the notes. Each item yields
    // three tax rows. Headers start with zero notes and are counted last. The triggers return
    // before the commit.
    return std::string(postgresql ? "BEGIN;\n" : "BEGIN IMMEDIATE;\n") + triggers.before +
           "INSERT INTO RNFGERACAO (NRSEQGERACAO, CDOPERADOR, DTINICIAL, DTFINAL, DSFILIAIS, NRCRIACAO, QTRNF)"
           " SELECT MAX(NRSEQGERACAO) + 1, 'DEMO', '" +
           kFirst + "', '" + kLast + "', 'T', " + std::to_string(kRunTime) +
           ", 0 FROM RNFGERACAO;\n"
           "CREATE TEMP TABLE DIA AS SELECT " +
           key +
           " AS KEY, D.* FROM (SELECT P.*, (SELECT COALESCE(MAX(H.NUM_RNF), 0)"
           " FROM RNFCABECALHO H WHERE H.CDFILIAL = P.CDFILIAL) + ROW_NUMBER() OVER (PARTITION BY P.CDFILIAL ORDER BY"
           " P.DTVENDA) AS NUM FROM (SELECT DISTINCT V.CDFILIAL, V.DTVENDA, F.CDEMPSAP, F.CDUNIDADESAP, F.CDFILIALEXT"
           " FROM VENDA V JOIN FILIAL F ON F.CDFILIAL = V.CDFILIAL WHERE V.NUM_SEQ_HEADER IS NULL AND V.DTVENDA "
           "BETWEEN '" +
           kFirst + "' AND '" + kLast + "' AND V.CDFILIAL IN (" + kBranches +
           ")) P) D;\n"
           "INSERT INTO RNFCABECALHO (NUM_SEQ_HEADER, CDFILIAL, COD_EMP_SAP, COD_UNIDADE_SAP, NUM_RNF, DTA_RNF, "
           "HRA_RNF,"
           " DES_ARQUIVO, QTD_NOTAS, TIP_LOTE, COD_UNIDADE_NL, IND_EXCLUSAO, DTH_GERACAO_ARQ_CLI, QTD_NOTAS_ATIVAS,"
           " IDSTATUS, NRSEQGERACAO) SELECT KEY, CDFILIAL, CDEMPSAP, CDUNIDADESAP, NUM, DTVENDA, '120000',"
           " 'RNF_' || CDFILIAL || '_' || NUM || '.TXT', 0, 'VENDA', CAST(CDFILIALEXT AS BIGINT), 0, " +
           std::to_string(kRunTime) +
           ", 0, 'P', (SELECT MAX(NRSEQGERACAO) FROM RNFGERACAO) FROM DIA;\n"
           "UPDATE VENDA SET NUM_SEQ_HEADER = (SELECT D.KEY FROM DIA D WHERE D.CDFILIAL = VENDA.CDFILIAL AND"
           " D.DTVENDA = VENDA.DTVENDA) WHERE NUM_SEQ_HEADER IS NULL AND DTVENDA BETWEEN '" +
           kFirst + "' AND '" + kLast + "' AND CDFILIAL IN (" + kBranches +
           ");\n"
           "INSERT INTO RNFNOTA (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_CNPJ_CPF, COD_SERIE, NUM_NOTA, VLR_TOTAL, "
           "DTA_EMISSAO,"
           " NRSEQVENDA) SELECT V.NUM_SEQ_HEADER, ROW_NUMBER() OVER (PARTITION BY V.NUM_SEQ_HEADER ORDER BY V.NRCUPOM,"
           " V.CDSERIE, V.NRSEQVENDA), V.NRCPFCNPJ, V.CDSERIE, V.NRCUPOM, V.VRTOTAL, V.DTVENDA, V.NRSEQVENDA"
           " FROM VENDA V WHERE V.NUM_SEQ_HEADER IN (" +
           headerKeys +
           ");\n"
           "INSERT INTO RNFITEM (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_ITEM, TIP_DOCUMENTO, VLR_ITEM, "
           "NUM_CFOP,"
           " VLR_DESCONTO, VLR_FRETE, VLR_SEGURO, VLR_OUTRAS_DESP, COD_ITEM, QTD_ITEM, VLR_UNITARIO, DES_ITEM, COD_CC,"
           " COD_NAT_R_PISCOF, COD_TP_CR_PISCOF, COD_NT_BC_PISCOF, COD_NAT_FRETE, COD_NBM, COD_ITEM_NL, VRTOTAL)"
           " SELECT N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO, I.NRITEM, I.NRITEM, 'CF', I.VRITEM, CAST(I.CDCFOP AS INTEGER),"
           " I.VRDESCONTO, 0, 0, I.VROUTROS, P.CDITEMSAP, I.QTITEM, I.VRUNITARIO, P.NMPRODUTO, P.CDCC,"
           " NULL, NULL, '01', '9', P.DSNCM, I.CDPRODUTO, I.VRITEM + I.VROUTROS"
           " FROM RNFNOTA N JOIN VENDAITEM I ON I.NRSEQVENDA = N.NRSEQVENDA JOIN PRODUTO P ON P.CDPRODUTO = I.CDPRODUTO"
           " WHERE N.NUM_SEQ_HEADER IN (" +
           headerKeys +
           ");\n"
           "INSERT INTO RNFIMPOSTO (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_SEQ_IMPOSTO, TIP_IMPOSTO, "
           "VLR_BASE,"
           " VLR_RED_BASE, VLR_OUTRAS, PER_IMPOSTO, VLR_IMPOSTO, TIP_TRIBUTACAO)"
           " SELECT N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO, I.NRITEM, T.NRSEQ, T.TIPO,"
           "  CASE T.NRSEQ WHEN 1 THEN I.VRBASEICMS ELSE I.VRITEM END,"
           "  CASE T.NRSEQ WHEN 1 THEN I.VRITEM - I.VRBASEICMS ELSE 0 END, 0,"
           "  CASE T.NRSEQ WHEN 1 THEN I.PERICMS WHEN 2 THEN I.PERPIS ELSE I.PERCOFINS END,"
           "  CASE T.NRSEQ WHEN 1 THEN I.VRICMS WHEN 2 THEN I.VRPIS ELSE I.VRCOFINS END,"
           "  CASE T.NRSEQ WHEN 1 THEN '00' ELSE '01' END"
           " FROM RNFNOTA N JOIN VENDAITEM I ON I.NRSEQVENDA = N.NRSEQVENDA"
           " CROSS JOIN (SELECT 1 AS NRSEQ, 'ICMS' AS TIPO UNION ALL SELECT 2, 'PIS' UNION ALL SELECT 3, 'COFINS') T"
           " WHERE N.NUM_SEQ_HEADER IN (" +
           headerKeys +
           ");\n"
           "UPDATE RNFCABECALHO SET QTD_NOTAS = (SELECT COUNT(*) FROM RNFNOTA N WHERE N.NUM_SEQ_HEADER ="
           " RNFCABECALHO.NUM_SEQ_HEADER), QTD_NOTAS_ATIVAS = (SELECT COUNT(*) FROM RNFNOTA N WHERE N.NUM_SEQ_HEADER ="
           " RNFCABECALHO.NUM_SEQ_HEADER) WHERE NUM_SEQ_HEADER IN (" +
           headerKeys +
           ");\n" +
           triggers.after + "COMMIT;\n";
}

// The pool and the module are created once and reused, so their construction is not timed. The
// module receives a fixed clock, which gives its rows the same time as the peer's.
void moduleGeneration(benchmark::State& state, const std::string& url, int engine) {
    db::DatabasePool pool(url);
    RdmGeracaoRNF module(pool, [] { return kRunTime; });
    const boost::json::array params = {"T", "DEMO", kFirst, kLast};
    for (auto _ : state) {
        // Runs before the timer starts. The benchmark is registered with manual time, so only what
        // is passed to SetIterationTime() counts.
        reopenMonth(url);
        NullSink sink;
        // The baseline is taken after the month has been reopened, so what that step left resident
        // is not charged to the module.
        const long rssBefore = static_cast<long>(::bench::residentBytes() / 1024);
        ::bench::resetPeak();
        QElapsedTimer timer;
        timer.start();
        module.call(rpc::CallContext{"DEMO"}, "setGeraRNFSAP", params, sink);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        // Keeps the fastest time but the largest memory growth over the iterations, so the memory
        // figure is the worst case seen.
        bestModule[engine] = std::min(bestModule[engine], seconds);
        rssGrowthKb[engine] = std::max(rssGrowthKb[engine], static_cast<long>(::bench::peakResidentBytes() / 1024) - rssBefore);
    }
    // Counted after the last iteration, while its rows are still there. The figure should be equal
    // for the module, the generation alone and the peer on the same engine.
    state.counters["items"] = static_cast<double>(monthItems(url));
}

// The generation alone, as the module runs it after the checks: generateRnf in a write transaction of its own.
void generationAlone(benchmark::State& state, const std::string& url, int engine) {
    auto db = db::Database::open(url);
    // Here the branches are spelled out, whereas the module is called with "T" and has to work out
    // its branches itself.
    const rules::GenerationRequest request{"DEMO",
                                           {"0001", "0002", "0003", "0004", "0005"},
                                           "T",
                                           QDate::fromString(QString::fromStdString(kFirst), Qt::ISODate),
                                           QDate::fromString(QString::fromStdString(kLast), Qt::ISODate),
                                           kRunTime};
    for (auto _ : state) {
        reopenMonth(url);
        QElapsedTimer timer;
        timer.start();
        // The timer covers the whole write() call, so beginning and ending the transaction are
        // included, as they are in the peer's script.
        db->write([&](db::Database& tx) { rules::generateRnf(tx, request); });
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        bestGeneration[engine] = std::min(bestGeneration[engine], seconds);
    }
    state.counters["items"] = static_cast<double>(monthItems(url));
}

// The validation's share: getValidaGeracao reads the same sale items as the check before a generation.
void moduleValidation(benchmark::State& state, const std::string& url, int engine) {
    db::DatabasePool pool(url);
    RdmGeracaoRNF module(pool);
    // Done once, before the loop: the benchmarks that ran earlier leave the month generated, and
    // the check should find its sales pending.
    reopenMonth(url);
    for (auto _ : state) {
        NullSink sink;
        QElapsedTimer timer;
        timer.start();
        module.call(rpc::CallContext{"DEMO"}, "getValidaGeracao", {"T", "DEMO", kFirst, kLast}, sink);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        // Holds the last time, not the smallest; registerPair() asks for a single iteration.
        bestValidation[engine] = seconds;
    }
}

// The time covers the whole client command, including its start, the connection and the reading of
// the script. The caller passes the variable that keeps the best time, so the plain and the
// key-checking peer share this code.
void peerGeneration(benchmark::State& state, const std::string& url, const std::string& command, double* best) {
    for (auto _ : state) {
        reopenMonth(url);
        QElapsedTimer timer;
        timer.start();
        drain(command);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        *best = std::min(*best, seconds);
    }
    state.counters["items"] = static_cast<double>(monthItems(url));
}

// Prints one line per engine. The peer's time is the divisor of the ratios, so without it nothing
// is printed; other figures are added only if their benchmark ran.
void report(const char* engine, int index) {
    constexpr double kNone = std::numeric_limits<double>::max();
    if (bestPeer[index] == kNone)
        return;
    std::printf("%s: INSERT ... SELECT without triggers in the database client %.2f s", engine, bestPeer[index]);
    // A module time of 3.00 s against 2.00 s for the peer prints ratio 1.50. The growth is held in
    // units of 1,024 bytes, hence the division by 1,024.
    if (bestModule[index] != kNone)
        std::printf("; module %.2f s, ratio %.2f (goal <= 2.00), peak memory grew %.1f MB", bestModule[index],
                    bestModule[index] / bestPeer[index], static_cast<double>(rssGrowthKb[index]) / 1024.0);
    if (bestGeneration[index] != kNone)
        std::printf("; generation alone %.2f s, ratio %.2f (goal <= 1.30)", bestGeneration[index],
                    bestGeneration[index] / bestPeer[index]);
    if (bestValidation[index] > 0)
        std::printf("; the validation alone %.2f s", bestValidation[index]);
    std::printf("\n");
    // The key-checking peer exists for SQLite alone, which is index 0.
    if (index == 0 && bestCheckedPeer != kNone && bestGeneration[index] != kNone)
        std::printf("%s: the same peer checking its foreign keys as the server's connections do %.2f s; generation"
                    " alone ratio %.2f\n",
                    engine, bestCheckedPeer, bestGeneration[index] / bestCheckedPeer);
}

// checkedCommand: the peer again with its foreign keys checked (SQLite's client does not check them unless told).
void registerPair(const char* engine, const std::string& url, const std::string& command, int index,
                  const std::string& checkedCommand = {}) {
    // The benchmarks that generate put the month back themselves before each iteration, so they do
    // not depend on one another or on a filter. Two iterations let the better one stand for the
    // result.
    benchmark::RegisterBenchmark((std::string("setGeraRNFSAP/") + engine + "/module").c_str(), moduleGeneration, url,
                                 index)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("generateRnf/") + engine + "/alone").c_str(), generationAlone, url,
                                 index)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("setGeraRNFSAP/") + engine + "/insert-select").c_str(), peerGeneration,
                                 url, command, &bestPeer[index])
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    // Left out when no command is given, as for PostgreSQL, where the ordinary peer already has
    // its foreign keys checked.
    if (!checkedCommand.empty())
        benchmark::RegisterBenchmark((std::string("setGeraRNFSAP/") + engine + "/insert-select-fk").c_str(),
                                     peerGeneration, url, checkedCommand, &bestCheckedPeer)
            ->UseManualTime()
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("getValidaGeracao/") + engine + "/module").c_str(), moduleValidation, url,
                                 index)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // A copy of its own: the search benchmark reads the demo as it was made.
    const std::string source = largeSqliteDatabase();
    // Drops the last three characters, taken to be ".db": "large.db" becomes "large-generation.db"
    // beside the source.
    const std::string path = source.substr(0, source.size() - 3) + "-generation.db";
    // An existing copy is used again; reopenMonth() brings its month back to pending, so the large
    // file is copied only on the first run.
    if (!QFile::exists(QString::fromStdString(path)) &&
        !QFile::copy(QString::fromStdString(source), QString::fromStdString(path)))
        throw std::runtime_error("cannot copy " + source);
    // The triggers are read from the copy before any benchmark runs, and the resulting script text
    // then serves every iteration.
    const std::string sqlitePeer = insertSelectSql(false, noTriggers("sqlite:" + path, false));
    registerPair("sqlite", "sqlite:" + path,
                 "sqlite3 -batch '" + path + "' < '" + writeScript("generation-sqlite.sql", sqlitePeer) + "'", 0,
                 "sqlite3 -batch '" + path + "' < '" +
                     writeScript("generation-sqlite-fk.sql", "PRAGMA foreign_keys=ON;\n" + sqlitePeer) + "'");
    // PostgreSQL takes part only when the variable is set. ON_ERROR_STOP makes psql quit at the
    // first failing statement, so the open transaction is rolled back with its trigger changes; -X
    // keeps a personal startup file from affecting the run.
    if (const char* pg = std::getenv("RNF_BENCH_PG_URL"))
        registerPair("postgresql", pg,
                     "psql -q -X -v ON_ERROR_STOP=1 '" + std::string(pg) + "' -f '" +
                         writeScript("generation-pg.sql", insertSelectSql(true, noTriggers(pg, true))) + "'",
                     1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Called after all benchmarks, when the best times are final. The PostgreSQL line stays silent
    // if that pair was not registered.
    report("SQLite", 0);
    report("PostgreSQL", 1);
    return 0;
}
