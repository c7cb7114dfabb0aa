/*
 * Applies the integration's three write-backs to RNFCABECALHO, RNFNOTA and JOBSAP. Each public
 * function first reads the body through the helpers of the anonymous namespace, so a malformed
 * request throws Refused before a transaction is opened. Inside db.write it locks, compares the
 * request with what is stored, and either answers Already, throws Refused or goes on to write. The
 * refusals stand before the first writing statement, and the audit row is written last, in the
 * same transaction as the change it records.
 */
#include "server/integration/transitions.h"

#include <boost/json/serialize.hpp>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <map>
#include <set>

namespace rnf::server::integration {

namespace json = boost::json;

namespace {

constexpr std::int64_t kJobLockKey = 0x524e464a;  // serialises the numbering of JOBSAP
// These limits are compared with std::string-like sizes, so they count bytes of UTF-8: an accented
// letter takes two.
constexpr std::size_t kMaxDocument = 20;
constexpr std::size_t kMaxStatus = 30;
constexpr std::size_t kMaxJob = 30;
constexpr std::size_t kMaxMessage = 2000;

// The reference points into `body`, which has to outlive its use.
const json::object& objectOf(const json::value& body) {
    if (!body.is_object())
        throw Refused(400, "O corpo deve ser um objeto JSON.");
    return body.get_object();
}

// A member that is JSON null counts as absent, which is how "finished":null and "message":null are
// accepted. The pointer stays valid only as long as the object.
const json::value* member(const json::object& object, std::string_view name) {
    const json::value* value = object.if_contains(name);
    return value && !value->is_null() ? value : nullptr;
}

// An optional member that is absent gives an empty text, which cannot be mistaken for a sent one,
// because a sent empty text is refused. The callers here pass `required` as true and test optional
// members with member() first.
std::string text(const json::object& object, std::string_view name, std::size_t maxSize, bool required) {
    const json::value* value = member(object, name);
    if (!value) {
        if (required)
            throw Refused(400, "Falta \"" + std::string(name) + "\".");
        return {};
    }
    // A value of another type is refused, not converted: 42 is no substitute for "42".
    if (!value->is_string() || value->get_string().empty() || value->get_string().size() > maxSize)
        throw Refused(400, "\"" + std::string(name) + "\" deve ser um texto de 1 a " + std::to_string(maxSize) +
                               " caracteres.");
    return std::string(value->get_string());
}

// "YYYY-MM-DD", or with "THH:MM" or "THH:MM:SS": a local date and time of the sender.
QDateTime moment(const json::object& object, std::string_view name, bool needsTime) {
    // 19 is the length of the longest form, "YYYY-MM-DDTHH:MM:SS".
    const std::string value = text(object, name, 19, true);
    // The pattern fixes the positions that left(10) and mid(11) rely on, while the date and time
    // parsers refuse what has the right shape but does not exist, such as 2024-02-30 or 25:00.
    // Both checks are needed.
    static const QRegularExpression shape(R"(^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2})?)?$)");
    const QString given = QString::fromStdString(value);
    const QDate date = QDate::fromString(given.left(10), Qt::ISODate);
    // The length picks the format: 16 characters carry "HH:mm", 10 carry no time and give
    // midnight. Nothing parsed here is used until the check below has passed.
    const QTime time = given.size() > 10 ? QTime::fromString(given.mid(11), given.size() == 16 ? "HH:mm" : "HH:mm:ss")
                                         : QTime(0, 0);
    if (!shape.match(given).hasMatch() || !date.isValid() || !time.isValid() || (needsTime && given.size() == 10)) {
        throw Refused(400, "\"" + std::string(name) + "\" deve ser uma data" + (needsTime ? " e hora" : "") +
                               " AAAA-MM-DD" + (needsTime ? "THH:MM:SS" : "[THH:MM:SS]") + "; recebeu \"" + value +
                               "\".");
    }
    // Without a zone given, QDateTime takes the date and time as local to the server; recordRun's
    // epoch seconds depend on that.
    return QDateTime(date, time);
}

QString dateText(const QDate& date) {
    return date.toString("dd/MM/yyyy");
}

// Converts only, for QString::arg; it adds no quotes and escapes nothing.
QString quoted(const std::string& seq) {
    return QString::fromStdString(seq);
}

// The header's state, locked until the end of the transaction; 404 when there is none.
struct HeaderState {
    // The code here moves it from 'P' to 'I' to 'R'.
    QString status;
    QDate imported;
    QDate processed;
    // Kept as the text markProcessed writes, "HHmmss", so a repeat is recognised by comparing
    // texts.
    QString processedAt;
};

// On PostgreSQL the row lock makes a second request for the same RNF wait and then read the state
// the first one left, so the status test and the UPDATE that follows act on the same state. Other
// dialects get the plain SELECT.
HeaderState lockHeader(db::Database& tx, const std::string& seq) {
    db::Query row = tx.prepare(std::string("SELECT IDSTATUS, DTA_IMPORTACAO, DTA_PROCESS, HRA_PROCESS FROM RNFCABECALHO"
                                           " WHERE NUM_SEQ_HEADER = ?") +
                               (tx.dialect() == db::Dialect::PostgreSql ? " FOR UPDATE" : ""));
    row.bind(seq).exec();
    if (!row.next())
        throw Refused(404, QString("RNF %1 não encontrada.").arg(quoted(seq)).toStdString());
    return {row.text(0), row.date(1), row.date(2), row.text(3)};
}

// Must be called with the caller's transaction, so that the record and the change stand or fall
// together. Without a `seq` a null typed as text is bound. The detail is the parsed body
// serialised again, so spacing may differ from what was sent.
void audit(db::Database& tx, const Actor& actor, const char* action, const std::optional<std::string>& seq,
           const json::value& body) {
    tx.prepare(
          "INSERT INTO INTEGRACAO_AUDITORIA (NMCHAVE, NRQUANDO, DSACAO, NUM_SEQ_HEADER, DSDETALHE)"
          " VALUES (?, ?, ?, ?, ?)")
        .bind(actor.key)
        .bind(actor.now)
        .bind(action)
        .bind(seq ? QVariant(QString::fromStdString(*seq)) : QVariant(QMetaType(QMetaType::QString)))
        .bind(json::serialize(body))
        .exec();
}

// Holds both what a request asks for and what RNFNOTA stores, so that a repeat can be compared
// pair by pair.
struct NoteDocuments {
    QString accounting;
    QString fiscal;
};

// An absent or null "notes" gives an empty map, and processing then changes the header alone. A
// note that is listed must bring both documents.
std::map<std::int64_t, NoteDocuments> noteDocuments(const json::object& body) {
    std::map<std::int64_t, NoteDocuments> notes;
    const json::value* list = member(body, "notes");
    if (!list)
        return notes;
    if (!list->is_array())
        throw Refused(400, "\"notes\" deve ser uma lista.");
    for (const json::value& entry : list->get_array()) {
        if (!entry.is_object())
            throw Refused(400, "Cada nota de \"notes\" deve ser um objeto.");
        const json::object& note = entry.get_object();
        const json::value* key = member(note, "NUM_SEQ_CORPO");
        // A number written as 7.0 is parsed as a double and refused, as are 0 and negative
        // numbers.
        if (!key || !(key->is_int64() || key->is_uint64()) || key->to_number<std::int64_t>() < 1)
            throw Refused(400, "\"NUM_SEQ_CORPO\" de cada nota deve ser um número inteiro positivo.");
        const std::int64_t number = key->to_number<std::int64_t>();
        const NoteDocuments documents{QString::fromStdString(text(note, "NUM_DOC_CONT", kMaxDocument, true)),
                                      QString::fromStdString(text(note, "NUM_DOC_FISC", kMaxDocument, true))};
        // emplace leaves the first entry in place and reports the repeat; refusing it avoids
        // having to choose between two sets of documents for one note.
        if (!notes.emplace(number, documents).second)
            throw Refused(400, "A nota " + std::to_string(number) + " aparece mais de uma vez em \"notes\".");
    }
    return notes;
}

}  // namespace

Outcome markImported(db::Database& db, const Actor& actor, const std::string& seq, const json::value& body) {
    // A time of day is accepted and checked but dropped: only the date is stored and compared.
    const QDate at = moment(objectOf(body), "at", false).date();
    Outcome outcome = Outcome::Changed;
    db.write([&](db::Database& tx) {
        const HeaderState state = lockHeader(tx, seq);
        // Every status but 'P' is taken as already imported. The date alone then decides between a
        // repeat and a conflict, so the same import sent again is still Already once the RNF has
        // reached 'R'.
        if (state.status != QLatin1String("P")) {
            if (state.imported == at) {
                outcome = Outcome::Already;
                return;
            }
            throw Refused(409, QString("A RNF %1 já foi importada em %2 (status %3); nada foi alterado.")
                                   .arg(quoted(seq), dateText(state.imported), state.status)
                                   .toStdString());
        }
        // Set inside the lambda, so that a value left by an earlier run of it could not survive if
        // it were run again.
        outcome = Outcome::Changed;
        tx.prepare("UPDATE RNFCABECALHO SET IDSTATUS = 'I', DTA_IMPORTACAO = ? WHERE NUM_SEQ_HEADER = ?")
            .bind(at)
            .bind(seq)
            .exec();
        audit(tx, actor, "importada", seq, body);
    });
    return outcome;
}

Outcome markProcessed(db::Database& db, const Actor& actor, const std::string& seq, const json::value& body) {
    const json::object& request = objectOf(body);
    const QDateTime at = moment(request, "at", true);
    // "14:05:09" becomes "140509"; a time sent without seconds, "14:05", becomes "140500".
    const QString time = at.time().toString("HHmmss");
    const auto notes = noteDocuments(request);
    Outcome outcome = Outcome::Changed;
    db.write([&](db::Database& tx) {
        const HeaderState state = lockHeader(tx, seq);
        std::map<std::int64_t, NoteDocuments> stored;
        db::Query rows =
            tx.prepare("SELECT NUM_SEQ_CORPO, NUM_DOC_CONT, NUM_DOC_FISC FROM RNFNOTA WHERE NUM_SEQ_HEADER = ?");
        rows.bind(seq).exec();
        while (rows.next())
            stored[rows.integer(0)] = {rows.text(1), rows.text(2)};
        // This comes before the status tests, so a note of another RNF gives 422 whatever the
        // status. It also ensures that the stored[number] lookups below find an entry instead of
        // creating one.
        for (const auto& [number, documents] : notes) {
            if (!stored.count(number))
                throw Refused(422, QString("A nota %1 não pertence à RNF %2; nada foi alterado.")
                                       .arg(number)
                                       .arg(quoted(seq))
                                       .toStdString());
        }
        // Only the notes named in the request are compared. A repeat that names fewer notes than
        // the first request, or none, is therefore still the same if its date, time and named
        // documents agree.
        if (state.status == QLatin1String("R")) {
            bool same = state.processed == at.date() && state.processedAt == time;
            for (const auto& [number, documents] : notes) {
                const NoteDocuments& held = stored[number];
                same = same && held.accounting == documents.accounting && held.fiscal == documents.fiscal;
            }
            if (same) {
                outcome = Outcome::Already;
                return;
            }
            throw Refused(409, QString("A RNF %1 já foi processada em %2 com outros dados; nada foi alterado.")
                                   .arg(quoted(seq), dateText(state.processed))
                                   .toStdString());
        }
        // 'R' has been dealt with above, so what remains besides 'I' is an RNF not yet imported:
        // the step from 'P' straight to 'R' is refused.
        if (state.status != QLatin1String("I")) {
            throw Refused(409, QString("A RNF %1 ainda não foi importada (status %2): só uma RNF importada pode ser"
                                       " processada.")
                                   .arg(quoted(seq), state.status)
                                   .toStdString());
        }
        outcome = Outcome::Changed;
        tx.prepare(
              "UPDATE RNFCABECALHO SET IDSTATUS = 'R', DTA_PROCESS = ?, HRA_PROCESS = ? WHERE NUM_SEQ_HEADER = ?")
            .bind(at.date())
            .bind(time)
            .bind(seq)
            .exec();
        // One prepared statement is bound anew for each note. Notes of the RNF that the request
        // does not name keep the documents they have.
        db::Query document = tx.prepare(
            "UPDATE RNFNOTA SET NUM_DOC_CONT = ?, NUM_DOC_FISC = ? WHERE NUM_SEQ_HEADER = ? AND NUM_SEQ_CORPO = ?");
        for (const auto& [number, documents] : notes)
            document.bind(documents.accounting).bind(documents.fiscal).bind(seq).bind(number).exec();
        audit(tx, actor, "processada", seq, body);
    });
    return outcome;
}

Outcome recordRun(db::Database& db, const Actor& actor, const json::value& body, JobRun& run) {
    const json::object& request = objectOf(body);
    // Clears what the caller left in `run` and restores the default job. The fields are filled as
    // they are checked, so after a Refused `run` may hold only part of the request.
    run = {};
    if (member(request, "job"))
        run.job = text(request, "job", kMaxJob, true);
    run.status = text(request, "status", kMaxStatus, true);
    run.started = moment(request, "started", true).toSecsSinceEpoch();
    if (member(request, "finished"))
        run.finished = moment(request, "finished", true).toSecsSinceEpoch();
    if (member(request, "message"))
        run.message = text(request, "message", kMaxMessage, true);
    // Equal times pass: a run may start and finish within the same second.
    if (run.finished && *run.finished < run.started)
        throw Refused(400, "\"finished\" não pode ser antes de \"started\".");
    Outcome outcome = Outcome::Changed;
    db.write([&](db::Database& tx) {
        // The search for the run, the next number and the pruning all read before they write.
        // Without this lock two writers could take the same number or both record the same run.
        tx.lockForTransaction(kJobLockKey);
        db::Query known = tx.prepare("SELECT STATUS, NRFIM, DSMENSAGEM FROM JOBSAP WHERE NMJOB = ? AND NRINICIO = ?");
        known.bind(run.job).bind(run.started).exec();
        if (known.next()) {
            // A stored null matches only an absent value. A run first recorded without "finished"
            // and sent again with it is therefore a different result and gives 409, not an update.
            const bool same = known.text(0).toStdString() == run.status &&
                              (known.isNull(1) ? !run.finished : run.finished == known.integer(1)) &&
                              (known.isNull(2) ? !run.message : run.message == known.text(2).toStdString());
            if (!same)
                throw Refused(409, "A execução do job " + run.job +
                                       " com este início já foi registrada com outro resultado; nada foi alterado.");
            outcome = Outcome::Already;
            return;
        }
        outcome = Outcome::Changed;
        // Numbers run across all jobs, and an empty table starts at 1. The row just added has the
        // highest number and is among those the pruning keeps, so the maximum never falls and no
        // number is given twice.
        tx.prepare(
              "INSERT INTO JOBSAP (NRSEQJOB, NRINICIO, STATUS, NMJOB, NRFIM, DSMENSAGEM, NMCHAVE)"
              " VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(tx.integerOf("SELECT COALESCE(MAX(NRSEQJOB), 0) + 1 FROM JOBSAP"))
            .bind(run.started)
            .bind(run.status)
            .bind(run.job)
            .bind(run.finished ? QVariant::fromValue<qlonglong>(*run.finished) : QVariant(QMetaType(QMetaType::LongLong)))
            .bind(run.message ? QVariant(QString::fromStdString(*run.message)) : QVariant(QMetaType(QMetaType::QString)))
            .bind(actor.key)
            .exec();
        // The inner query takes the job's newest kRunsKept numbers, and whatever lies below the
        // lowest of them goes: with 1001 runs, one row. With fewer, that lowest number is the
        // job's first and nothing is deleted. Age is the order of recording, not the start time.
        tx.prepare(
              "DELETE FROM JOBSAP WHERE NMJOB = ? AND NRSEQJOB < (SELECT MIN(NRSEQJOB) FROM (SELECT NRSEQJOB FROM"
              " JOBSAP WHERE NMJOB = ? ORDER BY NRSEQJOB DESC LIMIT ?) KEPT)")
            .bind(run.job)
            .bind(run.job)
            .bind(kRunsKept)
            .exec();
        audit(tx, actor, "execucao-job", std::nullopt, body);
    });
    return outcome;
}

// "finished" and "message" are always present, as null when the run has none.
std::string runJson(const JobRun& run) {
    // The reverse of moment(): seconds go back to the server's local time, so a run reads as it
    // was sent, with seconds added if they were left out.
    const auto local = [](std::int64_t seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-ddTHH:mm:ss").toStdString();
    };
    json::object answer{{"job", run.job}, {"status", run.status}, {"started", local(run.started)}};
    answer["finished"] = run.finished ? json::value(local(*run.finished)) : json::value(nullptr);
    answer["message"] = run.message ? json::value(*run.message) : json::value(nullptr);
    return json::serialize(answer);
}

}  // namespace rnf::server::integration
