#pragma once
// Checks of the remote methods' arguments. Every failure is an RpcError with the Portuguese text the operator
// sees; nothing has been read or written when one is thrown.

#include "server/db/database.h"
#include "server/rpc/module.h"

#include <boost/json/array.hpp>

#include <QDate>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rnf::server::rdm {

// Positional params of one call: their number and kinds, checked as they are read.
class Params {
public:
    // `expected` params, of which the last `optional` may be left out.
    Params(std::string_view method, const boost::json::array& params, std::size_t expected, std::size_t optional = 0);

    std::size_t size() const { return params_.size(); }
    std::string text(std::size_t index, std::string_view what) const;
    QDate date(std::size_t index, std::string_view what) const;

private:
    std::string_view method_;
    const boost::json::array& params_;
};

// A code as it may appear in a message: short, printable.
std::string shown(std::string_view code);

// The operator argument must be the session's operator.
void checkOperator(const rpc::CallContext& context, const std::string& operatorCode);

// The first and last date of a period; the last may not come before the first.
void checkPeriod(const QDate& first, const QDate& last);

// An optional range of RNF numbers: both texts empty (no range) or both 1 to 11 digits, first <= last.
struct NumberRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};
std::optional<NumberRange> numberRange(const std::string& first, const std::string& last);

// The branches a selection names: "T" for all of the operator's branches, else codes joined by ",". Every code
// must be one of the operator's branches (FILIOPER); the list comes back sorted, without repeats.
std::vector<std::string> selectedBranches(db::Database& db, const std::string& operatorCode,
                                          const std::string& selection);

}  // namespace rnf::server::rdm
