#include "screenfixture.h"

#include "tests/support/screendriver.h"
#include "tests/generation/screenfixture.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace branches_test {

std::string filialPacket(const std::vector<std::pair<QString, QString>>& rows) {
    QJsonArray values;
    for (const auto& [code, name] : rows)
        values.append(QJsonArray{QStringLiteral("N"), code, name});
    const QByteArray rowsJson = QJsonDocument(values).toJson(QJsonDocument::Compact);
    return R"({"fields":[{"name":"IDMARCADO","type":"string","size":1},)"
           R"({"name":"CDFILIAL","type":"string","size":4},)"
           R"({"name":"NMFILIAL","type":"string","size":30}],"rows":)" +
           rowsJson.toStdString() + "}";
}

void GenerationScreenTest::SetUp() {
    service.reply(QStringLiteral("getStatusJob"), rnftest::textPacket("STATUS", {"SUCCEEDED"}));
    service.install();
    screen = rnftest::openGenerationScreen();
    ASSERT_NE(screen, nullptr);
    service.clearCalls();
    host.cursorChanges.clear();
}

void GenerationScreenTest::TearDown() {
    rnftest::closeGenerationScreen();
}

}  // namespace branches_test
