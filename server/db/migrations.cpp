#include "server/db/migrations.h"

namespace rnf::server::db::detail {

namespace {

// CDOPERADOR is any code tried (known or not); '' counts every code tried from DSORIGEM.
const char* const kLoginAttempts =
    "CREATE TABLE IF NOT EXISTS TENTATIVA_LOGIN ("
    " CDOPERADOR TEXT NOT NULL,"
    " DSORIGEM TEXT NOT NULL,"
    " NRFALHAS INTEGER NOT NULL,"
    " NRULTFALHA BIGINT NOT NULL,"
    " PRIMARY KEY (CDOPERADOR, DSORIGEM))";
const char* const kLoginAttemptsByTime =
    "CREATE INDEX IF NOT EXISTS TENTATIVA_LOGIN_ULTIMA ON TENTATIVA_LOGIN (NRULTFALHA)";

// The data version of the search (RNFVERSAO): one counter a branch, moved in the same transaction as every
// change of a row that a search of that branch reads, whoever writes it (this server, the SAP job, another
// program). The triggers below move it, and a generation, whose rows hold the triggers back (see VersionHold),
// moves it once for its branches; nothing else writes it. A counter that moves takes at least the time in
// milliseconds, so a database rebuilt or restored from a copy never hands out a version it gave before.

// The tables a search reads, and how a row of each names its branch.
struct VersionedTable {
    const char* name;
    bool byHeader;  // the row names its header (NUM_SEQ_HEADER), the header its branch; otherwise CDFILIAL
};
constexpr VersionedTable kVersionedTables[] = {
    {"FILIAL", false}, {"RNFCABECALHO", false}, {"RNFNOTA", true}, {"RNFITEM", true}, {"RNFIMPOSTO", true}};

const std::string kSqliteNow = "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";
const std::string kPostgresqlNow = "CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)";

const char* versionFunctionName(bool byHeader) {
    return byHeader ? "RNFVERSAO_POR_CABECALHO" : "RNFVERSAO_POR_FILIAL";
}

// SQLite's upsert of the versions: `source` gives the branches' rows (CDFILIAL, the time).
std::string sqliteBump(const std::string& source) {
    return "INSERT INTO RNFVERSAO (CDFILIAL, NRVERSAO) " + source +
           " ON CONFLICT (CDFILIAL) DO UPDATE SET NRVERSAO = MAX(RNFVERSAO.NRVERSAO + 1, excluded.NRVERSAO); ";
}

// SQLite: one statement for the row image (NEW, OLD) of a row trigger.
std::string sqliteRowBump(const VersionedTable& table, const char* row) {
    return sqliteBump(table.byHeader ? "SELECT H.CDFILIAL, " + kSqliteNow +
                                           " FROM RNFCABECALHO H WHERE H.NUM_SEQ_HEADER = " + row + ".NUM_SEQ_HEADER"
                                     : "VALUES (" + std::string(row) + ".CDFILIAL, " + kSqliteNow + ")");
}

// The row events that move the versions.
enum class Event { Insert, Update, Delete };
constexpr Event kEvents[] = {Event::Insert, Event::Update, Event::Delete};

std::string eventName(Event event) {
    return event == Event::Insert ? "INSERT" : event == Event::Update ? "UPDATE" : "DELETE";
}

// SQLite: a row trigger, one statement for each row image (NEW, OLD) the event has.
std::string sqliteTrigger(const VersionedTable& table, Event event) {
    const std::string name = table.name;
    const std::string verb = eventName(event);
    const std::string bumps = event == Event::Insert   ? sqliteRowBump(table, "NEW")
                              : event == Event::Update ? sqliteRowBump(table, "OLD") + sqliteRowBump(table, "NEW")
                                                       : sqliteRowBump(table, "OLD");
    return "CREATE TRIGGER " + name + "_VERSAO_" + verb + " AFTER " + verb + " ON " + name + " BEGIN " + bumps +
           "END";
}

std::vector<std::string> sqliteVersionTriggers() {
    std::vector<std::string> statements;
    for (const VersionedTable& table : kVersionedTables)
        for (const Event event : kEvents)
            statements.push_back(sqliteTrigger(table, event));
    return statements;
}

// PostgreSQL: statement triggers over the statement's transition tables (a row trigger would rewrite the
// counter once for every row a generation inserts), and TRUNCATE moves every branch.
enum class Clock {
    PerRow,       // as first released: the time read for every row, so one branch could come twice (a tick apart)
    PerStatement  // the time read once; one row a branch
};

// PostgreSQL's upsert of the versions: `select` gives the branches' rows (CDFILIAL, the time) in their order.
std::string postgresqlBump(const std::string& select) {
    return "INSERT INTO RNFVERSAO (CDFILIAL, NRVERSAO) " + select +
           " ON CONFLICT (CDFILIAL) DO UPDATE"
           " SET NRVERSAO = GREATEST(RNFVERSAO.NRVERSAO + 1, EXCLUDED.NRVERSAO)";
}

// The trigger function of the tables whose rows name their branch (byHeader false) or their header.
std::string postgresqlVersionFunction(bool byHeader, Clock clock, const char* create) {
    const auto branches = [&](const char* rows) {
        return byHeader ? "SELECT H.CDFILIAL FROM RNFCABECALHO H WHERE H.NUM_SEQ_HEADER IN (SELECT NUM_SEQ_HEADER "
                          "FROM " +
                              std::string(rows) + ")"
                        : "SELECT CDFILIAL FROM " + std::string(rows);
    };
    const std::string now = clock == Clock::PerRow ? kPostgresqlNow : "AGORA";
    const auto bump = [&](const std::string& source) {
        // In the branches' order, so that two writers lock the counters in the same order.
        const std::string select =
            clock == Clock::PerRow
                ? "SELECT DISTINCT B.CDFILIAL, " + now + " FROM (" + source + ") B ORDER BY 1"
                : "SELECT B.CDFILIAL, " + now + " FROM (" + source + ") B GROUP BY B.CDFILIAL ORDER BY 1";
        return postgresqlBump(select) + ";";
    };
    const std::string declare =
        clock == Clock::PerRow ? std::string() : " DECLARE AGORA CONSTANT BIGINT := " + kPostgresqlNow + ";";
    return std::string(create) + " " + versionFunctionName(byHeader) + "() RETURNS trigger LANGUAGE plpgsql AS $$" +
           declare + " BEGIN IF TG_OP = 'INSERT' THEN " + bump(branches("NOVAS")) + " ELSIF TG_OP = 'DELETE' THEN " +
           bump(branches("ANTIGAS")) + " ELSIF TG_OP = 'UPDATE' THEN " +
           bump(branches("NOVAS") + " UNION " + branches("ANTIGAS")) +
           " ELSE UPDATE RNFVERSAO SET NRVERSAO = GREATEST(NRVERSAO + 1, " + now +
           ");"
           " END IF; RETURN NULL; END $$";
}

// What a PostgreSQL trigger runs: " FOR EACH STATEMENT [WHEN (...)] EXECUTE FUNCTION ...()".
std::string postgresqlRun(const VersionedTable& table, const std::string& when) {
    return " FOR EACH STATEMENT" + when + " EXECUTE FUNCTION " + std::string(versionFunctionName(table.byHeader)) +
           "()";
}

std::string postgresqlTrigger(const VersionedTable& table, Event event, const std::string& when) {
    const std::string name = table.name;
    const std::string verb = eventName(event);
    const char* rows = event == Event::Insert   ? " REFERENCING NEW TABLE AS NOVAS"
                       : event == Event::Update ? " REFERENCING OLD TABLE AS ANTIGAS NEW TABLE AS NOVAS"
                                                : " REFERENCING OLD TABLE AS ANTIGAS";
    return "CREATE TRIGGER " + name + "_VERSAO_" + verb + " AFTER " + verb + " ON " + name + rows +
           postgresqlRun(table, when);
}

std::vector<std::string> postgresqlVersionTriggers() {
    std::vector<std::string> statements;
    for (const bool byHeader : {false, true}) {
        statements.push_back(postgresqlVersionFunction(byHeader, Clock::PerRow, "CREATE FUNCTION"));
        for (const VersionedTable& table : kVersionedTables) {
            if (table.byHeader != byHeader)
                continue;
            for (const Event event : kEvents)
                statements.push_back(postgresqlTrigger(table, event, ""));
            statements.push_back("CREATE TRIGGER " + std::string(table.name) + "_VERSAO_TRUNCATE AFTER TRUNCATE ON " +
                                 table.name + postgresqlRun(table, ""));
        }
    }
    return statements;
}

// A generation's rows: while a transaction holds the versions (VersionHold), its inserts, updates and deletes
// leave them alone, and the generation moves those of its branches once, before it ends; every other writer's
// rows move them as they come. PostgreSQL: the triggers wait on a setting of the transaction alone (SET LOCAL).
// SQLite, which has one writer at a time, drops its row triggers inside the transaction and creates them again
// before it ends (no other connection sees them missing), and a row of RNFVERSAO_ADIADA stands for the hold: its
// deferred reference to a row that is never there refuses the commit of a transaction that kept it.
const char* const kPostgresqlHeld = " WHEN (current_setting('rnf.versoes_adiadas', true) IS DISTINCT FROM 'sim')";

std::vector<std::string> postgresqlHeldTriggers() {
    std::vector<std::string> statements;
    for (const VersionedTable& table : kVersionedTables) {
        for (const Event event : kEvents) {
            statements.push_back("DROP TRIGGER " + std::string(table.name) + "_VERSAO_" + eventName(event) + " ON " +
                                 table.name);
            statements.push_back(postgresqlTrigger(table, event, kPostgresqlHeld));
        }
    }
    return statements;
}

template <typename... Lists>
std::vector<std::string> joined(std::vector<std::string> first, const Lists&... rest) {
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

}  // namespace

void prepareSessionStore(Database& store) {
    store.execute(
        "CREATE TABLE IF NOT EXISTS SESSAO ("
        " DSTOKENHASH TEXT PRIMARY KEY,"
        " CDOPERADOR TEXT NOT NULL,"
        " NRCRIACAO BIGINT NOT NULL,"
        " NREXPIRA BIGINT NOT NULL)");
    store.execute("CREATE INDEX IF NOT EXISTS SESSAO_EXPIRA ON SESSAO (NREXPIRA)");
    store.execute("CREATE INDEX IF NOT EXISTS SESSAO_OPERADOR ON SESSAO (CDOPERADOR)");
    store.execute(kLoginAttempts);
    store.execute(kLoginAttemptsByTime);
}

// Each entry is applied once, in order; a released entry is never edited, a change is a new entry.
// The DDL is the same on SQLite and PostgreSQL: plain types (TEXT, INTEGER, BIGINT, DOUBLE PRECISION, DATE);
// only what the engines cannot write alike (triggers) comes in an engine's own list.
const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list = {
        {1,
         "operators and sessions",
         {
             "CREATE TABLE OPERADOR ("
             " CDOPERADOR TEXT PRIMARY KEY,"
             " NMOPERADOR TEXT NOT NULL DEFAULT '',"
             " DSSENHAHASH TEXT NULL,"
             " NRFALHAS INTEGER NOT NULL DEFAULT 0,"
             " NRULTFALHA BIGINT NULL)",
             "CREATE TABLE SESSAO ("
             " DSTOKENHASH TEXT PRIMARY KEY,"
             " CDOPERADOR TEXT NOT NULL REFERENCES OPERADOR (CDOPERADOR) ON DELETE CASCADE,"
             " NRCRIACAO BIGINT NOT NULL,"
             " NREXPIRA BIGINT NOT NULL)",
             "CREATE INDEX SESSAO_EXPIRA ON SESSAO (NREXPIRA)",
             "CREATE INDEX SESSAO_OPERADOR ON SESSAO (CDOPERADOR)",
         }},
        {2,
         "branches, sales, RNF and SAP job runs",
         {
             // CDFILIALEXT: the unit code that RNF headers carry in COD_UNIDADE_NL, numeric text.
             "CREATE TABLE FILIAL ("
             " CDFILIAL TEXT PRIMARY KEY,"
             " NMFILIAL TEXT NOT NULL,"
             " CDEMPSAP TEXT NULL,"
             " CDUNIDADESAP TEXT NULL,"
             " CDFILIALEXT TEXT NOT NULL UNIQUE)",
             "CREATE TABLE FILIOPER ("
             " CDFILIAL TEXT NOT NULL REFERENCES FILIAL (CDFILIAL),"
             " CDOPERADOR TEXT NOT NULL REFERENCES OPERADOR (CDOPERADOR),"
             " PRIMARY KEY (CDFILIAL, CDOPERADOR))",
             "CREATE INDEX FILIOPER_OPERADOR ON FILIOPER (CDOPERADOR, CDFILIAL)",
             "CREATE TABLE PRODUTO ("
             " CDPRODUTO TEXT PRIMARY KEY,"
             " NMPRODUTO TEXT NOT NULL,"
             " CDITEMSAP TEXT NULL,"
             " DSNCM TEXT NULL,"
             " CDCC TEXT NULL)",
             // A fiscal coupon. NUM_SEQ_HEADER is set when an RNF summarises it; NULL means not yet summarised.
             "CREATE TABLE VENDA ("
             " NRSEQVENDA BIGINT PRIMARY KEY,"
             " CDFILIAL TEXT NOT NULL REFERENCES FILIAL (CDFILIAL),"
             " NRCUPOM TEXT NOT NULL,"
             " CDSERIE TEXT NOT NULL,"
             " DTVENDA DATE NOT NULL,"
             " CDCLIENTE TEXT NULL,"
             " NMCLIENTE TEXT NULL,"
             " NRCPFCNPJ TEXT NULL,"
             " VRTOTAL DOUBLE PRECISION NOT NULL,"
             " NUM_SEQ_HEADER TEXT NULL)",
             "CREATE INDEX VENDA_FILIAL_DATA ON VENDA (CDFILIAL, DTVENDA)",
             "CREATE INDEX VENDA_CUPOM ON VENDA (CDFILIAL, DTVENDA, NRCUPOM, CDSERIE)",
             "CREATE INDEX VENDA_HEADER ON VENDA (NUM_SEQ_HEADER)",
             "CREATE TABLE VENDAITEM ("
             " NRSEQVENDA BIGINT NOT NULL REFERENCES VENDA (NRSEQVENDA),"
             " NRITEM INTEGER NOT NULL,"
             " CDPRODUTO TEXT NOT NULL REFERENCES PRODUTO (CDPRODUTO),"
             " CDCFOP TEXT NULL,"
             " QTITEM DOUBLE PRECISION NOT NULL,"
             " VRUNITARIO DOUBLE PRECISION NOT NULL,"
             " VRDESCONTO DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " VRITEM DOUBLE PRECISION NOT NULL,"
             " VRBASEICMS DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " PERICMS DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " VRICMS DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " PERPIS DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " VRPIS DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " PERCOFINS DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " VRCOFINS DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " VROUTROS DOUBLE PRECISION NOT NULL DEFAULT 0,"
             " PRIMARY KEY (NRSEQVENDA, NRITEM))",
             // One generation order: who asked, for which period and branch selection, when.
             "CREATE TABLE RNFGERACAO ("
             " NRSEQGERACAO BIGINT PRIMARY KEY,"
             " CDOPERADOR TEXT NOT NULL REFERENCES OPERADOR (CDOPERADOR),"
             " DTINICIAL DATE NOT NULL,"
             " DTFINAL DATE NOT NULL,"
             " DSFILIAIS TEXT NOT NULL,"
             " NRCRIACAO BIGINT NOT NULL,"
             " QTRNF INTEGER NOT NULL)",
             "CREATE INDEX RNFGERACAO_OPERADOR ON RNFGERACAO (CDOPERADOR, DTINICIAL, DTFINAL)",
             // One RNF per branch and day; its number is the branch's next.
             "CREATE TABLE RNFCABECALHO ("
             " NUM_SEQ_HEADER TEXT PRIMARY KEY,"
             " CDFILIAL TEXT NOT NULL REFERENCES FILIAL (CDFILIAL),"
             " COD_EMP_SAP TEXT NULL,"
             " COD_UNIDADE_SAP TEXT NULL,"
             " NUM_RNF BIGINT NOT NULL,"
             " DTA_RNF DATE NOT NULL,"
             " HRA_RNF TEXT NULL,"
             " DES_ARQUIVO TEXT NULL,"
             " QTD_NOTAS INTEGER NOT NULL,"
             " TIP_LOTE TEXT NULL,"
             " COD_UNIDADE_NL BIGINT NOT NULL,"
             " DTA_IMPORTACAO DATE NULL,"
             " DTA_PROCESS DATE NULL,"
             " HRA_PROCESS TEXT NULL,"
             " IND_EXCLUSAO INTEGER NULL,"
             " DTH_GERACAO_ARQ_CLI BIGINT NULL,"
             " SEQ_ESCOLA_LUSVANTA BIGINT NULL,"
             " QTD_NOTAS_ATIVAS INTEGER NOT NULL,"
             " NUM_HEADER_ORI BIGINT NULL,"
             " DTA_REPROCESS DATE NULL,"
             " HRA_REPROCESS TEXT NULL,"
             " IDSTATUS TEXT NOT NULL CHECK (IDSTATUS IN ('P', 'I', 'R')),"
             " NRSEQGERACAO BIGINT NULL REFERENCES RNFGERACAO (NRSEQGERACAO),"
             " UNIQUE (CDFILIAL, NUM_RNF),"
             " UNIQUE (CDFILIAL, DTA_RNF))",
             "CREATE INDEX RNFCABECALHO_DATA ON RNFCABECALHO (DTA_RNF, CDFILIAL)",
             "CREATE INDEX RNFCABECALHO_GERACAO ON RNFCABECALHO (NRSEQGERACAO)",
             "CREATE TABLE RNFNOTA ("
             " NUM_SEQ_HEADER TEXT NOT NULL REFERENCES RNFCABECALHO (NUM_SEQ_HEADER),"
             " NUM_SEQ_CORPO INTEGER NOT NULL,"
             " NUM_CNPJ_CPF TEXT NULL,"
             " COD_SERIE TEXT NULL,"
             " NUM_NOTA TEXT NOT NULL,"
             " VLR_TOTAL DOUBLE PRECISION NOT NULL,"
             " DTA_EMISSAO DATE NOT NULL,"
             " NUM_DOC_CONT TEXT NULL,"
             " NUM_DOC_FISC TEXT NULL,"
             " NRSEQVENDA BIGINT NULL,"
             " PRIMARY KEY (NUM_SEQ_HEADER, NUM_SEQ_CORPO))",
             "CREATE TABLE RNFITEM ("
             " NUM_SEQ_HEADER TEXT NOT NULL,"
             " NUM_SEQ_CORPO INTEGER NOT NULL,"
             " NUM_SEQ_ITEM INTEGER NOT NULL,"
             " NUM_ITEM INTEGER NOT NULL,"
             " TIP_DOCUMENTO TEXT NULL,"
             " VLR_ITEM DOUBLE PRECISION NOT NULL,"
             " NUM_CFOP INTEGER NULL,"
             " VLR_DESCONTO DOUBLE PRECISION NOT NULL,"
             " VLR_FRETE DOUBLE PRECISION NOT NULL,"
             " VLR_SEGURO DOUBLE PRECISION NOT NULL,"
             " VLR_OUTRAS_DESP DOUBLE PRECISION NOT NULL,"
             " COD_ITEM TEXT NULL,"
             " QTD_ITEM DOUBLE PRECISION NOT NULL,"
             " VLR_UNITARIO DOUBLE PRECISION NOT NULL,"
             " NUM_NOTA_ORIGEM TEXT NULL,"
             " COD_SERIE_ORIGEM TEXT NULL,"
             " DES_ITEM TEXT NULL,"
             " COD_CC TEXT NULL,"
             " COD_NAT_R_PISCOF TEXT NULL,"
             " COD_TP_CR_PISCOF TEXT NULL,"
             " COD_NT_BC_PISCOF TEXT NULL,"
             " COD_NAT_FRETE TEXT NULL,"
             " COD_NBM TEXT NULL,"
             " COD_ITEM_NL TEXT NULL,"
             " VRTOTAL DOUBLE PRECISION NOT NULL,"
             " PRIMARY KEY (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM),"
             " FOREIGN KEY (NUM_SEQ_HEADER, NUM_SEQ_CORPO) REFERENCES RNFNOTA (NUM_SEQ_HEADER, NUM_SEQ_CORPO))",
             "CREATE TABLE RNFIMPOSTO ("
             " NUM_SEQ_HEADER TEXT NOT NULL,"
             " NUM_SEQ_CORPO INTEGER NOT NULL,"
             " NUM_SEQ_ITEM INTEGER NOT NULL,"
             " NUM_SEQ_IMPOSTO INTEGER NOT NULL,"
             " TIP_IMPOSTO TEXT NOT NULL,"
             " VLR_BASE DOUBLE PRECISION NOT NULL,"
             " VLR_RED_BASE DOUBLE PRECISION NOT NULL,"
             " VLR_OUTRAS DOUBLE PRECISION NOT NULL,"
             " PER_IMPOSTO DOUBLE PRECISION NOT NULL,"
             " VLR_IMPOSTO DOUBLE PRECISION NOT NULL,"
             " TIP_TRIBUTACAO TEXT NULL,"
             " PRIMARY KEY (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_SEQ_IMPOSTO),"
             " FOREIGN KEY (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM)"
             "  REFERENCES RNFITEM (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM))",
             "CREATE TABLE JOBSAP ("
             " NRSEQJOB BIGINT PRIMARY KEY,"
             " NRINICIO BIGINT NOT NULL,"
             " STATUS TEXT NOT NULL)",
         }},
        {3, "failed logins per operator and source address", {kLoginAttempts, kLoginAttemptsByTime}},
        {4,
         "data versions of the search, one a branch",
         {"CREATE TABLE RNFVERSAO (CDFILIAL TEXT PRIMARY KEY, NRVERSAO BIGINT NOT NULL)"},
         joined({"INSERT INTO RNFVERSAO (CDFILIAL, NRVERSAO) SELECT CDFILIAL, " + kSqliteNow + " FROM FILIAL"},
                sqliteVersionTriggers()),
         joined({"INSERT INTO RNFVERSAO (CDFILIAL, NRVERSAO) SELECT CDFILIAL, " + kPostgresqlNow + " FROM FILIAL"},
                postgresqlVersionTriggers())},
        {5,
         "data versions: one a branch per statement",
         {},
         {},
         {postgresqlVersionFunction(false, Clock::PerStatement, "CREATE OR REPLACE FUNCTION"),
          postgresqlVersionFunction(true, Clock::PerStatement, "CREATE OR REPLACE FUNCTION")}},
        {6,
         "integration keys, the integration's audit trail, the SAP job runs' end and message",
         {
             // A key opens the integration interface only; it is stored as its hash, like a session's token.
             "CREATE TABLE CHAVEINTEGRACAO ("
             " NMCHAVE TEXT PRIMARY KEY,"
             " DSCHAVEHASH TEXT NOT NULL UNIQUE,"
             " NRCRIACAO BIGINT NOT NULL,"
             " NRREVOGADA BIGINT NULL)",
             "ALTER TABLE JOBSAP ADD COLUMN NMJOB TEXT NOT NULL DEFAULT 'SAP'",
             "ALTER TABLE JOBSAP ADD COLUMN NRFIM BIGINT NULL",
             "ALTER TABLE JOBSAP ADD COLUMN DSMENSAGEM TEXT NULL",
             "ALTER TABLE JOBSAP ADD COLUMN NMCHAVE TEXT NULL",
             "CREATE INDEX JOBSAP_JOB ON JOBSAP (NMJOB, NRINICIO)",
         },
         // Every change the integration makes: which key, when, what, on which RNF.
         {"CREATE TABLE INTEGRACAO_AUDITORIA (NRSEQ INTEGER PRIMARY KEY, NMCHAVE TEXT NOT NULL,"
          " NRQUANDO BIGINT NOT NULL, DSACAO TEXT NOT NULL, NUM_SEQ_HEADER TEXT NULL, DSDETALHE TEXT NOT NULL)"},
         {"CREATE TABLE INTEGRACAO_AUDITORIA (NRSEQ BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
          " NMCHAVE TEXT NOT NULL, NRQUANDO BIGINT NOT NULL, DSACAO TEXT NOT NULL, NUM_SEQ_HEADER TEXT NULL,"
          " DSDETALHE TEXT NOT NULL)"}},
        {7,
         "operators that can be disabled, and the administrators' audit trail",
         {"ALTER TABLE OPERADOR ADD COLUMN FLATIVO INTEGER NOT NULL DEFAULT 1",
          // One line per change an administrator's command made: when, the system user, what, on what.
          "CREATE TABLE AUDITORIA ("
          " NRSEQAUDITORIA BIGINT PRIMARY KEY,"
          " NRMOMENTO BIGINT NOT NULL,"
          " DSUSUARIO TEXT NOT NULL,"
          " DSACAO TEXT NOT NULL,"
          " DSALVO TEXT NOT NULL,"
          " DSDETALHE TEXT NOT NULL)"}},
        {9,
         "data versions: a generation moves them once, at its end",
         {},
         {"CREATE TABLE RNFVERSAO_ADIADA (FLADIADA INTEGER PRIMARY KEY, FLNUNCA INTEGER NOT NULL"
          " REFERENCES RNFVERSAO_ADIADA (FLADIADA) DEFERRABLE INITIALLY DEFERRED)"},
         postgresqlHeldTriggers()},
    };
    return list;
}

}  // namespace rnf::server::db::detail

namespace rnf::server::db {

VersionHold::VersionHold(Database& tx) : tx_(tx) {
    if (tx_.dialect() == Dialect::PostgreSql) {
        tx_.execute("SELECT set_config('rnf.versoes_adiadas', 'sim', true)");
        return;
    }
    tx_.execute("INSERT INTO RNFVERSAO_ADIADA (FLADIADA, FLNUNCA) VALUES (1, 0)");
    Query triggers =
        tx_.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name GLOB '*_VERSAO_*'");
    triggers.exec();
    std::vector<std::string> names;
    while (triggers.next()) {
        names.push_back(triggers.text(0).toStdString());
        triggers_.push_back(triggers.text(1).toStdString());
    }
    for (const std::string& name : names)
        tx_.execute("DROP TRIGGER " + name);
}

VersionHold::~VersionHold() {
    try {
        if (held_)
            release();
    } catch (const DbError&) {
        // The transaction has failed: its rollback ends the hold (SQLite: the triggers come back with it).
    }
}

void VersionHold::release() {
    held_ = false;
    if (tx_.dialect() == Dialect::PostgreSql)
        return tx_.execute("SELECT set_config('rnf.versoes_adiadas', '', true)");
    for (const std::string& trigger : triggers_)
        tx_.execute(trigger);
    tx_.execute("DELETE FROM RNFVERSAO_ADIADA");
}

std::string moveVersionsSql(Dialect dialect, const std::string& branches) {
    if (dialect == Dialect::Sqlite)
        return detail::sqliteBump("SELECT B.CDFILIAL, " + detail::kSqliteNow + " FROM (" + branches +
                                  ") B WHERE true GROUP BY B.CDFILIAL ORDER BY 1");
    return detail::postgresqlBump("SELECT B.CDFILIAL, " + detail::kPostgresqlNow + " FROM (" + branches +
                                  ") B GROUP BY B.CDFILIAL ORDER BY 1");
}

}  // namespace rnf::server::db
