#pragma once
// Hash index over a combination of key columns, built once per load, so that an equality filter
// costs O(rows found) instead of O(rows loaded). Rows are bucketed by the combined hash of their key
// values; a lookup returns the bucket's rows in storage order, which the caller checks exactly.

#include "host/data/column.h"

#include <cstdint>
#include <span>
#include <vector>

namespace erp::data::detail {

class KeyIndex {
public:
    KeyIndex(const std::vector<const Column*>& keys, row_t rows);

    static std::uint64_t combine(std::uint64_t seed, std::uint64_t hash);
    std::span<const row_t> candidates(std::uint64_t combinedHash) const;
    std::size_t memoryBytes() const;

private:
    std::uint64_t mask_ = 0;
    std::vector<std::uint32_t> starts_;  // bucket b holds rows_[starts_[b] .. starts_[b + 1])
    std::vector<row_t> rows_;
};

}  // namespace erp::data::detail
