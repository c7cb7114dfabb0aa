#pragma once
// The inconsistencies that keep sales out of an RNF: item without NCM or CFOP, product without SAP code,
// CPF/CNPJ with a wrong check digit, coupon total different from the sum of its items, branch without SAP unit.

#include "server/db/database.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rnf::server::rdm {

// One sale item as the scan reads it (a coupon without items comes once, with hasItem false).
struct SaleItem {
    QString branch, branchName, coupon, series, document, customerCode, customerName;
    QDate date, rnfDate;  // rnfDate: the RNF that summarised the sale, invalid when still pending
    double saleTotal = 0, itemsTotal = 0;
    bool branchHasSapUnit = false;
    bool hasItem = false;
    bool firstOfSale = false;
    int item = 0;
    QString product, productName, ncm, cfop, sapCode;
    double quantity = 0, unitValue = 0, value = 0, icms = 0, pis = 0, cofins = 0, others = 0;
};

// The problems of the coupon (reported once per coupon) and of the item, as short Portuguese phrases.
std::vector<QString> saleProblems(const SaleItem& row);
std::vector<QString> itemProblems(const SaleItem& row);
// Whether the row shows an inconsistency: one of its sale (on the sale's first row) or one of its item.
bool isInconsistent(const SaleItem& row);
// "Filial 0001, cupom 000002 série 1, 15/12/2026: <problem>" — one inconsistency as the operator reads it.
QString describe(const SaleItem& row, const QString& problem);

// The query scanSaleItems runs over `branches` branch codes (params: the codes, the first and the last day).
std::string saleItemsSql(std::size_t branches, bool pendingOnly);
// Reads the sale items of the branches and period in order (branch, date, coupon, item) and hands each to fn.
void scanSaleItems(db::Database& db, const std::vector<std::string>& branches, const QDate& first, const QDate& last,
                   bool pendingOnly, const std::function<void(const SaleItem&)>& fn);

// A branch and day whose pending sales keep the generation from running.
struct BlockedDay {
    QString branch;
    QDate day;
};

// The first branch and day (in that order) with a pending sale that has an inconsistency; none when clean.
std::optional<BlockedDay> firstInconsistentDay(db::Database& db, const std::vector<std::string>& branches,
                                               const QDate& first, const QDate& last);

// The duplicated pending coupons (branch, number, series and date more than once): the query, with the
// columns CDFILIAL, NMFILIAL, NRCUPOM, CDSERIE, DTVENDA and the count, and its params (branches, two dates).
std::string duplicatedSalesSql(std::size_t branches);
std::vector<QVariant> duplicatedSalesParams(const std::vector<std::string>& branches, const QDate& first,
                                            const QDate& last);
// The first branch and day (in that order) with a duplicated pending coupon; none when there is none.
std::optional<BlockedDay> firstDuplicatedDay(db::Database& db, const std::vector<std::string>& branches,
                                             const QDate& first, const QDate& last);

}  // namespace rnf::server::rdm
