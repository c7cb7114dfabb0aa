/*
 * Finds what keeps an RNF from being generated: sales and items with missing or contradictory
 * data, and coupons recorded more than once. scanSaleItems reads sales and items in one ordered
 * query and hands each row to a callback; saleProblems and itemProblems turn the row into
 * messages, and isInconsistent asks the same two, so the lists and the refusal rest on the same
 * rules. A single SaleItem is refilled for each row, so a callback has to copy what it wants to
 * keep. Duplicates are found by SQL alone, in a query shared by the listing and the check.
 */
#include "server/rdm/validation.h"

#include "server/db/rowstream.h"
#include "server/rules/fiscal.h"

#include <QSqlQuery>

#include <charconv>
#include <cmath>

namespace rnf::server::rdm {

namespace {

QString money(double value) {
    // 1234.5 -> "R$ 1.234,50"
    QString digits = QString::number(std::fabs(value), 'f', 2);
    digits.replace('.', ',');
    // Works leftwards from the comma. In 1234567,89 the comma is at 7, so dots go in at 4 and then
    // at 1, giving 1.234.567,89. In 123,45 the start is 0, and no dot is put in front.
    for (qsizetype at = digits.indexOf(',') - 3; at > 0; at -= 3)
        digits.insert(at, '.');
    // The sign was left out of the digits so that the grouping would not count it as one; it comes
    // back here, ahead of the currency.
    return (value < 0 ? "-R$ " : "R$ ") + digits;
}

// Accepts exactly four ASCII digits and trims nothing, so "5102" passes while "5102 " and "5.102"
// do not.
bool isCfop(const QString& cfop) {
    if (cfop.size() != 4)
        return false;
    for (QChar c : cfop)
        if (c < '0' || c > '9')
            return false;
    return true;
}

QString itemLabel(const SaleItem& row) {
    // The product goes in last, so a "%1" inside its code is not taken for a place to fill.
    return QString("item %1 (produto %2)").arg(row.item).arg(row.product);
}

// A value of the scan as the engine handed it over (PostgreSQL: as text): empty, 0 or an invalid date for NULL.
QString textOf(const db::RowValue& value) {
    switch (value.type) {
        case db::RowValue::Type::Text:
            return QString::fromUtf8(value.text.data(), static_cast<qsizetype>(value.text.size()));
        case db::RowValue::Type::Integer:
            return QString::number(value.integer);
        case db::RowValue::Type::Real:
            // 17 significant digits are enough to get the same double back from the text.
            return QString::number(value.real, 'g', 17);
        case db::RowValue::Type::Null:
        case db::RowValue::Type::Date:  // binary rows only; the scan reads text rows
            break;
    }
    return {};
}

double realOf(const db::RowValue& value) {
    switch (value.type) {
        case db::RowValue::Type::Real:
            return value.real;
        case db::RowValue::Type::Integer:
            return static_cast<double>(value.integer);
        case db::RowValue::Type::Text: {
            double number = 0;
            // from_chars expects a decimal point whatever the locale, and leaves the number at 0
            // when the text does not start with one.
            std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
            return number;
        }
        case db::RowValue::Type::Null:
        case db::RowValue::Type::Date:  // binary rows only; the scan reads text rows
            break;
    }
    return 0;
}

std::int64_t integerOf(const db::RowValue& value) {
    if (value.type == db::RowValue::Type::Text) {
        std::int64_t number = 0;
        // Stops at the first character that is not a digit, so "12.00" gives 12.
        std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
        return number;
    }
    return value.type == db::RowValue::Type::Real ? static_cast<std::int64_t>(value.real) : value.integer;
}

QDate dateOf(const db::RowValue& value) {
    if (value.type != db::RowValue::Type::Text || value.text.size() < 10)
        return {};
    // Only the first ten characters count, so "2026-12-12 08:30:00" gives its day.
    return QDate::fromString(QString::fromLatin1(value.text.data(), 10), Qt::ISODate);
}

}  // namespace

std::vector<QString> saleProblems(const SaleItem& row) {
    std::vector<QString> problems;
    if (!row.branchHasSapUnit)
        problems.push_back("filial sem unidade SAP cadastrada");
    // An empty document is accepted: a sale need not name its customer, but a number that is given
    // has to check out.
    if (!row.document.isEmpty() && !rules::validCpfCnpj(row.document.toStdString()))
        problems.push_back("CPF/CNPJ " + row.document + " com dígito verificador inválido");
    // A sale without items gets this message alone, since its total has no item to be compared
    // with. Otherwise a gap of half a cent or more is a problem: 10.00 against 10.01 is reported,
    // the tiny remainder of adding doubles is not.
    if (!row.hasItem)
        problems.push_back("cupom sem itens");
    else if (std::fabs(row.saleTotal - row.itemsTotal) >= 0.005)
        problems.push_back("total do cupom (" + money(row.saleTotal) + ") diferente da soma dos itens (" +
                           money(row.itemsTotal) + ")");
    return problems;
}

std::vector<QString> itemProblems(const SaleItem& row) {
    std::vector<QString> problems;
    // The missing item is already reported by saleProblems; checking the empty fields here would
    // add three more messages for it.
    if (!row.hasItem)
        return problems;
    if (row.ncm.trimmed().isEmpty())
        problems.push_back(itemLabel(row) + " sem NCM");
    // Missing and invalid exclude each other, so an item gets one message about its CFOP at most,
    // and three in all.
    if (row.cfop.trimmed().isEmpty())
        problems.push_back(itemLabel(row) + " sem CFOP");
    else if (!isCfop(row.cfop))
        problems.push_back(itemLabel(row) + " com CFOP inválido (" + row.cfop.left(10) + ")");
    if (row.sapCode.trimmed().isEmpty())
        problems.push_back(itemLabel(row) + " sem código SAP do produto");
    return problems;
}

bool isInconsistent(const SaleItem& row) {
    // The sale is judged only on its first row, so this holds for rows taken in the order of the
    // scan; a later item can still be inconsistent by itself.
    return (row.firstOfSale && !saleProblems(row).empty()) || !itemProblems(row).empty();
}

QString describe(const SaleItem& row, const QString& problem) {
    return QString("Filial %1, cupom %2 série %3, %4: %5")
        .arg(row.branch, row.coupon, row.series, row.date.toString("dd/MM/yyyy"), problem);
}

// The left joins keep sales without a header, without items or with an unknown product, so that
// they can be reported. scanSaleItems reads the columns by position, from 0 (NRSEQVENDA) to 25
// (VROUTROS), so a change here needs the same one there. NRSEQVENDA in the order keeps the rows of
// each sale together even when two sales share a coupon number.
std::string saleItemsSql(std::size_t branches, bool pendingOnly) {
    return "SELECT V.NRSEQVENDA, V.CDFILIAL, F.NMFILIAL, F.CDUNIDADESAP, V.NRCUPOM, V.CDSERIE, V.DTVENDA, V.NRCPFCNPJ,"
           " V.CDCLIENTE, V.NMCLIENTE, V.VRTOTAL,"
           " (SELECT COALESCE(SUM(X.VRITEM), 0) FROM VENDAITEM X WHERE X.NRSEQVENDA = V.NRSEQVENDA), H.DTA_RNF,"
           " I.NRITEM, I.CDPRODUTO, P.NMPRODUTO, P.DSNCM, I.CDCFOP, P.CDITEMSAP, I.QTITEM, I.VRUNITARIO, I.VRITEM,"
           " I.VRICMS, I.VRPIS, I.VRCOFINS, I.VROUTROS"
           "  FROM VENDA V JOIN FILIAL F ON F.CDFILIAL = V.CDFILIAL"
           "  LEFT JOIN RNFCABECALHO H ON H.NUM_SEQ_HEADER = V.NUM_SEQ_HEADER"
           "  LEFT JOIN VENDAITEM I ON I.NRSEQVENDA = V.NRSEQVENDA"
           "  LEFT JOIN PRODUTO P ON P.CDPRODUTO = I.CDPRODUTO"
           " WHERE V.CDFILIAL IN (" +
           db::placeholders(branches) + ") AND V.DTVENDA BETWEEN ? AND ?" +
           (pendingOnly ? " AND V.NUM_SEQ_HEADER IS NULL" : "") +
           " ORDER BY V.CDFILIAL, V.DTVENDA, V.NRCUPOM, V.CDSERIE, V.NRSEQVENDA, I.NRITEM";
}

void scanSaleItems(db::Database& db, const std::vector<std::string>& branches, const QDate& first, const QDate& last,
                   bool pendingOnly, const std::function<void(const SaleItem&)>& fn) {
    // Without branches the IN list would be empty, which is not valid SQL in PostgreSQL; fn is
    // simply not called.
    if (branches.empty())
        return;
    std::vector<QVariant> params;
    for (const auto& branch : branches)
        params.emplace_back(QString::fromStdString(branch));
    params.emplace_back(first.toString(Qt::ISODate));
    params.emplace_back(last.toString(Qt::ISODate));
    SaleItem row;
    std::int64_t lastSale = -1;
    // The rows come in branch and day order: most sales repeat both, and what is read of them.
    std::string lastBranch, lastDay;
    // Straight from the engine's rows (the checks read every pending item before a generation).
    db::streamRows(db, saleItemsSql(branches.size(), pendingOnly), params, [&](std::span<const db::RowValue> v) {
        const std::int64_t sale = integerOf(v[0]);
        // A new sale is known by its number differing from the row before, which works because the
        // query keeps a sale's rows together. The start value of -1 counts on no sale having that
        // number.
        row.firstOfSale = sale != lastSale;
        lastSale = sale;
        if (row.firstOfSale) {
            // The branch's fields are converted again only when its code changes: a thousand sales
            // of one branch in a row convert them once.
            if (v[1].type != db::RowValue::Type::Text || v[1].text != lastBranch) {
                lastBranch = v[1].type == db::RowValue::Type::Text ? std::string(v[1].text) : std::string();
                row.branch = textOf(v[1]);
                row.branchName = textOf(v[2]);
                row.branchHasSapUnit = !textOf(v[3]).trimmed().isEmpty();
            }
            if (v[6].type != db::RowValue::Type::Text || v[6].text != lastDay) {
                lastDay = v[6].type == db::RowValue::Type::Text ? std::string(v[6].text) : std::string();
                row.date = dateOf(v[6]);
            }
            row.coupon = textOf(v[4]);
            row.series = textOf(v[5]);
            row.document = textOf(v[7]);
            row.customerCode = textOf(v[8]);
            row.customerName = textOf(v[9]);
            row.saleTotal = realOf(v[10]);
            row.itemsTotal = realOf(v[11]);
            row.rnfDate = dateOf(v[12]);
        }
        // NRITEM is NULL only where the left join found no item. The fields below are assigned on
        // each row all the same, so nothing of the preceding item stays behind.
        row.hasItem = v[13].type != db::RowValue::Type::Null;
        row.item = static_cast<int>(integerOf(v[13]));
        row.product = textOf(v[14]);
        row.productName = textOf(v[15]);
        row.ncm = textOf(v[16]);
        row.cfop = textOf(v[17]);
        row.sapCode = textOf(v[18]);
        row.quantity = realOf(v[19]);
        row.unitValue = realOf(v[20]);
        row.value = realOf(v[21]);
        row.icms = realOf(v[22]);
        row.pis = realOf(v[23]);
        row.cofins = realOf(v[24]);
        row.others = realOf(v[25]);
        fn(row);
    });
}

std::optional<BlockedDay> firstInconsistentDay(db::Database& db, const std::vector<std::string>& branches,
                                               const QDate& first, const QDate& last) {
    std::optional<BlockedDay> blocked;
    scanSaleItems(db, branches, first, last, true, [&](const SaleItem& row) {
        // The callback cannot stop the scan, so it runs to its end; once a day is found the checks
        // are skipped. Rows come by branch and then day, so branch 0001 on the 20th is found
        // before branch 0003 on the 5th.
        if (!blocked && isInconsistent(row))
            blocked = BlockedDay{row.branch, row.date};
    });
    return blocked;
}

// A group is the same branch, coupon, series and day. Two sales count as soon as one has no header
// yet; a group whose sales all have one is left out, as there is nothing left in it to generate.
std::string duplicatedSalesSql(std::size_t branches) {
    return "SELECT V.CDFILIAL, F.NMFILIAL, V.NRCUPOM, V.CDSERIE, V.DTVENDA, COUNT(*)"
           "  FROM VENDA V JOIN FILIAL F ON F.CDFILIAL = V.CDFILIAL"
           " WHERE V.CDFILIAL IN (" +
           db::placeholders(branches) +
           ") AND V.DTVENDA BETWEEN ? AND ?"
           " GROUP BY V.CDFILIAL, F.NMFILIAL, V.NRCUPOM, V.CDSERIE, V.DTVENDA"
           " HAVING COUNT(*) > 1 AND SUM(CASE WHEN V.NUM_SEQ_HEADER IS NULL THEN 1 ELSE 0 END) > 0"
           " ORDER BY V.CDFILIAL, V.DTVENDA, V.NRCUPOM, V.CDSERIE";
}

// Follows the placeholders of duplicatedSalesSql: two branches give four values, the codes first
// and then the two dates.
std::vector<QVariant> duplicatedSalesParams(const std::vector<std::string>& branches, const QDate& first,
                                            const QDate& last) {
    std::vector<QVariant> params;
    for (const auto& branch : branches)
        params.emplace_back(QString::fromStdString(branch));
    params.emplace_back(first.toString(Qt::ISODate));
    params.emplace_back(last.toString(Qt::ISODate));
    return params;
}

std::optional<BlockedDay> firstDuplicatedDay(db::Database& db, const std::vector<std::string>& branches,
                                             const QDate& first, const QDate& last) {
    db::Query query = db.prepare(duplicatedSalesSql(branches.size()));
    for (const QVariant& param : duplicatedSalesParams(branches, first, last))
        query.bind(param);
    query.exec();
    // The query sorts by branch and day, so its first row is already the answer and the others are
    // not read.
    if (!query.next())
        return std::nullopt;
    // Columns 0 and 4 are CDFILIAL and DTVENDA in the list of duplicatedSalesSql; moving them
    // there means changing these numbers.
    return BlockedDay{query.text(0), query.date(4)};
}

}  // namespace rnf::server::rdm
