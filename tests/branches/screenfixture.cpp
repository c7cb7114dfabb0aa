#include "screenfixture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>

namespace branches_test {

std::string filialPacket(const std::vector<std::pair<QString, QString>>& rows)
{
    QJsonArray values;
    for (const auto& [code, name] : rows)
        values.append(QJsonArray{QStringLiteral("N"), code, name});
    const QByteArray rowsJson = QJsonDocument(values).toJson(QJsonDocument::Compact);
    return R"({"fields":[{"name":"IDMARCADO","type":"string","size":1},)"
           R"({"name":"CDFILIAL","type":"string","size":4},)"
           R"({"name":"NMFILIAL","type":"string","size":30}],"rows":)" +
           rowsJson.toStdString() + "}";
}

void GenerationScreenTest::SetUp()
{
    service.reply(QStringLiteral("getStatusJob"), R"({"fields":[{"name":"STATUS","type":"string","size":30}],)"
                                                  R"("rows":[["SUCCEEDED"]]})");
    service.install();
    Cli_sdx35000::criaGeraRNF();
    ASSERT_TRUE(Cli_sdx35000::boCriado);
    screen = Cli_sdx35000::frmGeraRNF;
    service.clearCalls();
    host.cursorChanges.clear();
}

void GenerationScreenTest::TearDown()
{
    if (Cli_sdx35000::boCriado)
        screen->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace branches_test
