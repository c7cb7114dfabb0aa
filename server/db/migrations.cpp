#include "server/db/migrations.h"

namespace rnf::server::detail {

// Each entry is applied once, in order; a released entry is never edited, a change is a new entry.
// The DDL is the same on SQLite and PostgreSQL: plain types (TEXT, INTEGER, BIGINT, DOUBLE PRECISION, DATE).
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
    };
    return list;
}

}  // namespace rnf::server::detail
