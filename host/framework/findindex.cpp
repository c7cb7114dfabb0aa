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

void normalize(QStringView text, Buffer& out) {
    out.clear();
    bool digits = true;
    for (const QChar c : text) {
        if (ignored(c.unicode()))
            continue;
        out.append(c.toUpper().unicode());
        digits = digits && c.isDigit();
    }
    if (!digits || out.isEmpty())
        return;
    qsizetype zeros = 0;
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
        if (!set || !set->active())
            continue;
        for (const QString& name : sources[size_t(source)].fields)
            if (const erp::data::Field* field = set->findField(name))
                for (int index = 0; index < set->fieldCount(); ++index)
                    if (&set->field(index) == field)
                        slots_.push_back(Slot{source, set, index});
    }
    if (slots_.size() > std::numeric_limits<std::uint8_t>::max())
        throw std::length_error("too many fields to find in");
    std::size_t entries = 0;
    for (const Slot& slot : slots_)
        entries += slot.set->loadedRowCount();
    if (entries >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many rows to find in");
    std::uint64_t buckets = 1;
    while (buckets < entries)
        buckets <<= 1;
    mask_ = buckets - 1;

    // One pass reads and hashes every value; the entries are then placed bucket by bucket, in reading order.
    std::vector<std::uint32_t> bucketOf;
    bucketOf.reserve(entries);
    rows_.resize(entries);
    slotOf_.resize(entries);
    starts_.assign(buckets + 1, 0);
    Buffer value;
    for (const Slot& slot : slots_) {
        const erp::data::Field& field = slot.set->field(slot.field);
        for (row_t position = 0; position < slot.set->loadedRowCount(); ++position) {
            ClientDataSet::ReadRowScope scope(*slot.set, slot.set->indexedRow(position));
            normalize(field.asString(), value);
            const auto bucket = std::uint32_t(value.isEmpty() ? buckets : hashOf(value) & mask_);
            bucketOf.push_back(bucket);  // `buckets`: an empty value, never found
            if (bucket < buckets)
                ++starts_[bucket + 1];
        }
    }
    for (std::uint64_t bucket = 0; bucket < buckets; ++bucket)
        starts_[bucket + 1] += starts_[bucket];
    std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
    std::size_t entry = 0;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot)
        for (row_t position = 0; position < slots_[slot].set->loadedRowCount(); ++position, ++entry) {
            const std::uint32_t bucket = bucketOf[entry];
            if (bucket == buckets)
                continue;
            const std::uint32_t at = fill[bucket]++;
            rows_[at] = std::uint32_t(position);  // the set's index position
            slotOf_[at] = std::uint8_t(slot);
        }
    rows_.resize(starts_.back());
    slotOf_.resize(starts_.back());
}

bool FindIndex::matches(const Slot& slot, row_t row, const QString& wanted) const {
    ClientDataSet::ReadRowScope scope(*slot.set, row);
    return normalized(slot.set->field(slot.field).asString()) == wanted;
}

std::vector<FindIndex::Match> FindIndex::find(QStringView text) const {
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
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<Match> found;
    found.reserve(positions.size());
    for (const auto& [source, position] : positions) {
        const auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.source == source; });
        found.push_back(Match{source, slot->set->indexedRow(position)});
    }
    return found;
}

std::size_t FindIndex::memoryBytes() const {
    return starts_.capacity() * sizeof(std::uint32_t) + rows_.capacity() * sizeof(std::uint32_t) + slotOf_.capacity();
}

}  // namespace erp::framework
