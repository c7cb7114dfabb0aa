#pragma once
// A generation screen opened on a scripted host and an in-process scripted service.

#include "generation/cli_sdx35000.h"
#include "host/testing/scriptedhost.h"
#include "host/testing/scriptedservice.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace branches_test {

// A getFilial packet with the rows (code, name) in the order given.
std::string filialPacket(const std::vector<std::pair<QString, QString>>& rows);

class GenerationScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    TfrmGeraRNF* screen = nullptr;
};

}  // namespace branches_test
