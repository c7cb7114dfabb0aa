#include "server/rules/demo.h"

#include "server/db/bulkinsert.h"
#include "server/rules/fiscal.h"
#include "server/rules/generation.h"

#include <QDateTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace rnf::server::rules {

namespace {

using db::BulkInsert;

// A small deterministic generator: the same demo on every machine and run.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int between(int low, int high) {
        return low + static_cast<int>(next() % static_cast<std::uint32_t>(high - low + 1));
    }

private:
    std::uint64_t state_;
};

struct Branch {
    const char* code;
    const char* name;
    const char* unitSap;  // null: a branch without SAP unit
    const char* ext;
    int firstSaleDay;  // sales from today minus this many days
};

// 0005 has no SAP unit and sells only in the last days (its sales are an inconsistency to see);
// 0006 belongs to DEMO2 only.
constexpr Branch kBranches[] = {
    {"0001", "Loja Centro", "U001", "1001", 60},    {"0002", "Loja Shopping Norte", "U002", "1002", 60},
    {"0003", "Loja Aeroporto", "U003", "1003", 60}, {"0004", "Loja Praia", "U004", "1004", 60},
    {"0005", "Depósito Sul", nullptr, "1005", 3},   {"0006", "Loja Interior", "U006", "1006", 60},
};
constexpr const char* kDemoBranches[] = {"0001", "0002", "0003", "0004", "0005"};
constexpr const char* kDemo2Branches[] = {"0002", "0006"};

constexpr int kProductCount = 40;
constexpr int kProductWithoutNcm = 39;
constexpr int kProductWithoutSap = 40;
constexpr int kPendingDays = 5;     // the last five days are not generated yet
constexpr int kImportedUntil = 11;  // headers of days 6..11 ago are still pending, 12..20 imported, older processed
constexpr int kProcessedFrom = 21;

const char* const kCustomerNames[] = {
    "Maria da Silva",           "João Pereira", "Ana Souza",    "Carlos Oliveira",
    "Comercial Horizonte Ltda", "Beatriz Lima", "Pedro Santos", "Distribuidora Sol S.A."};

int couponsPerDay(const std::string& size) {
    if (size == "small")
        return 8;
    if (size == "large")
        return 1800;  // 4 branches x 55 days x ~2.5 items: about 1,000,000 items in DEMO's search
    int n = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), n);
    if (error != std::errc() || end != size.data() + size.size() || n < 1 || n > 100000)
        throw std::invalid_argument("tamanho da demonstração deve ser small, large ou um número de 1 a 100000: " +
                                    size);
    return n;
}

double cents(double value) {
    return std::round(value * 100.0) / 100.0;
}

QString productCode(int n) {
    return QString("P%1").arg(n, 4, 10, QChar('0'));
}

void loadReferenceData(db::Database& tx, const DemoOptions& options) {
    {
        db::BulkInsert filial(tx, "FILIAL", {"CDFILIAL", "NMFILIAL", "CDEMPSAP", "CDUNIDADESAP", "CDFILIALEXT"});
        for (const Branch& b : kBranches)
            filial << b.code << QString::fromUtf8(b.name) << "1000" << (b.unitSap ? QVariant(b.unitSap) : QVariant())
                   << b.ext;
    }
    for (const char* op : {"DEMO", "DEMO2"}) {
        const std::string hash = options.passwordHash ? options.passwordHash(op) : std::string();
        tx.prepare("INSERT INTO OPERADOR (CDOPERADOR, NMOPERADOR, DSSENHAHASH, NRFALHAS) VALUES (?, ?, ?, 0)")
            .bind(op)
            .bind(std::string("Operador de demonstração ") + (op[4] ? "2" : "1"))
            .bind(hash.empty() ? QVariant() : QVariant(QString::fromStdString(hash)))
            .exec();
    }
    db::BulkInsert filioper(tx, "FILIOPER", {"CDFILIAL", "CDOPERADOR"});
    for (const char* code : kDemoBranches)
        filioper << code << "DEMO";
    for (const char* code : kDemo2Branches)
        filioper << code << "DEMO2";
    filioper.flush();
    db::BulkInsert produto(tx, "PRODUTO", {"CDPRODUTO", "NMPRODUTO", "CDITEMSAP", "DSNCM", "CDCC"});
    for (int n = 1; n <= kProductCount; ++n)
        produto << productCode(n) << QString("Produto de demonstração %1").arg(n)
                << (n == kProductWithoutSap ? QVariant() : QVariant(QString("SAP%1").arg(n, 6, 10, QChar('0'))))
                << (n == kProductWithoutNcm ? QVariant() : QVariant(QString("2106%1").arg(9000 + n))) << "CC100";
}

// The deliberate faults of the pending days: what the validation, the duplicate check and the report show.
enum class Fault { None, NoNcm, NoCfop, BadCpf, WrongTotal, NoSapCode, Duplicate };

Fault faultOf(const Branch& branch, int daysAgo, int coupon) {
    if (coupon != 2)
        return Fault::None;
    const std::string code = branch.code;
    if (daysAgo == 4 && code == "0002")
        return Fault::Duplicate;
    if (daysAgo == 3 && code == "0001")
        return Fault::NoNcm;
    if (daysAgo == 3 && code == "0003")
        return Fault::BadCpf;
    if (daysAgo == 2 && code == "0001")
        return Fault::NoCfop;
    if (daysAgo == 2 && code == "0003")
        return Fault::NoSapCode;
    if (daysAgo == 2 && code == "0004")
        return Fault::WrongTotal;
    return Fault::None;
}

// Branch 0002 did not open 30 days ago: a day without sales amid the others.
bool closed(const Branch& branch, int daysAgo) {
    return daysAgo == 30 && std::string(branch.code) == "0002";
}
constexpr const char* kTodaysBranch = "0002";

struct SaleCounts {
    std::int64_t sales = 0;
    std::int64_t items = 0;
};

SaleCounts loadSales(db::Database& tx, const DemoOptions& options, int coupons) {
    db::BulkInsert venda(
        tx, "VENDA",
        {"NRSEQVENDA", "CDFILIAL", "NRCUPOM", "CDSERIE", "DTVENDA", "CDCLIENTE", "NMCLIENTE", "NRCPFCNPJ", "VRTOTAL"});
    db::BulkInsert item(tx, "VENDAITEM",
                        {"NRSEQVENDA", "NRITEM", "CDPRODUTO", "CDCFOP", "QTITEM", "VRUNITARIO", "VRDESCONTO", "VRITEM",
                         "VRBASEICMS", "PERICMS", "VRICMS", "PERPIS", "VRPIS", "PERCOFINS", "VRCOFINS", "VROUTROS"});
    item.referencing(venda);
    Random random(20261218);
    SaleCounts counts;
    for (const Branch& branch : kBranches) {
        for (int daysAgo = branch.firstSaleDay; daysAgo >= 1; --daysAgo) {
            const QString day = options.today.addDays(-daysAgo).toString(Qt::ISODate);
            for (int coupon = 1; coupon <= coupons; ++coupon) {
                const Fault fault = faultOf(branch, daysAgo, coupon);
                const int customer = random.between(0, 7);
                QString document = QString::fromStdString(
                    customer == 4 || customer == 7
                        ? withCheckDigits(std::to_string(100000000000LL + random.between(1, 99999999)))
                        : withCheckDigits(std::to_string(100000000 + random.between(1, 899999999))));
                if (fault == Fault::BadCpf)
                    document[document.size() - 1] = QChar(document.back() == '0' ? '1' : '0');
                const int lines = random.between(1, 4);
                std::vector<std::vector<QVariant>> rows;
                double total = 0;
                for (int line = 1; line <= lines; ++line) {
                    int product = random.between(1, kProductCount - 2);
                    if (line == 1 && fault == Fault::NoNcm)
                        product = kProductWithoutNcm;
                    if (line == 1 && fault == Fault::NoSapCode)
                        product = kProductWithoutSap;
                    const double quantity = random.between(1, 5);
                    const double unit = random.between(100, 20000) / 100.0;
                    const double discount = random.between(0, 9) == 0 ? cents(quantity * unit * 0.05) : 0.0;
                    const double value = cents(quantity * unit - discount);
                    total += value;
                    rows.push_back({line, productCode(product),
                                    line == 1 && fault == Fault::NoCfop ? QVariant() : QVariant("5102"), quantity, unit,
                                    discount, value, value, 18.0, cents(value * 0.18), 1.65, cents(value * 0.0165), 7.6,
                                    cents(value * 0.076), 0.0});
                }
                if (fault == Fault::WrongTotal)
                    total += 10.0;
                const QString number = QString("%1").arg(coupon, 6, 10, QChar('0'));
                const auto writeSale = [&](std::int64_t id) {
                    venda << QVariant::fromValue<qlonglong>(id) << branch.code << number << "1" << day
                          << QString("C%1").arg(customer + 1, 5, 10, QChar('0')) << kCustomerNames[customer] << document
                          << cents(total);
                    for (const auto& row : rows) {
                        item << QVariant::fromValue<qlonglong>(id);
                        for (const QVariant& value : row)
                            item << value;
                        ++counts.items;
                    }
                };
                if (closed(branch, daysAgo))
                    continue;  // drawn all the same, so that the other days' sales stay as they are
                writeSale(++counts.sales);
                if (fault == Fault::Duplicate)
                    writeSale(++counts.sales);  // the same coupon once more
            }
        }
    }
    // Today branch 0002 has already sold one coupon, whose item came without CFOP.
    const std::int64_t today = ++counts.sales;
    venda << QVariant::fromValue<qlonglong>(today) << kTodaysBranch << "000001"
          << "1" << options.today.toString(Qt::ISODate) << "C00001" << kCustomerNames[0]
          << QString::fromStdString(withCheckDigits("123456789")) << 10.0;
    item << QVariant::fromValue<qlonglong>(today) << 1 << productCode(1) << QVariant() << 1.0 << 10.0 << 0.0 << 10.0
         << 10.0 << 18.0 << 1.8 << 1.65 << 0.17 << 7.6 << 0.76 << 0.0;
    ++counts.items;
    venda.flush();
    item.flush();
    return counts;
}

// Moves the older RNF on: processed (with SAP documents) and imported, the rest stays pending.
void advanceStatuses(db::Database& tx, const QDate& today) {
    const QDate importedBefore = today.addDays(-kImportedUntil);
    const QDate processedBefore = today.addDays(-kProcessedFrom + 1);
    tx.prepare("UPDATE RNFCABECALHO SET IDSTATUS = 'I', DTA_IMPORTACAO = DTA_RNF WHERE DTA_RNF < ?")
        .bind(importedBefore)
        .exec();
    tx.prepare(
          "UPDATE RNFCABECALHO SET IDSTATUS = 'R', DTA_PROCESS = DTA_RNF, HRA_PROCESS = '230000'"
          " WHERE DTA_RNF < ?")
        .bind(processedBefore)
        .exec();
    tx.prepare(
          "UPDATE RNFNOTA SET NUM_DOC_CONT = '49' || NUM_NOTA, NUM_DOC_FISC = '51' || NUM_NOTA"
          " WHERE NUM_SEQ_HEADER IN (SELECT NUM_SEQ_HEADER FROM RNFCABECALHO WHERE IDSTATUS = 'R')")
        .exec();
}

// Fresh statistics of the module's own tables (a plain ANALYZE would also visit the catalog, which only a
// superuser may analyze: the database's owner would get a warning for each of its tables).
void analyze(db::Database& tx, std::initializer_list<const char*> tables) {
    for (const char* table : tables)
        tx.execute(std::string("ANALYZE ") + table);
}

}  // namespace

DemoSummary loadDemo(db::Database& db, const DemoOptions& options) {
    const int coupons = couponsPerDay(options.size);
    if (!options.today.isValid())
        throw std::invalid_argument("data da demonstração inválida");
    DemoSummary summary;
    db.write([&](db::Database& tx) {
        if (tx.integerOf("SELECT COUNT(*) FROM FILIAL") > 0)
            throw db::DbError("o banco já tem dados: a demonstração só é carregada num banco vazio");
        loadReferenceData(tx, options);
        const SaleCounts counts = loadSales(tx, options, coupons);
        // Or the planner takes the just-filled tables for empty ones.
        analyze(tx, {"OPERADOR", "FILIAL", "FILIOPER", "PRODUTO", "VENDA", "VENDAITEM"});
        // The RNF tables are still empty here and fill up during this transaction: PostgreSQL would keep
        // scanning them whole (the foreign-key checks of every new row among them), so the key indexes are
        // used for the rest of the load.
        if (tx.dialect() == db::Dialect::PostgreSql)
            tx.execute("SET LOCAL enable_seqscan = off");
        // Everything but the last days is generated, as an operator would have done day after day.
        const std::int64_t noon = QDateTime(options.today, QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
        GenerationRequest request;
        request.operatorCode = "DEMO";
        for (const Branch& b : kBranches)
            request.branches.emplace_back(b.code);
        request.selection = "T";
        request.first = options.today.addDays(-90);
        request.last = options.today.addDays(-kPendingDays - 1);
        request.now = noon - 86400;
        const GenerationResult run = generateRnf(tx, request);
        advanceStatuses(tx, options.today);
        // The statistics the server's first searches are planned with.
        analyze(tx, {"RNFGERACAO", "RNFCABECALHO", "RNFNOTA", "RNFITEM", "RNFIMPOSTO", "RNFVERSAO"});
        const char* statuses[] = {"SUCCEEDED", "FAILED", "SUCCEEDED"};
        db::Query job = tx.prepare("INSERT INTO JOBSAP (NRSEQJOB, NRINICIO, STATUS) VALUES (?, ?, ?)");
        for (int n = 0; n < 3; ++n)
            job.bind(n + 1).bind(noon - (3 - n) * 3600).bind(statuses[n]).exec();

        summary.branches = static_cast<int>(std::size(kBranches));
        summary.sales = counts.sales;
        summary.saleItems = counts.items;
        summary.rnfHeaders = run.headers;
        summary.rnfItems = tx.integerOf("SELECT COUNT(*) FROM RNFITEM");
        summary.rnfTaxes = tx.integerOf("SELECT COUNT(*) FROM RNFIMPOSTO");
    });
    return summary;
}

}  // namespace rnf::server::rules
