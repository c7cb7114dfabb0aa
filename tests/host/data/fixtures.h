#pragma once
// Small data sets for the data set tests: a packet is written as JSON rows beside its field list.

#include "host/data/dataset.h"

#include <QDate>

#include <QLocale>

#include <string>

namespace fixtures {

// {"fields":<fields>,"rows":[<rows>]}
inline std::string packet(const std::string& fields, const std::string& rows) {
    return R"({"fields":)" + fields + R"(,"rows":[)" + rows + "]}";
}

// The values of one field over the current view, joined by "|", read by walking first/next/eof.
inline std::string column(erp::data::ClientDataSet& set, const QString& name) {
    std::string out;
    for (set.first(); !set.eof(); set.next()) {
        if (!out.empty())
            out += "|";
        out += set.fieldByName(name).asString().toStdString();
    }
    return out;
}

// Every test reads numbers in the Brazilian locale.
struct BrazilianLocale {
    BrazilianLocale() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
    ~BrazilianLocale() { QLocale::setDefault(QLocale::c()); }
};

}  // namespace fixtures
