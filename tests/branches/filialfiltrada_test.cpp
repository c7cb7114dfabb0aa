// The filtered-branches dialog SDX35010, opened from the generation screen.

#include "screenfixture.h"

#include "branches/cli_sdx35010.h"
#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "tests/support/screendriver.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTest>

#include <functional>

using namespace branches_test;

namespace {

// Adds to the generation screen fixture two ways of driving the dialog through the screen's own
// button.
class FilialFiltrada : public GenerationScreenTest {
protected:
    // Clicks the generation screen's filtered-branches button; `script` runs while the dialog is shown.
    void openFromButton(std::function<void(TfrmFilialFiltrada&)> script) {
        // The script has to be registered before the click, because the dialog is shown and closed
        // within it. ASSERT_NE leaves only this lambda, so a dialog of another type is recorded as
        // a failure and the script is skipped.
        host.onModal([script = std::move(script)](QDialog& dialog) {
            auto* filiais = qobject_cast<TfrmFilialFiltrada*>(&dialog);
            ASSERT_NE(filiais, nullptr);
            script(*filiais);
        });
        screen->btnFilialFiltrada->click();
    }

    // Opens the dialog and returns the memo's text, confirming the dialog.
    QString memoText() {
        // The script fills this local by reference, which works because openFromButton returns
        // only after the dialog has closed.
        QString text;
        openFromButton([&](TfrmFilialFiltrada& dialog) {
            text = dialog.memFIliais->toPlainText();
            EXPECT_EQ(dialog.memFIliais->geometry(), QRect(2, 15, 344, 152));  // fills the group box
            const QLabel& code = *dialog.lblCodTela;                           // the screen code is shown whole
            EXPECT_LE(code.fontMetrics().horizontalAdvance(code.text()), code.contentsRect().width());
            dialog.sbtConfirma->click();
        });
        return text;
    }
};

// Each line is code, " - " and name, in the packet's order and not sorted: 0002 stays before 0001.
// The name " Loja  Aeroporto " keeps its leading blank, hence two blanks after the dash.
TEST_F(FilialFiltrada, MemoListsEveryBranchAsReturnedOneLineEach) {
    const struct {
        std::vector<std::pair<QString, QString>> rows;
        QString memo;
    } cases[] = {
        {{}, ""},  // an operator without branches: an empty memo, no error
        {{{"0002", "Loja Shopping Norte"}, {"0001", "Loja Centro"}}, "0002 - Loja Shopping Norte\n0001 - Loja Centro"},
        {{{"0003", " Loja  Aeroporto "}}, "0003 -  Loja  Aeroporto "},  // nothing trimmed
    };
    for (const auto& c : cases) {
        service.reply("getFilial", filialPacket(c.rows));
        EXPECT_EQ(memoText(), c.memo);
        EXPECT_EQ(screen->cdsFilial->recordCount(), int(c.rows.size()));  // the screen's list was refilled
    }
    // One dialog per case, the empty list included.
    EXPECT_EQ(host.modalRuns, 3);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
}

// The branches come from the service at each opening, not from the list or selection the screen
// already holds.
TEST_F(FilialFiltrada, EachOpeningLoadsAgainWhateverTheScreenSelected) {
    service.reply("getFilial", filialPacket({{"0001", "Loja Centro"}}));
    EXPECT_EQ(memoText(), "0001 - Loja Centro");

    // The generation screen now holds a picked list; the dialog still lists every branch of the operator.
    service.reply("getFilial", filialPacket({{"0001", "Loja Centro"}, {"0004", "Loja Praia"}}));
    // "Lista" comes first because the search button is enabled only under it.
    screen->rbtFilialL->click();
    host.pickInListSearch({"0004"});
    screen->btpFilial->click();
    QString memo;
    // The memo is read before reject, while the dialog is still there.
    host.onModal([&](QDialog& dialog) {
        memo = qobject_cast<TfrmFilialFiltrada*>(&dialog)->memFIliais->toPlainText();
        dialog.reject();
    });
    // Opened directly and not by the button, which is disabled while "Lista" is selected. The
    // second argument supplies the screen's own way of loading the operator's branches.
    Cli_sdx35010::CriaFilialFiltrada(*screen->cdsFilial, [this] { return screen->filiaisDoOperador(); });

    EXPECT_EQ(memo, "0001 - Loja Centro\n0004 - Loja Praia");
    // The dialog shows every branch but leaves the picked selection alone. The three reads are the
    // first opening, the list search and this opening.
    EXPECT_EQ(screen->stFilialSel, "0004");
    ASSERT_EQ(service.callCount("getFilial"), 3);
    for (const auto& call : service.callsOf("getFilial"))
        EXPECT_EQ(call.params, R"(["OP01"])");
}

// Four ways out of the dialog, of which only the confirm button may set boFrmClose; the other
// state must end the same for all of them.
TEST_F(FilialFiltrada, ConfirmAndCancelBothCloseOnlyTheFlagDiffers) {
    service.reply("getFilial", filialPacket({{"0001", "Loja Centro"}}));
    const struct {
        const char* name;
        std::function<void(TfrmFilialFiltrada&)> close;
        bool confirmed;
    } cases[] = {
        {"Confirma", [](TfrmFilialFiltrada& d) { d.sbtConfirma->click(); }, true},
        {"Cancela", [](TfrmFilialFiltrada& d) { d.sbtCancel->click(); }, false},
        {"Esc", [](TfrmFilialFiltrada& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"Fechar janela", [](TfrmFilialFiltrada& d) { d.close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag starts at the opposite of the expected result, so a value left from before
        // cannot make the case pass.
        Cli_sdx35010::boFrmClose = !c.confirmed;
        // A QPointer turns null when the dialog is destroyed, so it can be examined after closing
        // without touching a deleted object.
        QPointer<TfrmFilialFiltrada> shown;
        openFromButton([&](TfrmFilialFiltrada& dialog) {
            shown = &dialog;
            EXPECT_TRUE(Cli_sdx35010::boIdCriado);
            EXPECT_FALSE(Cli_sdx35010::boFrmClose);  // every new dialog starts unconfirmed
            EXPECT_EQ(Cli_sdx35010::frmFilialFiltrada, &dialog);
            c.close(dialog);
        });
        EXPECT_EQ(Cli_sdx35010::boFrmClose, c.confirmed);
        EXPECT_FALSE(Cli_sdx35010::boIdCriado);
        // Deletions put off to the event loop are carried out here; without this the checks below
        // would see the dialog before its pending deletion.
        rnftest::flushDeferredDeletes();
        EXPECT_TRUE(shown.isNull() || !shown->isVisible());
        // Holds in both outcomes: both pointers are null once the dialog is destroyed, or both
        // still point to it.
        EXPECT_EQ(Cli_sdx35010::frmFilialFiltrada, shown.data());  // never left dangling
    }
    EXPECT_EQ(host.modalRuns, 4);
    EXPECT_EQ(service.callCount("getFilial"), 4);
}

TEST_F(FilialFiltrada, HourglassOnlyWhileTheDialogIsBeingCreated) {
    std::vector<Qt::CursorShape> duringLoad;
    // The handler runs while the branches are being requested, which is the moment the hourglass
    // must be up.
    service.handle("getFilial", [&](const QString&, std::string_view) {
        duringLoad.push_back(host.screenCursor());
        return erp::testing::ScriptedService::ok(filialPacket({{"0001", "Loja Centro"}}));
    });
    // Starts with a shape that the check below does not accept, so a dialog that never ran would
    // be noticed.
    Qt::CursorShape whileShown = Qt::BlankCursor;
    openFromButton([&](TfrmFilialFiltrada& dialog) {
        whileShown = host.screenCursor();
        dialog.sbtConfirma->click();
    });

    // The single element also shows that one opening makes one request.
    EXPECT_EQ(duringLoad, std::vector<Qt::CursorShape>{Qt::WaitCursor});
    EXPECT_EQ(whileShown, Qt::ArrowCursor);
    // Exactly one change each way; SetUp cleared the changes made while the screen was opened.
    EXPECT_EQ(host.cursorChanges, (std::vector<Qt::CursorShape>{Qt::WaitCursor, Qt::ArrowCursor}));
}

// A failed load must leave no trace: the cursor is back to the arrow, and the created flag and the
// dialog pointer are clear, so the next opening starts afresh.
TEST_F(FilialFiltrada, FailedLoadIsReportedShowsNothingAndTheNextOpeningWorks) {
    service.fail("getFilial", "Falha ao consultar as filiais.");
    screen->btnFilialFiltrada->click();  // no modal run is scripted: showing one would fail the test

    EXPECT_EQ(host.errors, QStringList({"Falha ao consultar as filiais."}));
    EXPECT_EQ(host.modalRuns, 0);
    EXPECT_EQ(host.screenCursor(), Qt::ArrowCursor);
    EXPECT_FALSE(Cli_sdx35010::boIdCriado);
    EXPECT_EQ(Cli_sdx35010::frmFilialFiltrada, nullptr);

    service.reply("getFilial", filialPacket({{"0001", "Loja Centro"}}));
    EXPECT_EQ(memoText(), "0001 - Loja Centro");
}

// The limit applies to the listed text and the typed text together.
TEST_F(FilialFiltrada, OperatorTypingIsLimitedButTheListIsKept) {
    service.reply("getFilial", filialPacket({{"0001", "Loja Centro"}}));
    QString memo;
    openFromButton([&](TfrmFilialFiltrada& dialog) {
        // Text is inserted at the cursor, so it must be at the end for the list to stay in front.
        dialog.memFIliais->moveCursor(QTextCursor::End);
        // The list already takes 18 characters ("0001 - Loja Centro"), so of the kMemoMaxLength
        // typed only kMemoMaxLength - 18 fit.
        dialog.memFIliais->insertPlainText(QString(TfrmFilialFiltrada::kMemoMaxLength, QLatin1Char('x')));
        memo = dialog.memFIliais->toPlainText();
        dialog.sbtCancel->click();
    });
    EXPECT_EQ(memo.size(), TfrmFilialFiltrada::kMemoMaxLength);
    // The first x directly after the name shows that the excess was cut from the typing and not
    // from the list.
    EXPECT_TRUE(memo.startsWith("0001 - Loja Centrox"));
}

}  // namespace
