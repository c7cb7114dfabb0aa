// The report screen base: its own messages, the report code, activation and release.

#include "host/framework/messages.h"
#include "host/report/frmdadosgerrel.h"
#include "host/testing/scriptedhost.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace erp::framework;
using erp::report::TfrmDadosGerRel;
using erp::testing::ScriptedHost;

namespace {
// A minimal derived screen that counts activations in place of the base's handler.
class Reports : public TfrmDadosGerRel {
public:
    Reports() : TfrmDadosGerRel(QStringLiteral("frmRelatorio")) {}
    void FormActivate() override { ++activations; }
    int activations = 0;
};
}  // namespace

TEST(ReportBase, CodesMessagesAndActivation) {
    ScriptedHost host;
    QPointer<Reports> screen = createScreen<Reports>();
    for (const char* key : {"Arq_Rel_Err", "NovoCaption", "NovoPrompt", "VD_TRAD"})
        EXPECT_TRUE(screen->msgPadrao->contains(QString::fromLatin1(key))) << key;
    screen->lblCodRel->setText(QStringLiteral("SDX350"));
    // A prefix by itself is no report code: with no report chosen the result is empty, not
    // "SDX350".
    EXPECT_EQ(screen->selectedReportCode(), QString());
    // Names and codes are paired by position, so one name with no code is refused.
    EXPECT_THROW(screen->setReports({QStringLiteral("Resumo")}, {}), std::invalid_argument);
    screen->setReports({QStringLiteral("Resumo"), QStringLiteral("Inconsistências")},
                       {QStringLiteral("00"), QStringLiteral("01")});
    screen->cbbReportNames->setCurrentIndex(1);
    // The code is the label's text followed by the chosen report's suffix: "SDX350" and "01" give
    // "SDX35001".
    EXPECT_EQ(screen->selectedReportCode(), QStringLiteral("SDX35001"));

    host.onModal([&](QDialog& running) {
        running.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&running));
        // The window may be activated more than once while it opens, so the count has a lower
        // bound only.
        EXPECT_GE(screen->activations, 1);
        running.close();
    });
    EXPECT_EQ(screen->ShowModal(), QDialog::Rejected);
    // Closing posts a deferred delete. It is delivered here by hand, and the QPointer then turns
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(screen);
}
