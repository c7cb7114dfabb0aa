#pragma once
// The deterministic demo: branches, operators, products and two months of sales, most of them already
// summarised as an operator would have done day after day.

#include "server/db/database.h"

#include <QDate>

#include <cstdint>
#include <functional>
#include <string>

namespace rnf::server::rules {

struct DemoOptions {
    // Coupons per branch and day over two months: "small" (8), "large" (1800: DEMO's search of the two months
    // returns about 1,000,000 items and 3,000,000 taxes) or a number N from 1 to 100000.
    std::string size = "small";
    QDate today = QDate::currentDate();  // the demo's dates are relative to this day
    // Password hash stored for the demo operators DEMO and DEMO2 (null: no password set, nobody can log in).
    std::function<std::string(const std::string& operatorCode)> passwordHash;
};

struct DemoSummary {
    int branches = 0;
    std::int64_t sales = 0;
    std::int64_t saleItems = 0;
    std::int64_t rnfHeaders = 0;
    std::int64_t rnfItems = 0;
    std::int64_t rnfTaxes = 0;
};

// Loads the deterministic demo into a migrated, empty database (throws db::DbError when it already holds data,
// or std::invalid_argument for a bad size). The whole load is one transaction.
DemoSummary loadDemo(db::Database& db, const DemoOptions& options);

}  // namespace rnf::server::rules
