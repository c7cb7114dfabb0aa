// getResumoRNF of the large demo search: the module producing its answer into a counting sink, against the
// database's own command-line client returning the same rows (sqlite3; psql COPY ... TO STDOUT when
// RNF_BENCH_PG_URL names a PostgreSQL database that holds the large demo). Prints the ratio and the memory
// the answer cost.
#include "bench/server/largedemo.h"
#include "server/db/admin.h"
#include "server/rdm/rdmgeracaornf.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

using namespace rnf::server;
using namespace rnf::bench;

namespace {

const QDate today = largeDemoToday;
const std::string first = today.addDays(-60).toString(Qt::ISODate).toStdString();
const std::string last = today.addDays(-1).toString(Qt::ISODate).toStdString();

std::string sqliteUrl;
std::string pgUrl;
double bestModule[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
double bestPeer[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
std::int64_t answerBytes = 0;
long rssGrowthKb = -1;

class CountingSink : public JsonSink {
public:
    void write(std::string_view text) override { bytes += static_cast<std::int64_t>(text.size()); }
    std::int64_t bytes = 0;
};

// The five queries of the search as the module runs them, with the demo operator's branches and period.
std::string searchSql() {
    const std::string where = " WHERE H.CDFILIAL IN ('0001', '0002', '0003', '0004', '0005') AND H.DTA_RNF BETWEEN '" +
                              first + "' AND '" + last + "'";
    return "SELECT F.CDFILIAL, F.NMFILIAL, F.CDFILIALEXT FROM FILIAL F WHERE EXISTS (SELECT 1 FROM RNFCABECALHO H" +
           where + " AND H.CDFILIAL = F.CDFILIAL) ORDER BY F.CDFILIAL;\n"
           "SELECT H.NUM_SEQ_HEADER, H.COD_EMP_SAP, H.COD_UNIDADE_SAP, H.NUM_RNF, H.DTA_RNF, H.HRA_RNF, H.DES_ARQUIVO,"
           " H.QTD_NOTAS, H.TIP_LOTE, H.COD_UNIDADE_NL, H.DTA_IMPORTACAO, H.DTA_PROCESS, H.HRA_PROCESS,"
           " H.IND_EXCLUSAO, H.DTH_GERACAO_ARQ_CLI, H.SEQ_ESCOLA_LUSVANTA, H.QTD_NOTAS_ATIVAS, H.NUM_HEADER_ORI,"
           " H.DTA_REPROCESS, H.HRA_REPROCESS, H.IDSTATUS, F.NMFILIAL FROM RNFCABECALHO H JOIN FILIAL F ON"
           " F.CDFILIAL = H.CDFILIAL" + where + " ORDER BY H.CDFILIAL, H.NUM_RNF;\n"
           "SELECT N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO, N.NUM_CNPJ_CPF, N.COD_SERIE, N.NUM_NOTA, N.VLR_TOTAL,"
           " N.DTA_EMISSAO, N.NUM_DOC_CONT, N.NUM_DOC_FISC FROM RNFCABECALHO H JOIN RNFNOTA N ON"
           " N.NUM_SEQ_HEADER = H.NUM_SEQ_HEADER" + where + " ORDER BY N.NUM_SEQ_HEADER, N.NUM_SEQ_CORPO;\n"
           "SELECT I.NUM_SEQ_HEADER, I.NUM_SEQ_CORPO, I.NUM_SEQ_ITEM, I.NUM_ITEM, I.TIP_DOCUMENTO, I.VLR_ITEM,"
           " I.NUM_CFOP, I.VLR_DESCONTO, I.VLR_FRETE, I.VLR_SEGURO, I.VLR_OUTRAS_DESP, I.COD_ITEM, I.QTD_ITEM,"
           " I.VLR_UNITARIO, I.NUM_NOTA_ORIGEM, I.COD_SERIE_ORIGEM, I.DES_ITEM, I.COD_CC, I.COD_NAT_R_PISCOF,"
           " I.COD_TP_CR_PISCOF, I.COD_NT_BC_PISCOF, I.COD_NAT_FRETE, I.COD_NBM, I.COD_ITEM_NL, I.VRTOTAL"
           " FROM RNFCABECALHO H JOIN RNFITEM I ON I.NUM_SEQ_HEADER = H.NUM_SEQ_HEADER" + where +
           " ORDER BY I.NUM_SEQ_HEADER, I.NUM_SEQ_CORPO, I.NUM_SEQ_ITEM;\n"
           "SELECT T.NUM_SEQ_HEADER, T.NUM_SEQ_CORPO, T.NUM_SEQ_ITEM, T.NUM_SEQ_IMPOSTO, T.TIP_IMPOSTO, T.VLR_BASE,"
           " T.VLR_RED_BASE, T.VLR_OUTRAS, T.PER_IMPOSTO, T.VLR_IMPOSTO, T.TIP_TRIBUTACAO FROM RNFCABECALHO H"
           " JOIN RNFIMPOSTO T ON T.NUM_SEQ_HEADER = H.NUM_SEQ_HEADER" + where +
           " ORDER BY T.NUM_SEQ_HEADER, T.NUM_SEQ_CORPO, T.NUM_SEQ_ITEM, T.NUM_SEQ_IMPOSTO;\n";
}

void moduleSearch(benchmark::State& state, const std::string& url, int engine) {
    DatabasePool pool(url);
    RdmGeracaoRNF module(pool);
    const boost::json::array params = {"T", "DEMO", first, last, "", ""};
    for (auto _ : state) {
        CountingSink sink;
        const long rssBefore = statusKb("VmRSS:");
        resetPeakMemory();  // the peak below starts at the current size
        QElapsedTimer timer;
        timer.start();
        module.call(CallContext{"DEMO"}, "getResumoRNF", params, sink);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        bestModule[engine] = std::min(bestModule[engine], seconds);
        answerBytes = sink.bytes;
        rssGrowthKb = std::max(rssGrowthKb, statusKb("VmHWM:") - rssBefore);
    }
    state.counters["answer_MB"] = static_cast<double>(answerBytes) / 1e6;
}

void peerSearch(benchmark::State& state, const std::string& command, int engine) {
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::int64_t bytes = drain(command);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        bestPeer[engine] = std::min(bestPeer[engine], seconds);
        state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
    }
}

void report(const char* engine, int index) {
    if (bestPeer[index] == std::numeric_limits<double>::max()) return;
    std::printf("%s: module %.2f s, database client %.2f s, ratio %.2f (goal <= 2.00)\n", engine, bestModule[index],
                bestPeer[index], bestModule[index] / bestPeer[index]);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const std::string path = largeSqliteDatabase();
    sqliteUrl = "sqlite:" + path;
    const std::string sqlScript = writeScript("search-sqlite.sql", searchSql());
    benchmark::RegisterBenchmark("getResumoRNF/sqlite/module", moduleSearch, sqliteUrl, 0)
        ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("getResumoRNF/sqlite/sqlite3-cli", peerSearch,
                                 "sqlite3 -batch '" + path + "' < '" + sqlScript + "'", 0)
        ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    if (const char* pg = std::getenv("RNF_BENCH_PG_URL")) {
        pgUrl = pg;
        std::string copies;
        for (const QString& query : QString::fromStdString(searchSql()).split(";\n", Qt::SkipEmptyParts))
            copies += "COPY (" + query.toStdString() + ") TO STDOUT;\n";
        const std::string pgScript = writeScript("search-pg.sql", copies);
        benchmark::RegisterBenchmark("getResumoRNF/postgresql/module", moduleSearch, pgUrl, 1)
            ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("getResumoRNF/postgresql/psql-copy", peerSearch,
                                     "psql -q -X '" + pgUrl + "' -f '" + pgScript + "'", 1)
            ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report("SQLite", 0);
    report("PostgreSQL", 1);
    std::printf("answer %.1f MB; peak memory grew %.1f MB while producing it\n", static_cast<double>(answerBytes) / 1e6,
                static_cast<double>(rssGrowthKb) / 1024.0);
    return 0;
}
