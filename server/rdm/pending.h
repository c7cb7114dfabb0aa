#pragma once
// What is left to do per branch and day (getPendenciaRNF): one grouped query over the sales and the RNF headers
// gives each day's sales, those without an RNF and the status of its RNF; the days with sales without an RNF are
// then checked as the generation checks them (inconsistencies, duplicated coupons).

#include "server/db/database.h"
#include "server/rdm/jsonout.h"

#include <QDate>
#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

namespace rnf::server::rdm {

// The grouped query over `branches` branch codes: CDFILIAL, the day, the sales, those without an RNF and the
// status of the day's RNF (NULL when none), one row per branch and day that has either, in that order. Its params
// come from pendingDaysParams.
std::string pendingDaysSql(std::size_t branches);
std::vector<QVariant> pendingDaysParams(const std::vector<std::string>& branches, const QDate& first,
                                        const QDate& last);

// Writes the packet of getPendenciaRNF (protocol::packet::kPendingDays) for the branches, already checked
// against the operator, and the period; returns its number of rows.
std::int64_t writePendingDays(JsonOut& out, db::Database& tx, const std::vector<std::string>& branches,
                              const QDate& first, const QDate& last);

}  // namespace rnf::server::rdm
