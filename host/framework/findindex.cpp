/*
 * Finds rows by the text of chosen fields through a hash table built in two passes. The
 * constructor turns the sources into slots, one for a set and a field, and sizes the table. read()
 * first counts the values of each bucket, then places the row positions, and can stop and resume
 * between values. find() completes the build, hashes the normalized text and tests the entries of
 * one bucket. The table keeps positions, not texts, so the data sets must outlive the index and
 * keep their index order.
 */
#include "host/framework/findindex.h"

#include "host/data/dataset.h"

#include <QVarLengthArray>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace erp::framework {

using erp::data::ClientDataSet;
using erp::data::row_t;

namespace {

using Buffer = QVarLengthArray<char16_t, 64>;

bool ignored(char16_t c) {
    return c == u' ' || c == u'.' || c == u'-' || c == u'/' || c == u'\t';
}

// Zeros are cut only when every character kept is a digit: "00.42-" gives "42", while "A-007"
// gives "A007". Stored values and searched text both pass through here, so a change applies to
// both sides.
void normalize(QStringView text, Buffer& out) {
    out.clear();
    bool digits = true;
    for (const QChar c : text) {
        if (ignored(c.unicode()))
            continue;
        const char16_t unit = c.unicode();
        out.append(unit < 128 ? (unit >= u'a' && unit <= u'z' ? char16_t(unit - 32) : unit) : c.toUpper().unicode());
        digits = digits && c.isDigit();
    }
    if (!digits || out.isEmpty())
        return;
    qsizetype zeros = 0;
    // Stops before the last character, so that "000" becomes "0" and not an empty value, which
    // could never be found.
    while (zeros + 1 < out.size() && out[zeros] == u'0')
        ++zeros;
    out.remove(0, zeros);
}

std::uint64_t hashOf(const Buffer& value) {
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a over the UTF-16 units
    for (const char16_t c : value) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // The bucket is taken from the low bits, so the high ones are folded into them.
    return hash ^ (hash >> 29);
}

}  // namespace

QString FindIndex::normalized(QStringView text) {
    Buffer value;
    normalize(text, value);
    return QString(reinterpret_cast<const QChar*>(value.constData()), value.size());
}

FindIndex::FindIndex(const std::vector<Source>& sources) {
    for (int source = 0; source < int(sources.size()); ++source) {
        const ClientDataSet* set = sources[size_t(source)].set;
        // A skipped source still uses up its number: Match::source stays the position in the
        // caller's list.
        if (!set || !set->active())
            continue;
        for (const QString& name : sources[size_t(source)].fields)
            if (const erp::data::Field* field = set->findField(name))
                for (int index = 0; index < set->fieldCount(); ++index)
                    if (&set->field(index) == field)
                        slots_.push_back(Slot{source, set, index});
    }
    // slotOf_ keeps a slot's number in one byte.
    if (slots_.size() > std::numeric_limits<std::uint8_t>::max())
        throw std::length_error("too many fields to find in");
    std::size_t entries = 0;
    for (const Slot& slot : slots_)
        entries += slot.set->loadedRowCount();
    if (entries >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many rows to find in");
    // About four entries a bucket: the table stays small enough for the processor's caches while it is counted.
    std::uint64_t buckets = 1;
    // 1000 entries give 256 buckets (128 * 4 is still too few) and a mask of 255; the mask needs a
    // power of two.
    while (buckets * 4 < entries)
        buckets <<= 1;
    mask_ = buckets - 1;
    bucketOf_.reserve(entries);
    starts_.assign(buckets + 1, 0);
}

bool FindIndex::read(std::size_t values) {
    // Every value read and hashed, in reading order; then the entries placed bucket by bucket, in the same order
    // (each a step of its own, `values` at a time).
    const auto empty = std::uint32_t(mask_ + 1);  // the bucket of an empty value: never found
    Buffer value;
    for (; !counted_ && cursor_.slot < slots_.size() && values > 0; ++cursor_.slot, cursor_.position = 0) {
        const Slot& slot = slots_[cursor_.slot];
        const erp::data::Field& field = slot.set->field(slot.field);
        for (; cursor_.position < slot.set->loadedRowCount() && values > 0; ++cursor_.position, --values) {
            ClientDataSet::ReadRowScope scope(*slot.set, slot.set->indexedRow(cursor_.position));
            normalize(field.asString(), value);
            const auto bucket = value.isEmpty() ? empty : std::uint32_t(hashOf(value) & mask_);
            bucketOf_.push_back(bucket);
            // Counted one place further on, so that the running sum below turns counts into
            // starts.
            if (bucket != empty)
                ++starts_[bucket + 1];
        }
        // Out of quota within a set: returning here skips the loop's step, which would reset the
        // position.
        if (cursor_.position < slot.set->loadedRowCount())
            return false;
    }
    if (!counted_) {
        if (cursor_.slot < slots_.size())
            return false;
        // Counts of 2, 0 and 3 stand as 0, 2, 0, 3 and become 0, 2, 2, 5: the third bucket holds
        // entries 2 to 4.
        for (std::uint64_t bucket = 0; bucket <= mask_; ++bucket)
            starts_[bucket + 1] += starts_[bucket];
        // A copy, because placing moves these forward while starts_ must go on marking the bounds.
        fill_.assign(starts_.begin(), starts_.end() - 1);
        rows_.resize(starts_.back());
        slotOf_.resize(starts_.back());
        counted_ = true;
        // The second pass walks the same slots and rows again, so entry matches the order in which
        // bucketOf_ was filled. Each value thus counts twice against the quota: 1000 values at 500
        // a call take four calls.
        cursor_ = {};
    }
    for (; cursor_.slot < slots_.size() && values > 0; ++cursor_.slot, cursor_.position = 0) {
        const row_t rows = slots_[cursor_.slot].set->loadedRowCount();
        for (; cursor_.position < rows && values > 0; ++cursor_.position, ++cursor_.entry, --values) {
            const std::uint32_t bucket = bucketOf_[cursor_.entry];
            if (bucket == empty)
                continue;
            const std::uint32_t at = fill_[bucket]++;
            rows_[at] = std::uint32_t(cursor_.position);  // the set's index position
            slotOf_[at] = std::uint8_t(cursor_.slot);
        }
        if (cursor_.position < rows)
            return false;
    }
    if (cursor_.slot < slots_.size())
        return false;
    // Swapped with an empty vector, since clear() would keep the capacity. A further call finds
    // the cursor at the end and returns true again.
    std::vector<std::uint32_t>().swap(bucketOf_);
    std::vector<std::uint32_t>().swap(fill_);
    return true;
}

// Different texts can share a bucket, so the value is read from the set and normalized again
// before it counts as found.
bool FindIndex::matches(const Slot& slot, row_t row, const QString& wanted) const {
    ClientDataSet::ReadRowScope scope(*slot.set, row);
    return normalized(slot.set->field(slot.field).asString()) == wanted;
}

std::vector<FindIndex::Match> FindIndex::find(QStringView text) {
    read(std::numeric_limits<std::size_t>::max());
    Buffer value;
    normalize(text, value);
    if (value.isEmpty() || slots_.empty())
        return {};
    const QString wanted(reinterpret_cast<const QChar*>(value.constData()), value.size());
    const std::uint64_t bucket = hashOf(value) & mask_;
    // Entries sit field by field: ordered by source and index position, a row matched twice is kept once.
    std::vector<std::pair<int, row_t>> positions;
    for (std::uint32_t at = starts_[bucket]; at < starts_[bucket + 1]; ++at) {
        const Slot& slot = slots_[slotOf_[at]];
        if (matches(slot, slot.set->indexedRow(rows_[at]), wanted))
            positions.emplace_back(slot.source, rows_[at]);
    }
    // Sorted by index position; the storage row is looked up only afterwards, as its number need
    // not follow that order.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<Match> found;
    found.reserve(positions.size());
    for (const auto& [source, position] : positions) {
        // Any slot of the source will do, since they all point to the same set.
        const auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.source == source; });
        found.push_back(Match{source, slot->set->indexedRow(position)});
    }
    return found;
}

// Counts capacity, so the build's working vectors weigh in until read() releases them; slots_ is
// left out.
std::size_t FindIndex::memoryBytes() const {
    return (starts_.capacity() + rows_.capacity() + bucketOf_.capacity() + fill_.capacity()) * sizeof(std::uint32_t) + slotOf_.capacity();
}

}  // namespace erp::framework
