// The scripted host fails the running test when a screen asks what the test did not script.

#include "fixtures.h"

#include "host/framework/frmrotigeral.h"
#include "host/testing/scriptedhost.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace erp::framework;
using erp::framework::test::Branches;
using erp::testing::ScriptedHost;

TEST(ScriptedHost, UnscriptedQuestionsSearchesAndDialogsFailLoudly) {
    ScriptedHost host;
    // Starts as Yes, so that the No checked below can only come from the host.
    MsgResult answer = MsgResult::Yes;
    // The macro catches the failure raised by its statement and passes if there is exactly one and
    // its text contains the given words.
    EXPECT_NONFATAL_FAILURE(
        answer = MessageDlg(QStringLiteral("Deseja continuar?"), MsgType::Confirmation, MsgButtons::YesNo),
        "no answer queued");
    EXPECT_EQ(answer, MsgResult::No);
    // A message with nothing but an Ok button needs no queued answer.
    EXPECT_EQ(MessageDlg(QStringLiteral("Feito."), MsgType::Information, MsgButtons::Ok), MsgResult::Ok);

    Branches data;
    QString selection = QStringLiteral("T");
    EXPECT_NONFATAL_FAILURE(PesquisaLista(&data.source, QStringLiteral("CDFILIAL"), QString(), false, selection),
                            "no pick queued");
    // 0002 is in the branch list and 0099 is not; one unknown key is enough to fail the pick.
    host.pickInListSearch({QStringLiteral("0002"), QStringLiteral("0099")});
    EXPECT_NONFATAL_FAILURE(PesquisaLista(&data.source, QStringLiteral("CDFILIAL"), QString(), false, selection),
                            "0099 is not among the rows offered");
    // The host records the keys a search offered, in row order, even when the pick fails.
    EXPECT_EQ(host.listSearches.back().keysOffered, (QStringList{QStringLiteral("0001"), QStringLiteral("0002"),
                                                                 QStringLiteral("0003"), QStringLiteral("0010")}));

    TfrmRotiGeral dialog(QStringLiteral("frmSemRoteiro"));
    // Starts as Accepted, so that Rejected is shown to come from the run without a script.
    int result = QDialog::Accepted;
    EXPECT_NONFATAL_FAILURE(result = dialog.ShowModal(), "frmSemRoteiro with no script");
    EXPECT_EQ(result, QDialog::Rejected);
    host.onModal([](QDialog&) {});  // a script that leaves the dialog open: closed for it, and reported
    EXPECT_NONFATAL_FAILURE(dialog.ShowModal(), "left frmSemRoteiro open");

    EXPECT_NONFATAL_FAILURE(DeactiveShowAvi(), "without a show");

    // The initial "x" proves that the empty name was really returned, and the request is recorded
    // although no answer was queued.
    QString file = QStringLiteral("x");
    EXPECT_NONFATAL_FAILURE(file = host.saveFileName(QStringLiteral("Salvar"), QStringLiteral("r.pdf"), QString()),
                            "file name asked with no answer queued");
    EXPECT_EQ(file, QString());  // as if cancelled
    EXPECT_EQ(host.saveRequests.size(), 1u);
}

TEST(ScriptedHost, AnswersInOrderAndPutsThePreviousHostBack) {
    ScriptedHost outer;
    {
        // Creating a host makes it the current one and destroying it puts the previous one back,
        // so hosts must be nested like scopes.
        ScriptedHost inner;
        inner.answer(MsgResult::Yes);
        inner.answer(MsgResult::No);
        // Queued answers are used first in, first out: "1" gets Yes and "2" gets No.
        EXPECT_EQ(MessageDlg(QStringLiteral("1"), MsgType::Confirmation, MsgButtons::YesNo), MsgResult::Yes);
        EXPECT_EQ(MessageDlg(QStringLiteral("2"), MsgType::Confirmation, MsgButtons::YesNo), MsgResult::No);
        EXPECT_EQ(inner.messageTexts(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        EXPECT_EQ(&host(), &inner);
    }
    // The inner host ended with its block, so the outer one is current again.
    EXPECT_EQ(&host(), &outer);
}
