/*
 * Takes each remote call from the method table to a handler and writes the answer as one JSON
 * object: a value, and the by-reference arguments sent back. Handlers that take a selection of
 * branches first read the operator and the period, then resolve the branches inside a database
 * transaction, and only then start the answer, so a refusal can still leave as an error instead of
 * a half-written answer. The reading handlers stream rows while their read transaction is open.
 * The one that generates runs its checks and the generation in a single write transaction and
 * answers after it.
 */
#include "server/rdm/rdmgeracaornfserver.h"

#include "server/rules/generation.h"
#include "server/rdm/columnwriter.h"
#include "server/rdm/jsonout.h"
#include "server/rdm/packetwriter.h"
#include "server/rdm/params.h"
#include "server/rdm/pending.h"
#include "server/rdm/search.h"
#include "server/rdm/validation.h"
#include "server/rules/generation.h"

#include <QDateTime>

#include <array>
#include <map>
#include <optional>
#include <utility>

namespace rnf::server {

namespace {

using rdm::JsonOut;
using rdm::Params;

using rpc::code::kRefused;
namespace packet = protocol::packet;
namespace m = protocol::method;
using protocol::indexOf;
using rdm::selectList;

// One call in progress, its params counted against the method's arguments.
struct Call {
    // The references point at objects owned by RdmGeracaoRNF::call and its caller, so a Call is
    // good only until its handler returns.
    const rpc::CallContext& context;
    const Params& params;
    rpc::JsonSink& sink;
    db::Database& db;
    // Read once when the call starts, so a generation carries one time however long its checks
    // take.
    std::int64_t now;
};

// {"value":<written by fn>,"out":[selection, version]} — "out" holds the by-reference arguments the method was
// given: none for a method without a selection, the version only where the caller sent one.
template <typename Fn>
void answer(Call& call, const std::optional<std::string>& selection, Fn&& fn,
            const std::optional<std::string>& version = std::nullopt) {
    // With selection "S", version "V" and an fn that writes null, the text is
    // {"value":null,"out":["S","V"]}. With neither of them it ends in "out":[].
    JsonOut out(call.sink);
    out.raw("{\"value\":");
    fn(out);
    out.raw(",\"out\":[");
    // The selection goes back exactly as it came: the handlers resolve it into branches but do not
    // alter its text.
    if (selection)
        out.string(*selection);
    // The comma counts on a selection before it, so pass a version only together with a selection.
    if (version) {
        out.raw(",");
        out.string(*version);
    }
    out.raw("]}");
    out.flush();
}

// The arguments shared by the methods that take a selection, an operator and a period.
struct PeriodArgs {
    std::string selection;
    std::string operatorCode;
    QDate first;
    QDate last;
};

// The positions depend on withOperator. With it they are selection 0, operator 1, first date 2 and
// last date 3; without it the dates move up to 1 and 2 and the operator is the session's. A
// handler with further arguments has to count from there, as getResumoRNF does from 4.
PeriodArgs periodArgs(const Call& call, const Params& p, bool withOperator) {
    PeriodArgs args;
    std::size_t at = 0;
    args.selection = p.text(at++, "Seleção de filiais");
    args.operatorCode = withOperator ? p.text(at++, "Operador") : call.context.operatorCode;
    args.first = p.date(at++, "Data inicial");
    args.last = p.date(at++, "Data final");
    rdm::checkOperator(call.context, args.operatorCode);
    rdm::checkPeriod(args.first, args.last);
    return args;
}

// Gives one value per branch in the order received, to fill a db::placeholders list made for the
// same number of branches.
std::vector<QVariant> branchParams(const std::vector<std::string>& branches) {
    std::vector<QVariant> params;
    for (const auto& branch : branches)
        params.emplace_back(QString::fromStdString(branch));
    return params;
}

// Dates are bound as text in the form 2026-12-31. An invalid date would turn into an empty text,
// so the period has to be checked first.
QVariant isoDate(const QDate& date) {
    return date.toString(Qt::ISODate);
}

// One read transaction: the selection's branches are checked before anything is written, then fn writes the
// answer's value for them.
template <typename Fn>
void answerForBranches(Call& call, const PeriodArgs& args, Fn&& fn) {
    call.db.read([&](db::Database& tx) {
        const auto branches = rdm::selectedBranches(tx, args.operatorCode, args.selection);
        // The answer is written inside the transaction because fn still reads rows from tx while
        // it writes them.
        answer(call, args.selection, [&](JsonOut& out) { fn(tx, branches, out); });
    });
}

// The size counts UTF-16 units, as QString does, so a character outside the basic plane takes two.
// A text of exactly that size passes whole.
QString truncated(const QString& text, int size) {
    return text.size() <= size ? text : text.left(size);
}

// ---- the methods ----

void getFilial(Call& call) {
    const Params& p = call.params;
    const std::string operatorCode = p.text(0, "Operador");
    rdm::checkOperator(call.context, operatorCode);
    call.db.read([&](db::Database& tx) {
        // There is no selection to send back: the operator's own rows in FILIOPER decide which
        // branches are listed.
        answer(call, std::nullopt, [&](JsonOut& out) {
            rdm::writePacket(out, m::kGetFilial.name, packet::kOperatorBranches, tx,
                             "SELECT " + selectList(packet::kOperatorBranches, "F", {{"IDMARCADO", "''"}}) +
                                 " FROM FILIAL F JOIN FILIOPER FO ON FO.CDFILIAL = F.CDFILIAL"
                                 " WHERE FO.CDOPERADOR = ? ORDER BY F.CDFILIAL",
                             {QString::fromStdString(operatorCode)}, db::Answer::Small);
        });
    });
}

// The optional seventh argument, by reference, is the version of the answer the caller holds (empty: none); it
// gets back the version of the data read. When that is the version sent, nothing the search reads has changed
// since: the value is null and no row is read.
void getResumoRNF(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    // Positions 4 and 5 follow the four that periodArgs has read. The range later decides both the
    // SQL text and how many values are bound, and the two must agree.
    const auto range = rdm::numberRange(p.text(4, "Número inicial do RNF"), p.text(5, "Número final do RNF"));
    const std::optional<std::string> held = p.size() > 6 ? std::optional(p.text(6, "Versão dos dados")) : std::nullopt;
    call.db.read([&](db::Database& tx) {
        const auto branches = rdm::selectedBranches(tx, args.operatorCode, args.selection);
        std::optional<std::string> version;
        // A caller that leaves out the seventh argument costs no query on RNFVERSAO and gets only
        // the selection in "out".
        if (held) {
            version = rdm::searchVersion(tx, branches, args.first, args.last, range);
            // The framed answer below also has a null value. Here no packet follows, and the
            // version that goes back equals the one sent.
            if (*version == *held)
                return answer(
                    call, args.selection, [](JsonOut& out) { out.null(); }, version);
        }
        // The values follow the placeholders written by searchLevels. Three branches with a number
        // range make 3 + 2 + 2 = 7 values, and the same list serves all five queries.
        std::vector<QVariant> params = branchParams(branches);
        params.insert(params.end(), {isoDate(args.first), isoDate(args.last)});
        if (range)
            params.insert(params.end(),
                          {QVariant::fromValue<qlonglong>(range->first), QVariant::fromValue<qlonglong>(range->last)});
        answer(
            call, args.selection,
            [&](JsonOut& out) {
                // One query at a time, each streamed to the end before the next starts.
                if (call.sink.takesFrames()) {
                    // In columns: the value reads null in the text, the packets go as frames beside it.
                    out.null();
                    // The packets go to the sink directly, past JsonOut, so the text written so
                    // far has to reach the sink before them. The rest of the object follows once
                    // they are through.
                    out.flush();
                    const auto levels = rdm::searchLevels(branches.size(), range.has_value());
                    for (std::size_t level = 0; level < levels.size(); ++level)
                        rdm::writeColumnsPacket(call.sink, levels[level].packet, levels[level].fields, tx,
                                                levels[level].sql, params);
                    return;
                }
                out.raw("[");
                bool first = true;
                for (const rdm::SearchLevel& level : rdm::searchLevels(branches.size(), range.has_value())) {
                    // std::exchange returns the old value, true only for the first level, so the
                    // commas fall between the packets and none leads the list.
                    if (!std::exchange(first, false))
                        out.raw(",");
                    rdm::writePacket(out, level.packet, level.fields, tx, level.sql, params, level.answer);
                }
                out.raw("]");
            },
            version);
    });
}

// Gives one row per problem, not per item, for the sales that have no RNF header yet. A sale of
// three items with an invalid CPF and one item without NCM gives two rows.
void getValidaGeracao(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        rdm::writeFields(out, packet::kValidation);
        std::int64_t rows = 0;
        const auto row = [&](const rdm::SaleItem& item, const QString& problem) {
            // The counter also places the commas: the first row opens with "[", the later ones
            // with ",[".
            out.raw(rows++ == 0 ? "[" : ",[");
            out.string(truncated(rdm::describe(item, problem), packet::kValidation[0].size));
            out.raw("]");
        };
        rdm::scanSaleItems(tx, branches, args.first, args.last, true, [&](const rdm::SaleItem& item) {
            // The scan repeats the sale's data on each of its items, so the problems of the sale
            // are taken from its first row only; otherwise a sale of three items would list them
            // three times.
            if (item.firstOfSale)
                for (const QString& problem : rdm::saleProblems(item))
                    row(item, problem);
            for (const QString& problem : rdm::itemProblems(item))
                row(item, problem);
        });
        // Closes the list of rows and the object that writeFields left open, which also holds when
        // the scan found no problem.
        out.raw("]}");
        out.countRows(rows);
    });
}

// Has no operator argument, so the selection is resolved for the session's operator. The query and
// its parameters are those of firstDuplicatedDay: a group listed here is one that makes
// setGeraRNFSAP refuse.
void getVdVendaDup(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, false);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        rdm::writePacket(out, m::kGetVdVendaDup.name, packet::kDuplicatedSales, tx,
                         rdm::duplicatedSalesSql(branches.size()),
                         rdm::duplicatedSalesParams(branches, args.first, args.last));
    });
}

// "Geração recusada: a filial 0003 tem inconsistências em 12/12/2026." — what a caller must correct first.
std::string refusalText(const rdm::BlockedDay& blocked, const char* what) {
    // The three values go in with one arg call, which replaces all the places in a single pass, so
    // a "%" inside a value is not taken for a place of its own.
    return QString("Geração recusada: a filial %1 tem %2 em %3.")
        .arg(blocked.branch, QString::fromUtf8(what), blocked.day.toString("dd/MM/yyyy"))
        .toStdString();
}

// Generates all or nothing: one blocked day of one branch refuses the whole request, because
// either check throws before generateRnf is reached. Branches, checks and generation share one
// write transaction, and the lock has to be taken before the first check.
void setGeraRNFSAP(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    call.db.write([&](db::Database& tx) {
        const auto branches = rdm::selectedBranches(tx, args.operatorCode, args.selection);
        // Under the generation lock: what is checked here is what gets generated.
        tx.lockForTransaction(rules::kGenerationLockKey);
        // Inconsistencies are looked for first. A period that has both kinds of trouble is refused
        // for these, and its duplicates are named only after they are corrected.
        if (const auto blocked = rdm::firstInconsistentDay(tx, branches, args.first, args.last))
            throw rpc::RpcError(kRefused, refusalText(*blocked, "inconsistências"));
        if (const auto blocked = rdm::firstDuplicatedDay(tx, branches, args.first, args.last))
            throw rpc::RpcError(kRefused, refusalText(*blocked, "vendas duplicadas"));
        rules::GenerationRequest request{args.operatorCode, branches, args.selection, args.first, args.last, call.now};
        rules::generateRnf(tx, request);
    });
    // Comes after the write transaction, so an exception thrown in it leaves with no byte of the
    // answer written.
    answer(call, args.selection, [](JsonOut& out) { out.null(); });
}

// Lists the headers of the operator's latest generation for exactly this period. The dates are
// compared for equality, so a generation of days 1 to 31 is not found by asking for days 1 to 15.
// Without a match MAX gives NULL, the comparison holds for no header and the packet has no rows.
void getRNFGerada(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        // The operator and the dates go before the branches because the subquery's placeholders
        // stand ahead of the IN list in the SQL, the reverse of the order used by the search.
        std::vector<QVariant> params = {QString::fromStdString(args.operatorCode), isoDate(args.first),
                                        isoDate(args.last)};
        for (QVariant& branch : branchParams(branches))
            params.push_back(std::move(branch));
        rdm::writePacket(out, m::kGetRNFGerada.name, packet::kGenerated, tx,
                         "SELECT " + selectList(packet::kGenerated, "H", {{"NMFILIAL", "F.NMFILIAL"}}) +
                             " FROM RNFCABECALHO H JOIN FILIAL F ON F.CDFILIAL = H.CDFILIAL"
                             " WHERE H.NRSEQGERACAO = (SELECT MAX(G.NRSEQGERACAO) FROM RNFGERACAO G"
                             "   WHERE G.CDOPERADOR = ? AND G.DTINICIAL = ? AND G.DTFINAL = ?)"
                             "   AND H.CDFILIAL IN (" +
                             db::placeholders(branches.size()) +
                             ")"
                             " ORDER BY H.CDFILIAL, H.NUM_RNF",
                         params);
    });
}

// One line of the report: a sale item, the problems of its sale and of it, and its place in the report.
struct ReportLine {
    // References, not copies: a line lives only while writeReportRow writes it.
    const rdm::SaleItem& item;
    const QString& validation;
    std::int64_t order;
};

// An invalid date is how the scan hands over a missing one, such as the RNF date of a sale without
// a header; it goes out as null.
void dateValue(JsonOut& out, const QDate& date) {
    date.isValid() ? out.string(rdm::dateTimeText(date)) : out.null();
}

// A text of the item; null for the line of a sale without items, where it is empty.
void itemText(JsonOut& out, const ReportLine& line, const QString& text) {
    // An item's empty text still goes out as "", so a product without NCM can be told from a sale
    // that has no items.
    line.item.hasItem || !text.isEmpty() ? out.string(text) : out.null();
}

// Looked up by name in the report's layout, so the cut of the text follows the size declared
// there.
constexpr int kValidationSize = packet::kReport[indexOf(packet::kReport, "DSVALIDACAO")].size;

// The value of each field of a report line, in the order of the report's layout.
constexpr rdm::RowColumn<ReportLine> kReportColumns[] = {
    {"CDFILIAL", [](JsonOut& out, const ReportLine& line) { out.string(line.item.branch); }},
    {"NMFILIAL", [](JsonOut& out, const ReportLine& line) { out.string(line.item.branchName); }},
    {"NOTA", [](JsonOut& out, const ReportLine& line) { out.string(line.item.coupon); }},
    {"CDSERIE", [](JsonOut& out, const ReportLine& line) { out.string(line.item.series); }},
    {"DTNOTA", [](JsonOut& out, const ReportLine& line) { dateValue(out, line.item.date); }},
    {"CPFCNPJ", [](JsonOut& out, const ReportLine& line) { out.string(line.item.document); }},
    {"DSVALIDACAO",
     [](JsonOut& out, const ReportLine& line) { out.string(truncated(line.validation, kValidationSize)); }},
    {"CDITEM", [](JsonOut& out, const ReportLine& line) { itemText(out, line, line.item.product); }},
    {"NMITEM", [](JsonOut& out, const ReportLine& line) { itemText(out, line, line.item.productName); }},
    {"DSNCM", [](JsonOut& out, const ReportLine& line) { itemText(out, line, line.item.ncm); }},
    {"DSTIPODOC", [](JsonOut& out, const ReportLine&) { out.string(std::string_view("CF")); }},
    {"VRPRODUTOS", [](JsonOut& out, const ReportLine& line) { out.number(line.item.quantity * line.item.unitValue); }},
    {"VROPERACAO", [](JsonOut& out, const ReportLine& line) { out.number(line.item.value); }},
    {"VLRICMS", [](JsonOut& out, const ReportLine& line) { out.number(line.item.icms); }},
    {"VLRPIS", [](JsonOut& out, const ReportLine& line) { out.number(line.item.pis); }},
    {"VLRCOFINS", [](JsonOut& out, const ReportLine& line) { out.number(line.item.cofins); }},
    {"VLROUTROS", [](JsonOut& out, const ReportLine& line) { out.number(line.item.others); }},
    {"TIPOOPERAC", [](JsonOut& out, const ReportLine&) { out.string(std::string_view("SAIDA")); }},
    {"CDCFOP", [](JsonOut& out, const ReportLine& line) { itemText(out, line, line.item.cfop); }},
    {"DTRNF", [](JsonOut& out, const ReportLine& line) { dateValue(out, line.item.rnfDate); }},
    {"NMRAZSOCCLIE", [](JsonOut& out, const ReportLine& line) { out.string(line.item.customerName); }},
    {"NRORDEM", [](JsonOut& out, const ReportLine& line) { out.integer(line.order); }},
    {"CDCLIENTE", [](JsonOut& out, const ReportLine& line) { out.string(line.item.customerCode); }},
};

// The values are written by position, so a field added to or moved in the layout without the same
// change above stops the build instead of shifting the columns.
static_assert(rdm::inLayoutOrder(kReportColumns, packet::kReport),
              "a value for every field of the report, in its order");

void writeReportRow(JsonOut& out, const rdm::SaleItem& item, std::int64_t order) {
    std::vector<QString> problems = rdm::saleProblems(item);  // each line of the report stands on its own
    for (QString& problem : rdm::itemProblems(item))
        problems.push_back(std::move(problem));
    QString validation;
    // Two problems "a" and "b" become "a; b", and a line without problems gets an empty text. The
    // cut to the field's size happens later, in the DSVALIDACAO column.
    for (const QString& problem : problems)
        validation += (validation.isEmpty() ? "" : "; ") + problem;
    // The order starts at 1, so besides filling NRORDEM it tells writeRow which row is the first.
    rdm::writeRow(out, kReportColumns, ReportLine{item, validation, order}, order == 1);
}

void getRelVdRNF(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        rdm::writeFields(out, packet::kReport);
        std::int64_t order = 0;
        // Passing false brings in the sales that already have an RNF too, which is where DTRNF
        // gets its dates. A sale without items still takes one line and one number.
        rdm::scanSaleItems(tx, branches, args.first, args.last, false,
                           [&](const rdm::SaleItem& item) { writeReportRow(out, item, ++order); });
        out.raw("]}");
        out.countRows(order);
    });
}

void getPendenciaRNF(Call& call) {
    const PeriodArgs args = periodArgs(call, call.params, true);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        // writePendingDays writes the whole packet, and what it returns goes to the row count,
        // which the scanning handlers keep for themselves.
        out.countRows(rdm::writePendingDays(out, tx, branches, args.first, args.last));
    });
}

// Reads no argument, so the answer is the same for every operator. Only the job with the highest
// NRSEQJOB is returned, and no row while JOBSAP is empty.
void getStatusJob(Call& call) {
    call.db.read([&](db::Database& tx) {
        answer(call, std::nullopt, [&](JsonOut& out) {
            rdm::writePacket(
                out, m::kGetStatusJob.name, packet::kJobStatus, tx,
                "SELECT " + selectList(packet::kJobStatus, "J") + " FROM JOBSAP J ORDER BY J.NRSEQJOB DESC LIMIT 1", {},
                db::Answer::Small);
        });
    });
}

using Handler = void (*)(Call&);

// Pairs a method's declaration with its handler: call() counts the parameters by the declaration
// before the handler runs.
struct Entry {
    protocol::Method method;
    Handler handler;
};

// Built on the first use and only read afterwards; the language makes that first initialization
// run once even when several threads arrive together. A new method needs an entry here to be found
// by hasMethod and call.
const std::map<std::string_view, Entry>& methods() {
    static const std::map<std::string_view, Entry> table = [] {
        const Entry entries[] = {
            {m::kGetFilial, getFilial},
            {m::kGetResumoRNF, getResumoRNF},
            {m::kGetValidaGeracao, getValidaGeracao},
            {m::kGetVdVendaDup, getVdVendaDup},
            {m::kSetGeraRNFSAP, setGeraRNFSAP},
            {m::kGetRNFGerada, getRNFGerada},
            {m::kGetRelVdRNF, getRelVdRNF},
            {m::kGetStatusJob, getStatusJob},
            {m::kGetPendenciaRNF, getPendenciaRNF},
        };
        std::map<std::string_view, Entry> byName;
        // emplace keeps the first entry of a name, so a second one with the same name would be
        // dropped without a word.
        for (const Entry& entry : entries)
            byName.emplace(entry.method.name, entry);
        return byName;
    }();
    return table;
}

}  // namespace

// An empty clock is replaced by the system's time, so clock_ can be called without a test. The
// pool is held by reference and has to outlive the module.
RdmGeracaoRNF::RdmGeracaoRNF(db::DatabasePool& databases, std::function<std::int64_t()> clock)
    : databases_(databases), clock_(clock ? std::move(clock) : [] { return QDateTime::currentSecsSinceEpoch(); }) {}

bool RdmGeracaoRNF::hasMethod(std::string_view method) const {
    return methods().count(method) > 0;
}

void RdmGeracaoRNF::call(const rpc::CallContext& context, std::string_view method, const boost::json::array& params,
                         rpc::JsonSink& out) {
    // An unknown name is refused before the parameters are looked at. The message repeats at most
    // 40 bytes of it, since its length is up to the caller.
    const auto found = methods().find(method);
    if (found == methods().end())
        throw rpc::RpcError(rpc::code::kMethodNotFound,
                            "Método desconhecido: " + std::string(method).substr(0, 40) + ".");
    const protocol::Method& declared = found->second.method;
    const Params checked(method, params, declared.arguments, declared.optional);
    Call call{context, checked, out, databases_.local(), clock_()};
    found->second.handler(call);
}

}  // namespace rnf::server
