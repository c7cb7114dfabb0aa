/*
 * Serves the RNF remote methods: a call is looked up by name in a table, its params are counted,
 * and the handler found there runs on a Call that bundles params, sink, database and time.
 * Handlers that take a period read it through periodArgs, which throws before a transaction is
 * opened. Most then go through answerForBranches, which resolves the branches in a read
 * transaction and lets answer wrap the value in its envelope while the rows are being written. The
 * search and the generation open their own transactions, the first to compare versions before it
 * writes, the second because it changes data.
 */
#include "server/rdm/rdmgeracaornf.h"

#include "protocol/columns.h"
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

// Built at compile time, without an instant field, so a datetime in these packets is read from a
// DATE column. A Boolean field in one of them would reach the throw in kindOf and stop the build.
constexpr auto kOperatorBranchFields = rdm::fieldsOf(packet::kOperatorBranches);
constexpr auto kValidationFields = rdm::fieldsOf(packet::kValidation);
constexpr auto kDuplicateFields = rdm::fieldsOf(packet::kDuplicatedSales);
constexpr auto kGeneratedFields = rdm::fieldsOf(packet::kGenerated);
constexpr auto kReportFields = rdm::fieldsOf(packet::kReport);
constexpr auto kJobFields = rdm::fieldsOf(packet::kJobStatus);

// One call in progress, its params counted against the method's arguments.
struct Call {
    // The references point at objects that live as long as RdmGeracaoRNF::call runs, so a Call
    // must not be kept after its handler returns.
    const rpc::CallContext& context;
    const Params& params;
    rpc::JsonSink& sink;
    db::Database& db;
    // Epoch seconds, read once per call, so whatever a handler stamps carries the same moment.
    std::int64_t now;
};

// {"value":<written by fn>,"out":[selection, version]} — "out" holds the by-reference arguments the method was
// given: none for a method without a selection, the version only where the caller sent one.
template <typename Fn>
void answer(Call& call, const std::optional<std::string>& selection, Fn&& fn,
            const std::optional<std::string>& version = std::nullopt) {
    // The envelope is opened before fn runs, so an error thrown inside fn comes after part of the
    // answer is written. Checks that can refuse a call therefore belong before answer.
    JsonOut out(call.sink);
    out.raw("{\"value\":");
    fn(out);
    out.raw(",\"out\":[");
    if (selection)
        out.string(*selection);
    // The comma assumes a selection was written before it; getResumoRNF, the one caller that
    // passes a version, passes both. Selection "T" with version "v" gives "out":["T","v"].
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

PeriodArgs periodArgs(const Call& call, const Params& p, bool withOperator) {
    PeriodArgs args;
    // Counts positions as arguments are read, so the dates are params 2 and 3 with an operator and
    // 1 and 2 without one. The reads must stay in the order of the wire.
    std::size_t at = 0;
    args.selection = p.text(at++, "Seleção de filiais");
    // Without an operator argument the session's own stands in, and checkOperator below then
    // passes by construction.
    args.operatorCode = withOperator ? p.text(at++, "Operador") : call.context.operatorCode;
    args.first = p.date(at++, "Data inicial");
    args.last = p.date(at++, "Data final");
    rdm::checkOperator(call.context, args.operatorCode);
    rdm::checkPeriod(args.first, args.last);
    return args;
}

// One value per branch in list order, to match the marks of db::placeholders for the same list.
std::vector<QVariant> branchParams(const std::vector<std::string>& branches) {
    std::vector<QVariant> params;
    for (const auto& branch : branches)
        params.emplace_back(QString::fromStdString(branch));
    return params;
}

QVariant isoDate(const QDate& date) {
    return date.toString(Qt::ISODate);
}

// One read transaction: the selection's branches are checked before anything is written, then fn writes the
// answer's value for them.
template <typename Fn>
void answerForBranches(Call& call, const PeriodArgs& args, Fn&& fn) {
    call.db.read([&](db::Database& tx) {
        // Resolved before answer opens the envelope, so a refused branch ends the call as a plain
        // error with nothing written.
        const auto branches = rdm::selectedBranches(tx, args.operatorCode, args.selection);
        answer(call, args.selection, [&](JsonOut& out) { fn(tx, branches, out); });
    });
}

// Counts UTF-16 units, as QString does, not bytes of the UTF-8 that goes out.
QString truncated(const QString& text, int size) {
    return text.size() <= size ? text : text.left(size);
}

// ---- the methods ----

void getFilial(Call& call) {
    const Params& p = call.params;
    const std::string operatorCode = p.text(0, "Operador");
    rdm::checkOperator(call.context, operatorCode);
    call.db.read([&](db::Database& tx) {
        answer(call, std::nullopt, [&](JsonOut& out) {
            // Columns are matched to fields by position, so the leading literal is needed to fill
            // the first declared field; dropping it would shift the code and the name.
            rdm::writePacket(
                out, kOperatorBranchFields, tx,
                "SELECT '', F.CDFILIAL, F.NMFILIAL FROM FILIAL F JOIN FILIOPER FO ON FO.CDFILIAL = F.CDFILIAL"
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
    // Read outside the transaction, so a bad number is refused before the database is touched.
    const auto range = rdm::numberRange(p.text(4, "Número inicial do RNF"), p.text(5, "Número final do RNF"));
    // The size test guards the index, since the seventh param may be missing. An empty text still
    // counts as given: the version is then worked out and sent back, while a missing one leaves
    // "out" with the selection alone.
    const std::optional<std::string> held = p.size() > 6 ? std::optional(p.text(6, "Versão dos dados")) : std::nullopt;
    call.db.read([&](db::Database& tx) {
        const auto branches = rdm::selectedBranches(tx, args.operatorCode, args.selection);
        std::optional<std::string> version;
        if (held) {
            version = rdm::searchVersion(tx, branches, args.first, args.last, range);
            if (*version == *held)
                return answer(
                    call, args.selection, [](JsonOut& out) { out.null(); }, version);
        }
        // One list serves the queries of all levels: branches, first and last date, then the two
        // numbers if there is a range. Two branches with a range make six values, and the SQL of
        // searchLevels has to place its marks in this order.
        std::vector<QVariant> params = branchParams(branches);
        params.insert(params.end(), {isoDate(args.first), isoDate(args.last)});
        // The explicit qlonglong is needed where std::int64_t is long, a type QVariant has no
        // constructor for.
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
                    // The frames go to the sink directly, past out, so the text held in out has to
                    // be handed over first to keep its place.
                    out.flush();
                    const auto levels = rdm::searchLevels(branches.size(), range.has_value());
                    // Packet and level are paired by index, so kSearchPackets and searchLevels
                    // must keep the same order and length.
                    for (std::size_t level = 0; level < levels.size(); ++level)
                        rdm::writeColumnsPacket(call.sink, protocol::columns::kSearchPackets[level],
                                                levels[level].fields, tx, levels[level].sql, params);
                    // Leaves just this writer; answer still closes the envelope after it.
                    return;
                }
                out.raw("[");
                bool first = true;
                for (const rdm::SearchLevel& level : rdm::searchLevels(branches.size(), range.has_value())) {
                    // exchange yields true on the first pass alone, so the comma goes between
                    // packets and not before the first.
                    if (!std::exchange(first, false))
                        out.raw(",");
                    rdm::writePacket(out, level.fields, tx, level.sql, params, level.answer);
                }
                out.raw("]");
            },
            version);
    });
}

void getValidaGeracao(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        rdm::writeFields(out, kValidationFields);
        std::int64_t rows = 0;
        // One output row per problem, not per item, so an item with two problems adds two rows and
        // one without adds none. The counter also decides the comma.
        const auto row = [&](const rdm::SaleItem& item, const QString& problem) {
            out.raw(rows++ == 0 ? "[" : ",[");
            out.string(truncated(rdm::describe(item, problem), 300));
            out.raw("]");
        };
        rdm::scanSaleItems(tx, branches, args.first, args.last, true, [&](const rdm::SaleItem& item) {
            // Problems of the sale itself are reported with its first item alone: a sale of three
            // items without a valid header field gives one such row, not three. Item problems are
            // reported for each line.
            if (item.firstOfSale)
                for (const QString& problem : rdm::saleProblems(item))
                    row(item, problem);
            for (const QString& problem : rdm::itemProblems(item))
                row(item, problem);
        });
        // Closes the rows array that writeFields left open, and the packet.
        out.raw("]}");
        out.countRows(rows);
    });
}

void getVdVendaDup(Call& call) {
    const Params& p = call.params;
    // This method has no operator argument: its params are the selection and the two dates.
    const PeriodArgs args = periodArgs(call, p, false);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        rdm::writePacket(out, kDuplicateFields, tx, rdm::duplicatedSalesSql(branches.size()),
                         rdm::duplicatedSalesParams(branches, args.first, args.last));
    });
}

// "Geração recusada: a filial 0003 tem inconsistências em 12/12/2026." — what a caller must correct first.
std::string refusalText(const rdm::BlockedDay& blocked, const char* what) {
    // The arg with several texts replaces the marks in one pass, so a "%2" inside a branch code
    // would stay as it is.
    return QString("Geração recusada: a filial %1 tem %2 em %3.")
        .arg(blocked.branch, QString::fromUtf8(what), blocked.day.toString("dd/MM/yyyy"))
        .toStdString();
}

void setGeraRNFSAP(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    call.db.write([&](db::Database& tx) {
        // Comes before the lock, so a selection that is refused does not wait for another
        // generation.
        const auto branches = rdm::selectedBranches(tx, args.operatorCode, args.selection);
        // Under the generation lock: what is checked here is what gets generated.
        tx.lockForTransaction(rules::kGenerationLockKey);
        // Inconsistencies are looked for over the whole period before duplicates: with a duplicate
        // on day 1 and an inconsistency on day 5, the refusal names day 5. Both checks throw
        // before generateRnf has run.
        if (const auto blocked = rdm::firstInconsistentDay(tx, branches, args.first, args.last))
            throw rpc::RpcError(kRefused, refusalText(*blocked, "inconsistências"));
        if (const auto blocked = rdm::firstDuplicatedDay(tx, branches, args.first, args.last))
            throw rpc::RpcError(kRefused, refusalText(*blocked, "vendas duplicadas"));
        // Carries both the resolved branches and the selection as it was typed; the fields are
        // filled by position.
        rules::GenerationRequest request{args.operatorCode, branches, args.selection, args.first, args.last, call.now};
        rules::generateRnf(tx, request);
    });
    // Written after the transaction has returned, so a refusal or a failed write goes out as an
    // error and not behind a begun answer.
    answer(call, args.selection, [](JsonOut& out) { out.null(); });
}

void getRNFGerada(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        // The operator and the dates come first here, as the subquery that uses them stands before
        // the IN list in the SQL.
        std::vector<QVariant> params = {QString::fromStdString(args.operatorCode), isoDate(args.first),
                                        isoDate(args.last)};
        for (QVariant& branch : branchParams(branches))
            params.push_back(std::move(branch));
        // Shows the operator's latest generation for exactly these two dates; one made for days 1
        // to 31 is not found by asking for 1 to 15. With no generation MAX gives NULL, the
        // comparison matches nothing and the packet has no rows.
        rdm::writePacket(out, kGeneratedFields, tx,
                         "SELECT H.NUM_SEQ_HEADER, H.CDFILIAL, F.NMFILIAL, H.NUM_RNF, H.DTA_RNF, H.QTD_NOTAS,"
                         " H.IDSTATUS FROM RNFCABECALHO H JOIN FILIAL F ON F.CDFILIAL = H.CDFILIAL"
                         " WHERE H.NRSEQGERACAO = (SELECT MAX(G.NRSEQGERACAO) FROM RNFGERACAO G"
                         "   WHERE G.CDOPERADOR = ? AND G.DTINICIAL = ? AND G.DTFINAL = ?)"
                         "   AND H.CDFILIAL IN (" +
                             db::placeholders(branches.size()) +
                             ")"
                             " ORDER BY H.CDFILIAL, H.NUM_RNF",
                         params);
    });
}

// Writes one report line, its values in the order of kReportFields, so adding or moving one means
// changing the packet as well. The order starts at 1, and that value is what leaves out the
// leading comma.
void writeReportRow(JsonOut& out, const rdm::SaleItem& item, std::int64_t order) {
    std::vector<QString> problems = rdm::saleProblems(item);  // each line of the report stands on its own
    for (QString& problem : rdm::itemProblems(item))
        problems.push_back(std::move(problem));
    // Joins the problems as "first; second"; a line without problems gets an empty text.
    QString validation;
    for (const QString& problem : problems)
        validation += (validation.isEmpty() ? "" : "; ") + problem;
    const auto date = [&](const QDate& d) { d.isValid() ? out.string(rdm::dateTimeText(d)) : out.null(); };
    // Null needs both an empty text and a sale without items. An item whose NCM is empty keeps the
    // empty text, which tells the two cases apart.
    const auto text = [&](const QString& t) { item.hasItem || !t.isEmpty() ? out.string(t) : out.null(); };
    out.raw(order == 1 ? "[" : ",[");
    out.string(item.branch);
    out.raw(",");
    out.string(item.branchName);
    out.raw(",");
    out.string(item.coupon);
    out.raw(",");
    out.string(item.series);
    out.raw(",");
    date(item.date);
    out.raw(",");
    out.string(item.document);
    out.raw(",");
    out.string(truncated(validation, 400));
    out.raw(",");
    text(item.product);
    out.raw(",");
    text(item.productName);
    out.raw(",");
    text(item.ncm);
    out.raw(",\"CF\",");
    // Worked out here from quantity and unit value, 2 at 3.50 giving 7, while the five amounts
    // after it are written as the scan delivered them.
    out.number(item.quantity * item.unitValue);
    for (double value : {item.value, item.icms, item.pis, item.cofins, item.others}) {
        out.raw(",");
        out.number(value);
    }
    out.raw(",\"SAIDA\",");
    text(item.cfop);
    out.raw(",");
    date(item.rnfDate);
    out.raw(",");
    out.string(item.customerName);
    out.raw(",");
    out.integer(order);
    out.raw(",");
    out.string(item.customerCode);
    out.raw("]");
}

void getRelVdRNF(Call& call) {
    const Params& p = call.params;
    const PeriodArgs args = periodArgs(call, p, true);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        rdm::writeFields(out, kReportFields);
        std::int64_t order = 0;
        // The increment comes before the call, so the first line has order 1 and the final value
        // is also the number of rows; an empty period leaves it at 0.
        rdm::scanSaleItems(tx, branches, args.first, args.last, false,
                           [&](const rdm::SaleItem& item) { writeReportRow(out, item, ++order); });
        out.raw("]}");
        out.countRows(order);
    });
}

void getPendenciaRNF(Call& call) {
    const PeriodArgs args = periodArgs(call, call.params, true);
    answerForBranches(call, args, [&](db::Database& tx, const std::vector<std::string>& branches, JsonOut& out) {
        // writePendingDays writes the packet to its closing bracket, so what remains is to report
        // its row count.
        out.countRows(rdm::writePendingDays(out, tx, branches, args.first, args.last));
    });
}

void getStatusJob(Call& call) {
    call.db.read([&](db::Database& tx) {
        answer(call, std::nullopt, [&](JsonOut& out) {
            // The newest job by sequence number; with no job recorded the packet has its fields
            // and no rows.
            rdm::writePacket(out, kJobFields, tx, "SELECT STATUS FROM JOBSAP ORDER BY NRSEQJOB DESC LIMIT 1", {},
                             db::Answer::Small);
        });
    });
}

using Handler = void (*)(Call&);

// Pairs the declared name and argument counts with the function that reads those arguments; the
// two must agree, as handlers index params by position.
struct Entry {
    protocol::Method method;
    Handler handler;
};

// The local static is built on the first call, once even if several threads arrive together, and
// is just read afterwards.
const std::map<std::string_view, Entry>& methods() {
    namespace m = protocol::method;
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
        // emplace keeps the first of two equal names, so a repeated name would leave the later
        // handler unreachable without an error.
        for (const Entry& entry : entries)
            byName.emplace(entry.method.name, entry);
        return byName;
    }();
    return table;
}

}  // namespace

// An empty clock falls back to the system time in epoch seconds; passing one lets the caller fix
// the time a generation sees.
RdmGeracaoRNF::RdmGeracaoRNF(db::DatabasePool& databases, std::function<std::int64_t()> clock)
    : databases_(databases), clock_(clock ? std::move(clock) : [] { return QDateTime::currentSecsSinceEpoch(); }) {}

bool RdmGeracaoRNF::hasMethod(std::string_view method) const {
    return methods().count(method) > 0;
}

void RdmGeracaoRNF::call(const rpc::CallContext& context, std::string_view method, const boost::json::array& params,
                         rpc::JsonSink& out) {
    const auto found = methods().find(method);
    if (found == methods().end())
        throw rpc::RpcError(rpc::code::kMethodNotFound,
                            "Método desconhecido: " + std::string(method).substr(0, 40) + ".");
    const protocol::Method& declared = found->second.method;
    // The count is checked before a database is taken from the pool, and the handlers rely on it
    // when they index. The object must outlive the handler, as Call holds a reference to it.
    const Params checked(method, params, declared.arguments, declared.optional);
    Call call{context, checked, out, databases_.local(), clock_()};
    found->second.handler(call);
}

}  // namespace rnf::server
