// The integration's write-back: every transition from every state, twice, concurrently, and the job's runs.

#include "server/integration/transitions.h"
#include "tests/server/integration/fixture.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace rnf::server;
using namespace rnf::server::integration;
using namespace rnf::server::testing;
namespace json = boost::json;

namespace {

class TransitionsTest : public ::testing::TestWithParam<Engine> {};

// What a transition may change, as one text: the header's state, its notes' documents, the audit trail and
// the branch's data version.
std::string snapshot(db::Database& db, const std::string& seq) {
    std::string text;
    // Each column is followed by a bar and a NULL adds no text, so the pending RNF reads "P||||".
    // An unknown RNF has no row and adds nothing.
    db::Query header = db.prepare(
        "SELECT IDSTATUS, DTA_IMPORTACAO, DTA_PROCESS, HRA_PROCESS FROM RNFCABECALHO WHERE NUM_SEQ_HEADER = ?");
    header.bind(seq).exec();
    while (header.next())
        for (int column = 0; column < 4; ++column)
            text += header.text(column).toStdString() + "|";
    // The order keeps the text stable between two calls. A note without documents reads " 1:/",
    // one with both " 2:C9/F9".
    db::Query notes =
        db.prepare("SELECT NUM_SEQ_CORPO, NUM_DOC_CONT, NUM_DOC_FISC FROM RNFNOTA WHERE NUM_SEQ_HEADER = ? ORDER BY 1");
    notes.bind(seq).exec();
    while (notes.next())
        text += " " + notes.text(0).toStdString() + ":" + notes.text(1).toStdString() + "/" +
                notes.text(2).toStdString();
    // Counts the audit rows of the whole table, not of this RNF. Audit and version come last so
    // that Case::after can be compared as a prefix, without knowing either number.
    text += " audit=" + std::to_string(db.integerOf("SELECT COUNT(*) FROM INTEGRACAO_AUDITORIA"));
    text += " version=" + std::to_string(db.integerOf("SELECT NRVERSAO FROM RNFVERSAO WHERE CDFILIAL = '0001'"));
    return text;
}

// One row of the table below: a transition, the RNF it is applied to, and what must come of it.
// When refusal is not 0, outcome and after are not read; the test then compares the whole snapshot
// with the one taken before the call.
struct Case {
    const char* name;
    bool imported;  // else processed
    const char* seq;
    const char* body;
    int refusal;  // 0: applied; else the status of the refusal
    Outcome outcome;
    const char* after;  // the header and notes afterwards (the start of snapshot())
};

// Importing again compares only the day: 2026-12-03T09:00:00 matches the stored 2026-12-03, while
// 2026-12-09 is a conflict (409). Processing needs state I, so from P it is a 409 too. It needs a
// time, where 08:30 becomes 083000, and it may name some of the notes: note 1 stays "1:/" when
// only note 2 is sent. A well-formed note that the RNF lacks gives 422, a malformed body 400 (the
// long document has 21 characters), an unknown RNF 404. Where one note is good and the other bad,
// the good one must not be written either.
const Case kCases[] = {
    {"imported from P", true, kPending, R"({"at":"2026-12-10"})", 0, Outcome::Changed, "I|2026-12-10|||"},
    {"imported again, same date", true, kImported, R"({"at":"2026-12-03T09:00:00"})", 0, Outcome::Already,
     "I|2026-12-03|||"},
    {"imported again, another date", true, kImported, R"({"at":"2026-12-09"})", 409, Outcome::Already,
     "I|2026-12-03|||"},
    {"imported after processing, same date", true, kProcessed, R"({"at":"2026-12-04"})", 0, Outcome::Already,
     "R|2026-12-04|2026-12-05|101112|"},
    {"imported after processing, another date", true, kProcessed, R"({"at":"2026-12-01"})", 409, Outcome::Already,
     "R|2026-12-04|2026-12-05|101112|"},
    {"processed from P", false, kPending, R"({"at":"2026-12-10T08:00:00"})", 409, Outcome::Already, "P||||"},
    {"processed from I", false, kImported,
     R"({"at":"2026-12-10T08:30","notes":[{"NUM_SEQ_CORPO":2,"NUM_DOC_CONT":"C9","NUM_DOC_FISC":"F9"}]})", 0,
     Outcome::Changed, "R|2026-12-03|2026-12-10|083000| 1:/ 2:C9/F9"},
    {"processed again, same documents", false, kProcessed,
     R"({"at":"2026-12-05T10:11:12","notes":[{"NUM_SEQ_CORPO":1,"NUM_DOC_CONT":"C1","NUM_DOC_FISC":"F1"}]})", 0,
     Outcome::Already, "R|2026-12-04|2026-12-05|101112| 1:C1/F1"},
    {"processed again, other documents", false, kProcessed,
     R"({"at":"2026-12-05T10:11:12","notes":[{"NUM_SEQ_CORPO":1,"NUM_DOC_CONT":"CX","NUM_DOC_FISC":"F1"}]})", 409,
     Outcome::Already, "R|2026-12-04|2026-12-05|101112| 1:C1/F1"},
    {"processed with a note of another RNF", false, kImported,
     R"({"at":"2026-12-10T08:30:00","notes":[{"NUM_SEQ_CORPO":1,"NUM_DOC_CONT":"C9","NUM_DOC_FISC":"F9"},)"
     R"({"NUM_SEQ_CORPO":3,"NUM_DOC_CONT":"C8","NUM_DOC_FISC":"F8"}]})",
     422, Outcome::Already, "I|2026-12-03||| 1:/ 2:/"},
    {"processed with a note twice", false, kImported,
     R"({"at":"2026-12-10T08:30:00","notes":[{"NUM_SEQ_CORPO":1,"NUM_DOC_CONT":"C9","NUM_DOC_FISC":"F9"},)"
     R"({"NUM_SEQ_CORPO":1,"NUM_DOC_CONT":"C8","NUM_DOC_FISC":"F8"}]})",
     400, Outcome::Already, "I|2026-12-03||| 1:/ 2:/"},
    {"processed with a document too long", false, kImported,
     R"({"at":"2026-12-10T08:30:00","notes":[{"NUM_SEQ_CORPO":1,"NUM_DOC_CONT":"123456789012345678901","NUM_DOC_FISC":"F"}]})",
     400, Outcome::Already, "I|2026-12-03||| 1:/ 2:/"},
    {"processed, a note without its key", false, kImported,
     R"({"at":"2026-12-10T08:30:00","notes":[{"NUM_DOC_CONT":"C9","NUM_DOC_FISC":"F9"}]})", 400, Outcome::Already,
     "I|2026-12-03||| 1:/ 2:/"},
    {"processed, a note's key as text", false, kImported,
     R"({"at":"2026-12-10T08:30:00","notes":[{"NUM_SEQ_CORPO":"1","NUM_DOC_CONT":"C9","NUM_DOC_FISC":"F9"}]})", 400,
     Outcome::Already, "I|2026-12-03||| 1:/ 2:/"},
    {"processed, a note's key zero", false, kImported,
     R"({"at":"2026-12-10T08:30:00","notes":[{"NUM_SEQ_CORPO":0,"NUM_DOC_CONT":"C9","NUM_DOC_FISC":"F9"}]})", 400,
     Outcome::Already, "I|2026-12-03||| 1:/ 2:/"},
    {"processed, a note without its fiscal document", false, kImported,
     R"({"at":"2026-12-10T08:30:00","notes":[{"NUM_SEQ_CORPO":1,"NUM_DOC_CONT":"C9"}]})", 400, Outcome::Already,
     "I|2026-12-03||| 1:/ 2:/"},
    {"processed without a time", false, kImported, R"({"at":"2026-12-10"})", 400, Outcome::Already,
     "I|2026-12-03||| 1:/ 2:/"},
    {"imported with an impossible date", true, kPending, R"({"at":"2026-02-30"})", 400, Outcome::Already, "P||||"},
    {"imported without a date", true, kPending, R"({"when":"2026-12-10"})", 400, Outcome::Already, "P||||"},
    {"imported, body no object", true, kPending, R"(["2026-12-10"])", 400, Outcome::Already, "P||||"},
    {"imported, no such RNF", true, "0001-00000099", R"({"at":"2026-12-10"})", 404, Outcome::Already, ""},
};

TEST_P(TransitionsTest, EachFromEveryStateTwice) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A database for each case, so no case sees the changes of the one before and all start
        // from the fixture's states.
        FreshDatabase fresh(GetParam(), rnfTemplate());
        if (!fresh.available())
            RNF_ENGINE_UNAVAILABLE(fresh.skipReason());
        auto db = fresh.open();
        // Taken once, before both rounds, so a refusal in the second round is also measured
        // against the untouched state.
        const std::string before = snapshot(*db, c.seq);
        // The bodies are all valid JSON, even the refused ones; what is wrong with them is for the
        // transition to find.
        const json::value body = json::parse(c.body);
        // The name and the time come back in the audit row as NMCHAVE and NRQUANDO, which the
        // count below looks for.
        const Actor actor{"sap-job", 1800000000};
        const auto apply = [&] {
            return c.imported ? markImported(*db, actor, c.seq, body) : markProcessed(*db, actor, c.seq, body);
        };
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            if (c.refusal) {
                // Only Refused is caught: another exception leaves the test and fails it.
                try {
                    apply();
                    ADD_FAILURE() << "not refused";
                } catch (const Refused& refused) {
                    EXPECT_EQ(refused.status(), c.refusal);
                    EXPECT_FALSE(std::string(refused.what()).empty());
                }
                // The snapshot includes the audit count and the version, so a refused call may
                // neither leave an audit row nor move the version.
                EXPECT_EQ(snapshot(*db, c.seq), before);
                continue;
            }
            const std::string first = snapshot(*db, c.seq);
            // The second round repeats a call that was already applied, so it must answer Already
            // whatever the first one answered.
            EXPECT_EQ(apply(), round == 1 ? c.outcome : Outcome::Already);
            const std::string now = snapshot(*db, c.seq);
            // Compares only as many characters as the case gives: "I|2026-12-10|||" leaves the
            // notes, audit and version out.
            EXPECT_EQ(now.substr(0, std::string(c.after).size()), c.after) << now;
            if (round == 1 && c.outcome == Outcome::Changed) {
                // One audit row, and the version the search compares moved.
                EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM INTEGRACAO_AUDITORIA WHERE NMCHAVE = 'sap-job'"
                                        " AND NRQUANDO = 1800000000"),
                          1);
                // Compares the texts from " version=" to the end, so the header's own change
                // cannot make them differ.
                EXPECT_NE(now.substr(now.find(" version=")), first.substr(first.find(" version=")));
            } else {
                // Already means that nothing was written: state, documents, audit count and
                // version are all as before the call.
                EXPECT_EQ(now, first);
            }
        }
    }
}

// Two callers send the same transition at the same time. Whichever comes second must find it done
// and answer Already, not fail and not write again.
TEST_P(TransitionsTest, TwoKeysAtOnceMakeOneChange) {
    for (const bool imported : {true, false}) {
        SCOPED_TRACE(imported ? "imported" : "processed");
        FreshDatabase fresh(GetParam(), rnfTemplate());
        if (!fresh.available())
            RNF_ENGINE_UNAVAILABLE(fresh.skipReason());
        // Each transition starts from the state that allows it: import from P, processing from I.
        const std::string seq = imported ? kPending : kImported;
        const json::value body = json::parse(imported ? R"({"at":"2026-12-10"})"
                                                      : R"({"at":"2026-12-10T08:30:00","notes":[{"NUM_SEQ_CORPO":1,)"
                                                        R"("NUM_DOC_CONT":"C9","NUM_DOC_FISC":"F9"}]})");
        // Each thread writes only its own element, and the elements are read after the joins, so
        // no lock is needed.
        std::optional<Outcome> outcomes[2];
        std::string failures[2];
        std::vector<std::thread> threads;
        for (int k = 0; k < 2; ++k) {
            // k is captured by value because the loop changes it while the threads run; the rest
            // is shared by reference and outlives them.
            threads.emplace_back([&, k] {
                // An exception that left a thread's function would end the whole program, so its
                // text is kept and checked after the joins.
                try {
                    // Each thread opens its own connection, so the two calls meet in the database
                    // and not in a shared object.
                    auto db = fresh.open();
                    const Actor actor{k ? "key-b" : "key-a", 1800000000};
                    outcomes[k] = imported ? markImported(*db, actor, seq, body) : markProcessed(*db, actor, seq, body);
                } catch (const std::exception& e) {
                    failures[k] = e.what();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(failures[0] + failures[1], "");
        // ASSERT stops here if a thread gave no outcome, because the next line reads both.
        ASSERT_TRUE(outcomes[0] && outcomes[1]);
        EXPECT_NE(*outcomes[0], *outcomes[1]);
        auto db = fresh.open();
        // The audit table starts empty, so one row means that one of the two calls wrote.
        EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM INTEGRACAO_AUDITORIA"), 1);
    }
}

TEST_P(TransitionsTest, JobRunsAreWhatTheStatusAnswersAndTheLastThousandStay) {
    FreshDatabase fresh(GetParam(), rnfTemplate());
    if (!fresh.available())
        RNF_ENGINE_UNAVAILABLE(fresh.skipReason());
    auto db = fresh.open();
    // 1,000 runs already there, the oldest first.
    db->write([](db::Database& tx) {
        // Prepared once and run with new values each time; NRSEQJOB goes from 1 to kRunsKept.
        db::Query insert = tx.prepare("INSERT INTO JOBSAP (NRSEQJOB, NRINICIO, STATUS) VALUES (?, ?, 'SUCCEEDED')");
        for (int run = 1; run <= kRunsKept; ++run)
            insert.bind(run).bind(1700000000 + run).exec();
    });
    const Actor actor{"sap-job", 1800000000};
    const json::value failed = json::parse(
        R"({"status":"FAILED","started":"2026-12-18T10:00:00","finished":"2026-12-18T10:05:00","message":"SAP fora do ar"})");
    // Filled by recordRun and reused by the calls below.
    JobRun run;
    EXPECT_EQ(recordRun(*db, actor, failed, run), Outcome::Changed);
    // Both sides are parsed, so the order of the members and the spacing do not matter.
    EXPECT_EQ(json::parse(runJson(run)),
              json::parse(R"({"job":"SAP","status":"FAILED","started":"2026-12-18T10:00:00",)"
                          R"("finished":"2026-12-18T10:05:00","message":"SAP fora do ar"})"));
    // The latest run is the one with the highest NRSEQJOB; an empty table gives an empty text.
    const auto lastStatus = [&] {
        db::Query last = db->prepare("SELECT STATUS FROM JOBSAP ORDER BY NRSEQJOB DESC LIMIT 1");
        last.exec();
        return last.next() ? last.text(0).toStdString() : std::string();
    };
    EXPECT_EQ(lastStatus(), "FAILED");
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM JOBSAP"), kRunsKept);
    // The new run takes number kRunsKept + 1 and pushes out number 1, so the count stays and the
    // lowest number left is 2.
    EXPECT_EQ(db->integerOf("SELECT MIN(NRSEQJOB) FROM JOBSAP"), 2);

    // The same run again: nothing new; the same start with another result: refused.
    EXPECT_EQ(recordRun(*db, actor, failed, run), Outcome::Already);
    EXPECT_EQ(db->integerOf("SELECT MAX(NRSEQJOB) FROM JOBSAP"), kRunsKept + 1);
    // The start identifies a run: this body has the start of the failed one but another status.
    // The next one starts an hour later and counts as a new run.
    const json::value other = json::parse(R"({"status":"SUCCEEDED","started":"2026-12-18T10:00:00"})");
    EXPECT_THROW(recordRun(*db, actor, other, run), Refused);
    EXPECT_EQ(recordRun(*db, actor, json::parse(R"({"status":"SUCCEEDED","started":"2026-12-18T11:00:00"})"), run),
              Outcome::Changed);
    EXPECT_EQ(lastStatus(), "SUCCEEDED");
    // Two rows for the two runs that answered Changed; the repeated and the refused call add none.
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM INTEGRACAO_AUDITORIA WHERE DSACAO = 'execucao-job'"), 2);

    // In order: no status, an empty status, a start without a time, an end before the start, and a
    // status of 31 characters.
    for (const char* wrong : {R"({"started":"2026-12-18T10:00:00"})", R"({"status":"","started":"2026-12-18T10:00"})",
                              R"({"status":"OK","started":"2026-12-18"})",
                              R"({"status":"OK","started":"2026-12-18T10:00","finished":"2026-12-18T09:00"})",
                              R"({"status":"1234567890123456789012345678901","started":"2026-12-18T10:00"})"}) {
        SCOPED_TRACE(wrong);
        try {
            recordRun(*db, actor, json::parse(wrong), run);
            ADD_FAILURE() << "not refused";
        } catch (const Refused& refused) {
            EXPECT_EQ(refused.status(), 400);
        }
    }
    // None of the refused bodies became the latest run; it is still the one that started at 11:00.
    EXPECT_EQ(lastStatus(), "SUCCEEDED");
}

// Runs each test once on each engine, with the engine's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, TransitionsTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
