/*
 * Builds JSON packets of items and of taxes whose keys and amounts agree with each other. The
 * field tables feed both a packet's opening list, through header, and a receiving set, through
 * declare. The rows are written by hand in the order of those tables, so a field added or moved
 * there needs the same change in the row code. Values depend on the row number alone, so the same
 * count gives the same bytes.
 */
#include "generate.h"

#include <charconv>
#include <cstdio>

namespace bench {

using erp::data::FieldKind;

const std::vector<FieldDef> kItemFields = {
    {"NUM_SEQ_HEADER", FieldKind::Text, 20},  {"NUM_SEQ_CORPO", FieldKind::Float, 0},
    {"NUM_SEQ_ITEM", FieldKind::Float, 0},    {"NUM_ITEM", FieldKind::Float, 0},
    {"TIP_DOCUMENTO", FieldKind::Text, 3},    {"VLR_ITEM", FieldKind::Float, 0},
    {"NUM_CFOP", FieldKind::Float, 0},        {"VLR_DESCONTO", FieldKind::Float, 0},
    {"VLR_FRETE", FieldKind::Float, 0},       {"VLR_SEGURO", FieldKind::Float, 0},
    {"VLR_OUTRAS_DESP", FieldKind::Float, 0}, {"COD_ITEM", FieldKind::Text, 18},
    {"QTD_ITEM", FieldKind::Float, 0},        {"VLR_UNITARIO", FieldKind::Float, 0},
    {"NUM_NOTA_ORIGEM", FieldKind::Text, 20}, {"COD_SERIE_ORIGEM", FieldKind::Text, 3},
    {"DES_ITEM", FieldKind::Text, 50},        {"COD_CC", FieldKind::Text, 20},
    {"COD_NAT_R_PISCOF", FieldKind::Text, 3}, {"COD_TP_CR_PISCOF", FieldKind::Text, 3},
    {"COD_NT_BC_PISCOF", FieldKind::Text, 3}, {"COD_NAT_FRETE", FieldKind::Text, 1},
    {"COD_NBM", FieldKind::Text, 50},         {"COD_ITEM_NL", FieldKind::Text, 20},
    {"VRTOTAL", FieldKind::Float, 0},
};

const std::vector<FieldDef> kTaxFields = {
    {"NUM_SEQ_HEADER", FieldKind::Text, 20}, {"NUM_SEQ_CORPO", FieldKind::Float, 0},
    {"NUM_SEQ_ITEM", FieldKind::Float, 0},   {"NUM_SEQ_IMPOSTO", FieldKind::Float, 0},
    {"TIP_IMPOSTO", FieldKind::Text, 20},    {"VLR_BASE", FieldKind::Float, 0},
    {"VLR_RED_BASE", FieldKind::Float, 0},   {"VLR_OUTRAS", FieldKind::Float, 0},
    {"PER_IMPOSTO", FieldKind::Float, 0},    {"VLR_IMPOSTO", FieldKind::Float, 0},
    {"TIP_TRIBUTACAO", FieldKind::Text, 3},
};

namespace {

// Both packets take their keys from itemKey, so a change here moves items and taxes together: one
// header covers 10 x 5 = 50 items.
constexpr int kNotesPerHeader = 10;
constexpr int kItemsPerNote = 5;

class Writer {
public:
    explicit Writer(std::size_t reserve) { out_.reserve(reserve); }
    Writer& raw(const char* text) { return out_ += text, *this; }
    // Does no escaping, so the value must hold no quote, backslash or control character.
    Writer& text(std::string_view value) {
        out_.push_back('"');
        out_ += value;
        out_.push_back('"');
        return *this;
    }
    Writer& number(long long value) {
        char buffer[24];
        const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        out_.append(buffer, static_cast<std::size_t>(end - buffer));
        return *this;
    }
    Writer& money(long long cents)  // a value with two decimals, as the database sends it
    {
        char buffer[32];
        // The shortest form that reads back as the same double: 1050 cents give 10.5 and 1000 give
        // 10.
        const char* end = std::to_chars(buffer, buffer + sizeof buffer, cents / 100.0).ptr;
        out_.append(buffer, static_cast<std::size_t>(end - buffer));
        return *this;
    }
    Writer& comma() { return out_.push_back(','), *this; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Leaves the object and its rows array open; the caller adds the rows and then closes both.
void header(Writer& out, const std::vector<FieldDef>& fields) {
    out.raw(R"({"fields":[)");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out.comma();
        out.raw(R"({"name":)").text(fields[i].name).raw(R"(,"type":)");
        if (fields[i].kind == FieldKind::Text)
            out.text("string").raw(R"(,"size":)").number(fields[i].size);
        else
            out.text("float");
        out.raw("}");
    }
    out.raw(R"(],"rows":[)");
}

}  // namespace

// Item 57 is in note 57 / 5 = 11 counted from 0, so its header is 100000 + 11 / 10, padded to
// 0000100001, its note 11 % 10 + 1 = 2 and its item 57 % 5 + 1 = 3.
ItemKey itemKey(int item) {
    const int note = item / kItemsPerNote;
    char header[16];
    std::snprintf(header, sizeof header, "%010d", 100000 + note / kNotesPerHeader);
    return {header, note % kNotesPerHeader + 1, item % kItemsPerNote + 1};
}

std::string itemPacket(int items) {
    Writer out(std::size_t(items) * 330);
    header(out, kItemFields);
    for (int item = 0; item < items; ++item) {
        const ItemKey key = itemKey(item);
        // Runs from 1000 to 500999 cents; the LL keeps the product from overflowing int in a large
        // packet. Item 1 has 8919 cents, a discount of 8919 / 20 = 445, other expenses of 8919 /
        // 50 = 178 and a total of 8919 + 178 - 445 = 8652.
        const long long cents = 1000 + (item * 7919LL) % 500000;
        if (item)
            out.comma();
        out.raw("[").text(key.header).comma().number(key.note).comma().number(key.item).comma().number(key.item);
        out.comma().text("NFE").comma().money(cents).comma().number(5102).comma().money(cents / 20);
        out.comma()
            .money(0)
            .comma()
            .money(0)
            .comma()
            .money(cents / 50)
            .comma()
            .text(std::string(12, '0').append(std::to_string(item % 99991)));
        // The unit price is cut to whole cents, so it need not multiply back to the value: item 1
        // has 2 x 44.59 = 89.18 against 89.19.
        out.comma().number(1 + item % 12).comma().money(cents / (1 + item % 12)).raw(",null,null,");
        out.text(std::string("PRODUTO ").append(std::to_string(item % 99991)).append(" CAIXA COM 12 UNIDADES"))
            .comma()
            .text("CC-0101");
        out.comma().text("101").comma().text("01").comma().text("01").comma().text("0").comma().text("22030000");
        out.comma().text(std::to_string(item % 99991)).comma().money(cents + cents / 50 - cents / 20).raw("]");
    }
    out.raw("]}");
    return out.take();
}

std::string taxPacket(int taxes) {
    static const char* const kinds[] = {"ICMS", "PIS", "COFINS"};
    // Hundredths of a percent, in the order of kinds: 1800 is written as 18, and a base of 8919
    // cents gives 8919 * 1800 / 10000 = 1605 cents, the fraction dropped.
    static const int rates[] = {1800, 165, 760};
    Writer out(std::size_t(taxes) * 90);
    header(out, kTaxFields);
    for (int tax = 0; tax < taxes; ++tax) {
        const ItemKey key = itemKey(tax / 3);
        // The same formula as in itemPacket, on the item number tax / 3, so that a tax's base
        // equals its item's value; the two must change together.
        const long long base = 1000 + ((tax / 3) * 7919LL) % 500000;
        if (tax)
            out.comma();
        out.raw("[").text(key.header).comma().number(key.note).comma().number(key.item).comma().number(tax % 3 + 1);
        out.comma().text(kinds[tax % 3]).comma().money(base).raw(",0,0,").money(rates[tax % 3]);
        out.comma().money(base * rates[tax % 3] / 10000).comma().text(tax % 3 ? "01" : "000").raw("]");
    }
    out.raw("]}");
    return out.take();
}

void declare(erp::data::ClientDataSet& set, const std::vector<FieldDef>& fields) {
    for (const FieldDef& field : fields)
        set.addField(field.name, field.kind, field.size);
}

}  // namespace bench
