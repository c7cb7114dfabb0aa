// The real host's services: MDI children, the busy layer, questions, the save dialog and the screen cursor.

#include "host/framework/busyoverlay.h"
#include "host/framework/desktophost.h"
#include "host/framework/buttons.h"
#include "host/framework/frmpadrao.h"
#include "host/framework/frmrotigeral.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace erp::framework;

namespace {

// Runs DesktopHost against a real window and Qt's own dialogs. The fixture shows a main window
// with an MDI area as its centre and installs the host through setHost, so screens made by
// createScreen reach it without being handed it. Calls that open a modal dialog block, so a test
// first queues a zero timer, which fires inside the dialog's event loop and answers it. Tests that
// check a screen's release deliver the pending deletions by hand first.
struct Desktop : ::testing::Test {
    void SetUp() override {
        window.setCentralWidget(area);
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        setHost(&host);
    }
    void TearDown() override {
        // The installed pointer refers to a member of this fixture, so it is cleared before that
        // member is destroyed.
        setHost(nullptr);
        window.close();
    }
    QMainWindow window;
    // Created without a parent: setCentralWidget hands it to the window, which deletes it.
    QMdiArea* area = new QMdiArea;
    QUrl url = QUrl(QStringLiteral("http://srv-rnf:8211/"));
    // Declared last so that it is destroyed first, while the window and the url its second lambda
    // reads still exist. That lambda reads the member at each call, which lets a test change the
    // address halfway.
    DesktopHost host{[] { return QStringLiteral("OP01"); }, [this] { return url; }, &window};
};

class Closing : public TfrmPadrao {
public:
    Closing() : TfrmPadrao(QStringLiteral("frmClosing")) {}
    void FormClose(CloseAction& action) override {
        TfrmPadrao::FormClose(action);
        ++*closes;
    }
    void FormShow() override { ++shows; }
    int shows = 0;
    // Shared so that a test can keep a copy and read the count after the screen itself has been
    // deleted.
    std::shared_ptr<int> closes = std::make_shared<int>(0);
};

}  // namespace

TEST_F(Desktop, ServerAddressIsReadAtEachUse) {
    EXPECT_EQ(host.serverHost(), QStringLiteral("srv-rnf"));
    EXPECT_EQ(host.serverPort(), 8211);
    // This address names no port, so the expected 443 is the https default, not a number taken
    // from the URL.
    url = QUrl(QStringLiteral("https://outro"));
    EXPECT_EQ(host.serverHost(), QStringLiteral("outro"));
    EXPECT_EQ(host.serverPort(), 443);
}

TEST_F(Desktop, ScreensAreMdiChildrenReleasedWhenTheirFrameCloses) {
    QPointer<Closing> screen = createScreen<Closing>();
    const auto closes = screen->closes;
    screen->resize(585, 564);
    screen->Show();
    ASSERT_EQ(area->subWindowList().size(), 1);
    QMdiSubWindow* frame = area->subWindowList().front();
    EXPECT_EQ(frame->widget(), screen.data());
    EXPECT_EQ(area->activeSubWindow(), frame);
    // Minimized first so that the second Show has a state to undo.
    frame->showMinimized();
    screen->Show();  // shown again: restored, not added twice
    EXPECT_EQ(area->subWindowList().size(), 1);
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_EQ(screen->shows, 1);  // restoring is no new show

    frame->close();
    // An object passed to deleteLater goes away only when its DeferredDelete event is delivered.
    // No event loop is running here, so the event is delivered by hand before the pointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(*closes, 1);
    EXPECT_FALSE(screen);
    EXPECT_TRUE(area->subWindowList().isEmpty());
}

// A screen designed larger than the work area opens within it (a large font or scale), never hanging out.
TEST_F(Desktop, AScreenOpensWithinTheWorkArea) {
    QPointer<Closing> screen = createScreen<Closing>();
    // Derived from the viewport, so the screen is too large in both directions whatever size the
    // area got.
    screen->resize(area->viewport()->width() + 300, area->viewport()->height() + 200);
    screen->Show();
    QMdiSubWindow* frame = area->subWindowList().front();
    EXPECT_LE(frame->width(), area->viewport()->width());
    EXPECT_LE(frame->height(), area->viewport()->height());
    frame->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Desktop, BusyLayerNestsAndShowsTheInnermostCaption) {
    host.showBusy(&window, 1);
    // The same pointer is checked through the whole sequence, so a nested show has to reuse this
    // overlay and the last hide has to hide it, not delete it. Depth runs 1, 2, 1, 0 and stays 0.
    auto* overlay = window.findChild<BusyOverlay*>();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_EQ(overlay->caption(), QStringLiteral("Gerando RNF..."));
    host.showBusy(&window, 6);
    EXPECT_EQ(overlay->caption(), QStringLiteral("Carregando dados..."));
    host.hideBusy();
    EXPECT_EQ(overlay->caption(), QStringLiteral("Gerando RNF..."));
    EXPECT_TRUE(overlay->isVisible());
    host.hideBusy();
    EXPECT_FALSE(overlay->isVisible());
    host.hideBusy();  // one hide too many changes nothing
    EXPECT_EQ(overlay->depth(), 0);
}

TEST_F(Desktop, QuestionsReturnTheButtonPressed) {
    struct Case {
        const char* press;
        MsgButtons buttons;
        MsgResult expected;
    };
    // An empty text stands for the Escape key, which must count as No in a Yes/No question.
    for (const Case& c : {Case{"Sim", MsgButtons::YesNo, MsgResult::Yes}, Case{"Não", MsgButtons::YesNo, MsgResult::No},
                          Case{"", MsgButtons::YesNo, MsgResult::No},  // Escape
                          Case{"OK", MsgButtons::Ok, MsgResult::Ok}}) {
        // Queued before messageDialog blocks. Capturing by reference is enough because the call
        // returns within the same loop pass, while the case is still alive.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("ERP"));
            if (*c.press == 0) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            // Buttons are found by the text they display, so the case table also fixes the labels.
            // A new case must spell its label exactly, since only a click ends the dialog here.
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QString::fromUtf8(c.press))
                    button->click();
        });
        EXPECT_EQ(host.messageDialog(QStringLiteral("Deseja continuar?"), MsgType::Confirmation, c.buttons), c.expected)
            << c.press;
    }
}

TEST_F(Desktop, TheSaveDialogStartsInTheFolderUsedLast) {
    QTemporaryDir settings, chosenFolder;
    // Sends user-scope INI settings to an empty temporary folder, so no folder is remembered there
    // at the start and the real user's INI files stay untouched. It affects only QSettings objects
    // created afterwards.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QString startedIn;
    const auto answer = [&](const QString& chosen) {
        // The chosen name is copied because the timer fires after this lambda has returned and its
        // parameter is gone.
        QTimer::singleShot(0, [&, chosen] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // Read before a file is selected, since selecting one can move the dialog to another
            // folder.
            startedIn = dialog->directory().absolutePath();
            if (chosen.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(chosen);
            // QFileDialog's accept is protected, so it is invoked by name through the meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
    };
    const QString file = chosenFolder.filePath(QStringLiteral("relatorio.pdf"));
    answer(file);
    EXPECT_EQ(
        host.saveFileName(QStringLiteral("Salvar"), QStringLiteral("SDX35001.pdf"), QStringLiteral("PDF (*.pdf)")),
        file);
    answer(QString());  // cancelled
    EXPECT_EQ(
        host.saveFileName(QStringLiteral("Salvar"), QStringLiteral("SDX35001.pdf"), QStringLiteral("PDF (*.pdf)")),
        QString());
    // The value comes from the second, cancelled dialog, which overwrote the first one's: it
    // opened in the folder where the first file was chosen.
    EXPECT_EQ(startedIn, QDir(chosenFolder.path()).absolutePath());
}

TEST_F(Desktop, ScreenCursor) {
    host.setScreenCursor(Qt::WaitCursor);
    EXPECT_EQ(host.screenCursor(), Qt::WaitCursor);
    host.setScreenCursor(Qt::WaitCursor);  // set twice, one return to the default is enough
    host.setScreenCursor(Qt::ArrowCursor);
    // Qt stacks override cursors, so two pushes would need two restores. A null pointer here shows
    // that the stack is empty after a single return to the arrow.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(host.screenCursor(), Qt::ArrowCursor);
}

TEST_F(Desktop, ModalScreensOpenOverTheClient) {
    QPointer<TfrmRotiGeral> dialog = createScreen<TfrmRotiGeral>(QStringLiteral("frmModal"));
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), dialog.data());
        dialog->sbtConfirma->click();
    });
    EXPECT_EQ(dialog->ShowModal(), QDialog::Accepted);
    // The dialog must outlive ShowModal so the caller can still read its fields. It is released
    // only when the deferred deletion is delivered below.
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), &window);
    // Having a parent does not embed it: it remains a top-level window owned by the main window.
    EXPECT_TRUE(dialog->isWindow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
}
