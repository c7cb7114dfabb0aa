/*
 * Groups row numbers by the hash of their keys in two flat arrays. The constructor hashes each
 * row, counts the rows of each bucket, sums the counts into starts and places the rows; candidates
 * then slices out one bucket. Its caller must combine the value hashes from seed 0 in the same
 * column order, because combine depends on order.
 */
#include "host/data/keyindex.h"

#include "host/data/filter.h"

namespace erp::data::detail {

std::uint64_t KeyIndex::combine(std::uint64_t seed, std::uint64_t hash) {
    return (seed ^ hash) * 0x9e3779b97f4a7c15ULL + (seed >> 29);
}

KeyIndex::KeyIndex(const std::vector<const Column*>& keys, row_t rows) {
    std::uint64_t buckets = 1;
    // A power of two, so that a mask can pick the bucket: 5 rows give 8 buckets and mask 7, no
    // rows give one empty bucket.
    while (buckets < rows)
        buckets <<= 1;
    mask_ = buckets - 1;

    std::vector<std::uint32_t> bucketOf(rows);
    starts_.assign(buckets + 1, 0);
    for (row_t row = 0; row < rows; ++row) {
        std::uint64_t hash = 0;
        for (const Column* key : keys)
            hash = combine(hash, valueHash(*key, row));
        bucketOf[row] = static_cast<std::uint32_t>(hash & mask_);
        // Counted one place up, so that the sums below become starts: counts 2, 0, 1 give 0, 2, 2,
        // 3.
        ++starts_[bucketOf[row] + 1];
    }
    for (std::uint64_t b = 0; b < buckets; ++b)
        starts_[b + 1] += starts_[b];

    // Counting sort: each bucket keeps its rows in storage order.
    rows_.resize(rows);
    std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
    for (row_t row = 0; row < rows; ++row)
        rows_[fill[bucketOf[row]]++] = row;
}

std::span<const row_t> KeyIndex::candidates(std::uint64_t combinedHash) const {
    const std::uint64_t bucket = combinedHash & mask_;
    return {rows_.data() + starts_[bucket], rows_.data() + starts_[bucket + 1]};
}

std::size_t KeyIndex::memoryBytes() const {
    return starts_.capacity() * sizeof(std::uint32_t) + rows_.capacity() * sizeof(row_t);
}

}  // namespace erp::data::detail
