// Base screens: creation order, names, show and close handlers, release, and the modal dialog base.

#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbgrid.h"
#include "host/framework/frmpadrao.h"
#include "host/framework/frmrotigeral.h"
#include "host/framework/messages.h"
#include "host/framework/pagecontrol.h"
#include "host/report/frmdadosgerrel.h"
#include "host/testing/accessibility.h"
#include "host/testing/scriptedhost.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QPointer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace erp::framework;
using erp::testing::ScriptedHost;

namespace {

// Delivers the deletes that closed screens have posted. No event loop runs between a test's steps,
// so without this call a closed screen would still exist when its QPointer is checked.
void releaseClosed() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A derived screen that counts its handlers' calls and can be told to fail its creation or to
// refuse its closing.
class Screen : public TfrmPadrao {
public:
    Screen() : TfrmPadrao(QStringLiteral("frmTeste")), lblProprio(new QLabel(this)) {
        lblProprio->setObjectName(QStringLiteral("lblProprio"));
        addTopPanel(lblProprio);
        ++alive;
    }
    ~Screen() override { --alive; }
    // Runs from create(), after the constructors, because a virtual call made in the base's
    // constructor would not reach this class. The failure comes after the label is set, so it
    // leaves a creation that is partly done.
    void FormCreate() override {
        TfrmPadrao::FormCreate();
        lblProprio->setText(QStringLiteral("criado"));  // the derived screen's members exist by now
        if (failCreate)
            throw std::runtime_error("falha ao carregar");
    }
    // The count goes up before the refusal, so a refused close is counted as well.
    void FormClose(CloseAction& action) override {
        TfrmPadrao::FormClose(action);
        ++closes;
        if (keepOpen)
            MensErro(QStringLiteral("ainda não"), true);
    }
    void FormShow() override { ++shows; }
    void sbtVerificarClick() override { ++verifies; }

    QLabel* lblProprio;
    // Static because it has to be set before the screen exists. It is shared by the whole test
    // program, so a test that sets it must clear it again.
    static inline bool failCreate = false;
    static inline int alive = 0;
    bool keepOpen = false;
    int closes = 0, shows = 0, verifies = 0;
};

class Dialog : public TfrmRotiGeral {
public:
    Dialog() : TfrmRotiGeral(QStringLiteral("frmDialogo")) {}
    void FormClose(CloseAction& action) override {
        TfrmRotiGeral::FormClose(action);
        ++closes;
    }
    // Close comes on top of whatever the base step does, and the close handler must still run just
    // once.
    void sbtCancelClick() override {  // as a derived dialog does: base step, then close itself
        cancelled = true;
        TfrmRotiGeral::sbtCancelClick();
        Close();
    }
    bool cancelled = false;
    int closes = 0;
};

}  // namespace

TEST(StandardScreen, NamedControlsAndLayout) {
    ScriptedHost host;
    QPointer<Screen> screen = createScreen<Screen>();
    // The controls are looked up by object name through the whole tree, so renaming one breaks
    // this list.
    for (const char* name : {"panMenu", "sbtProcurar", "sbtVerificar", "sbtImprimir", "lblCodTela", "pgcPadrao",
                             "tshFolhaDados", "panDbgPadrao", "scbFolhaDados", "dbgPadrao", "tshFormulario",
                             "panFormulario", "scbFormulario", "panNavigator", "dbtNome", "dbnPadrao", "msgPadrao"})
        EXPECT_NE(screen->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(screen->panMenu->height(), 28);
    // The screen has not been shown, so isVisible would be false. isVisibleTo asks whether the
    // grid would appear if its sheet did.
    EXPECT_TRUE(screen->dbgPadrao->isVisibleTo(screen->tshFolhaDados));
    EXPECT_EQ(screen->pgcPadrao->activePage(), screen->tshFolhaDados);
    for (QWidget* button : {static_cast<QWidget*>(screen->sbtProcurar), static_cast<QWidget*>(screen->sbtVerificar),
                            static_cast<QWidget*>(screen->sbtImprimir)})
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    EXPECT_EQ(screen->lblProprio->text(), QStringLiteral("criado"));
    // This screen was not closed, so no deferred delete is pending and the test releases it
    // itself.
    delete screen;
}

TEST(StandardScreen, ShowCloseAndRelease) {
    ScriptedHost host;
    QPointer<Screen> screen = createScreen<Screen>();
    screen->Show();
    ASSERT_EQ(host.screensShown.size(), 1u);
    EXPECT_EQ(screen->shows, 1);
    screen->sbtVerificar->click();
    EXPECT_EQ(screen->verifies, 1);
    screen->sbtProcurar->click();
    // The search button sends the focus to the grid; the name is read from what the host recorded.
    EXPECT_EQ(host.lastFocusName(), QStringLiteral("dbgPadrao"));

    screen->keepOpen = true;  // a close handler that ends its action keeps the screen
    EXPECT_FALSE(screen->close());
    // Any pending delete is delivered here too, so a screen that is still alive proves that the
    // refused close posted none.
    releaseClosed();
    ASSERT_TRUE(screen);
    EXPECT_EQ(host.errors, QStringList{QStringLiteral("ainda não")});
    screen->keepOpen = false;
    EXPECT_TRUE(screen->close());
    // One call for the refused close and one for the close that went through.
    EXPECT_EQ(screen->closes, 2);
    releaseClosed();
    EXPECT_FALSE(screen);  // released once closed
}

TEST(StandardScreen, AFailingCreationIsShownAndLeavesAScreen) {
    ScriptedHost host;
    Screen::failCreate = true;
    // Built by hand and not through createScreen, which would delete the screen on failure. Here
    // create() returns false and the object remains for the caller to delete.
    auto* screen = new Screen;
    EXPECT_FALSE(screen->create());
    Screen::failCreate = false;
    EXPECT_EQ(host.errors, QStringList{QStringLiteral("falha ao carregar")});
    EXPECT_TRUE(screen->create());  // once only: a second call does not run FormCreate again
    EXPECT_EQ(host.errors.size(), 1);
    delete screen;
}

TEST(StandardScreen, CreateScreenReleasesAFailedCreationAndTellsByNull) {
    ScriptedHost host;
    Screen::failCreate = true;
    // The exception does not reach the caller: null is the sign of failure, and the host has
    // already shown the text.
    EXPECT_EQ(createScreen<Screen>(), nullptr);
    Screen::failCreate = false;
    EXPECT_EQ(host.errors, QStringList{QStringLiteral("falha ao carregar")});  // reported once, by the dispatch
    // The counter is shared with the other tests, so it reaches zero here only if they have
    // released their screens too.
    EXPECT_EQ(Screen::alive, 0);                                               // nothing half-created is left behind

    Screen* screen = createScreen<Screen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->lblProprio->text(), QStringLiteral("criado"));
    delete screen;
}

TEST(DialogBase, EveryWayOfClosingRunsTheCloseHandlerOnce) {
    ScriptedHost host;
    struct Case {
        const char* name;
        std::function<void(Dialog&)> operatorDoes;
        int result;
    };
    // The ways an operator can end the dialog. Confirm alone gives Accepted; the Escape key and
    // the window's own close count as a cancel.
    const Case cases[] = {
        {"confirm", [](Dialog& d) { d.sbtConfirma->click(); }, QDialog::Accepted},
        {"cancel", [](Dialog& d) { d.sbtCancel->click(); }, QDialog::Rejected},
        {"escape", [](Dialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
        {"window close", [](Dialog& d) { d.close(); }, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        // The dialog releases itself after closing, so a QPointer is used to see when it is gone.
        QPointer<Dialog> dialog = createScreen<Dialog>();
        for (const char* name : {"grbDadosRel", "panMenu", "panBotoes", "sbtConfirma", "sbtCancel", "lblCodTela"})
            EXPECT_NE(dialog->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
        // ShowModal blocks, so the script is handed over first. The cast holds because the dialog
        // being run is the one created just above.
        host.onModal([&](QDialog& running) { c.operatorDoes(static_cast<Dialog&>(running)); });
        EXPECT_EQ(dialog->ShowModal(), c.result) << c.name;
        // The release is deferred and not done inside ShowModal, so a caller can still read the
        // dialog's fields once the call returns.
        ASSERT_TRUE(dialog) << c.name;  // still there for the caller's last steps
        // Cancel is the case most likely to run the handler twice, since its click handler calls
        // Close after the base step.
        EXPECT_EQ(dialog->closes, 1) << c.name;
        EXPECT_FALSE(dialog->isVisible());
        releaseClosed();
        EXPECT_FALSE(dialog) << c.name;
    }
    EXPECT_TRUE(host.errors.isEmpty());
}

TEST(Accessibility, EveryIconButtonAndEditOfTheBasesHasAName) {
    ScriptedHost host;
    // These live on the stack and must not be closed here, because closing a screen posts a delete
    // for it.
    Screen screen;
    Dialog dialog;
    TDateEditPlus date(QStringLiteral("depTeste"), QStringLiteral("Data de teste"));
    erp::report::TfrmDadosGerRel reports(QStringLiteral("frmRelatorio"));
    for (QWidget* root : std::initializer_list<QWidget*>{&screen, &dialog, &date, &reports})  // the calendar button too
        EXPECT_EQ(erp::testing::unnamedControls(root).join(", ").toStdString(), "") << root->objectName().toStdString();

    // The counter-check: the helper must also report controls that do lack a name. One with an
    // object name is listed by it, one without is listed by its class and its parent's name.
    QWidget bare;
    bare.setObjectName(QStringLiteral("bare"));
    auto* edit = new QLineEdit(&bare);
    edit->setObjectName(QStringLiteral("edtSemNome"));
    new QToolButton(&bare);
    new QLineEdit(&bare);
    // The edit created last is the one hidden. The parent is not shown either, so the helper
    // cannot go by isVisible, or it would skip the other two controls as well.
    bare.findChildren<QLineEdit*>().back()->hide();  // hidden: not looked at
    EXPECT_EQ(erp::testing::unnamedControls(&bare).join(", ").toStdString(), "edtSemNome, QToolButton in bare");
}
