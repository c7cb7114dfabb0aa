#pragma once
// A find over loaded data sets: every value of the fields named, indexed once by its normalized text, so that
// a find costs the rows it finds whatever the sets hold. The text is compared without blanks, dots, dashes and
// slashes, in capitals, and a number without its leading zeros: "123.456.789-09" finds the CPF 12345678909,
// "42" the note "000042".

#include "host/data/packet.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace erp::data {
class ClientDataSet;
}

namespace erp::framework {

class FindIndex {
public:
    struct Source {
        const erp::data::ClientDataSet* set;
        std::vector<QString> fields;  // fields the set lacks are left out
    };
    struct Match {
        int source;             // position in the sources given
        erp::data::row_t row;   // storage row of that set
        bool operator==(const Match&) const = default;
    };

    // An index of every row of every source, in each set's index order, read by read() or at the first find. The
    // sets must not be loaded again while the index lives (make another one then); filters do not matter.
    explicit FindIndex(const std::vector<Source>& sources);

    // Reads up to `values` more values (a step of a build spread over idle moments); true once all are read and
    // the index is complete.
    bool read(std::size_t values);

    // The rows with a value equal to `text` once normalized: the sources in their order, each set's rows in its
    // index order, a row once even when several of its fields match. None for a text that normalizes to nothing.
    // Reads first what read() has not.
    std::vector<Match> find(QStringView text);

    static QString normalized(QStringView text);
    std::size_t memoryBytes() const;

private:
    struct Slot {
        int source;
        const erp::data::ClientDataSet* set;
        int field;
    };
    bool matches(const Slot& slot, erp::data::row_t row, const QString& wanted) const;

    std::vector<Slot> slots_;
    std::uint64_t mask_ = 0;
    std::vector<std::uint32_t> starts_;  // bucket b holds entries starts_[b] .. starts_[b + 1]
    std::vector<std::uint32_t> rows_;  // positions in the index order of the entry's set
    std::vector<std::uint8_t> slotOf_;
    // While the index is built: each value's bucket in reading order, where the next entry of each bucket goes,
    // and where the reading (then the placing) goes on.
    std::vector<std::uint32_t> bucketOf_;
    std::vector<std::uint32_t> fill_;
    struct Cursor {
        std::size_t slot = 0;
        erp::data::row_t position = 0;
        std::size_t entry = 0;
    } cursor_;
    bool counted_ = false;  // every value read: the entries are being placed
};

}  // namespace erp::framework
