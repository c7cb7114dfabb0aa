#pragma once
// The reports screen opened from a generation screen on a scripted host and an in-process scripted service,
// with the branch tables of the client database in a temporary SQLite file.

#include "reports/cli_sdx35020.h"
#include "tests/generation/screenfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QTemporaryDir>

#include <functional>
#include <string>

namespace reports_test {

// A getValidaGeracao packet with these inconsistencies.
std::string validacaoPacket(const std::vector<QString>& texts);

class ReportsTest : public rnftest::ScreenTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The generation screen on "Lista" with 0001 and 0003 picked.
    void pickListOnGenerationScreen();
    // Opens the reports screen with the print button, runs `body` on it while it is open, then closes it.
    void withReports(const std::function<void(TfrmRelatorioRNF&)>& body);
    // The report list of the test: suffixes 00 to 05, SDX35005 being none of the five.
    void offerReports(TfrmRelatorioRNF& reports);
    void chooseReport(TfrmRelatorioRNF& reports, const QString& suffix);
    static void setDates(TfrmRelatorioRNF& reports, QDate first, QDate last);
    static void setStatus(TfrmRelatorioRNF& reports, bool pendentes, bool importadas, bool processadas);
    // Runs a statement on the client database.
    void clientSql(const QString& sql);

    QTemporaryDir clientDir;
};

}  // namespace reports_test
