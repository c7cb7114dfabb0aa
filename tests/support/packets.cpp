/*
 * Builds the JSON text of a server answer from a field layout and rows given by field name. The
 * layout decides the order of the columns: for each field the matching value is looked up in the
 * row and converted to its wire form. A row may therefore name its fields in any order and leave
 * some out.
 */
#include "tests/support/packets.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>

namespace rnftest {

namespace {

QJsonValue wireValue(const QVariant& value) {
    if (!value.isValid())
        return QJsonValue::Null;
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().toString(Qt::ISODate);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return value.toDouble();
}

}  // namespace

std::string packetJson(Layout layout, const std::vector<Row>& rows) {
    // The fields as the server writes them: name, type and, for a text, its size.
    std::string json = R"({"fields":[)";
    for (const auto& field : layout) {
        // The text ends in '[' only before the first field. After that it ends in '}', and the
        // next field starts with a comma.
        json += (json.back() == '[' ? R"({"name":")" : R"(,{"name":")") + std::string(field.name) + R"(","type":")" +
                std::string(erp::wire::typeName(field.kind)) + '"';
        if (field.kind == erp::wire::FieldKind::Text)
            json += R"(,"size":)" + std::to_string(field.size);
        json += '}';
    }
    QJsonArray data;
    for (const auto& row : rows) {
        QJsonArray values;
        for (const auto& field : layout) {
            QVariant value;
            // The search does not stop at a match, so if a row names a field twice the last value
            // wins.
            for (const auto& [name, given] : row)
                if (field.name == name)
                    value = given;
            values.append(wireValue(value));
        }
        // The failure is not fatal: the packet is still built, without the value that has no
        // field.
        for (const auto& [name, given] : row)
            if (std::none_of(layout.begin(), layout.end(), [&](const auto& field) { return field.name == name; }))
                ADD_FAILURE() << "the packet's layout has no field " << name;
        data.append(values);
    }
    return json + R"(],"rows":)" + QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString() + '}';
}

std::string columnPacket(Layout layout, const char* field, const std::vector<QString>& values) {
    std::vector<Row> rows;
    for (const QString& value : values)
        rows.push_back({{field, value}});
    return packetJson(layout, rows);
}

}  // namespace rnftest
