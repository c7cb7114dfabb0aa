#pragma once
// Packets shaped like a large search: items and their taxes, as the server sends them.

#include "host/data/dataset.h"

#include <string>
#include <vector>

namespace bench {

struct FieldDef {
    const char* name;
    erp::data::FieldKind kind;
    int size;
};

extern const std::vector<FieldDef> kItemFields;  // the 25 fields of cdsItensRNF
extern const std::vector<FieldDef> kTaxFields;   // the 11 fields of cdsImpostosRNF

// Keys of one item: NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM.
struct ItemKey {
    std::string header;
    int note;
    int item;
};

// 3 taxes per item; items numbered header by header, 10 notes a header, 5 items a note.
std::string itemPacket(int items);
std::string taxPacket(int taxes);
ItemKey itemKey(int item);  // the key of item number `item` (0-based) of those packets

void declare(erp::data::ClientDataSet& set, const std::vector<FieldDef>& fields);

}  // namespace bench
