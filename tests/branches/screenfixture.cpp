/*
 * Supplies the branch packets and the opened screen that the branch tests start from. The service
 * is scripted and installed before the screen opens, and the recordings are cleared afterwards, so
 * tests count only what they cause themselves.
 */
#include "screenfixture.h"

#include "tests/support/screendriver.h"
#include "tests/generation/screenfixture.h"

namespace branches_test {

// Every row starts unmarked ("N"); no rows give a valid empty packet.
std::string filialPacket(const std::vector<std::pair<QString, QString>>& rows) {
    std::vector<rnftest::Row> packet;
    for (const auto& [code, name] : rows)
        packet.push_back({{"IDMARCADO", QStringLiteral("N")}, {"CDFILIAL", code}, {"NMFILIAL", name}});
    return rnftest::packetJson(rnftest::packets::kOperatorBranches, packet);
}

void GenerationScreenTest::SetUp() {
    // The job status is answered before opening, so a status request made by the opening screen
    // finds a reply.
    service.reply(QStringLiteral("getStatusJob"), rnftest::jobStatusPacket({"SUCCEEDED"}));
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
