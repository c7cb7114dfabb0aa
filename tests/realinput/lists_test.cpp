// The client's main window and the generation screen on a desktop, driven by a person's keys and clicks: the
// window's frame on the screen and every detail field whole at the size it opens at (screenshots of each
// screen size under build/artifacts/), a list copied with Ctrl+C, "Exportar tudo…" from the keyboard with
// Portuguese file dialog, and a long export stopped with a click on "Cancelar".

#include "host/app/appsettings.h"
#include "host/app/mainwindow.h"
#include "host/app/modules.h"
#include "host/app/windowmemory.h"
#include "host/data/dataset.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbgrid.h"
#include "host/framework/desktophost.h"
#include "host/framework/pagecontrol.h"
#include "host/net/session.h"
#include "tests/e2e/e2esupport.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QElapsedTimer>
#include <QPointer>
#include <QMdiSubWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

using realinput::waitFor;

class ClientDesktop : public realinput::DesktopScreenTest {
protected:
    // The client's own main window, with its settings, shown where and as it was left.
    std::unique_ptr<QMainWindow> createWindow() override {
        erp::app::translateQt(QLocale(QLocale::Portuguese, QLocale::Brazil));
        settings = std::make_unique<erp::app::AppSettings>(dir.filePath("erp-client.ini"));
        auto client = std::make_unique<erp::app::MainWindow>(*settings, modules);
        mainWindow = client.get();
        return client;
    }
    void showWindow() override {
        erp::app::restoreWindowGeometry(*mainWindow, *settings);
        erp::app::showAsLeft(*mainWindow, *settings);
    }

    // Types the period into the criteria and searches with F5, as a person does; true once the lists are in.
    bool search(TfrmGeraRNF& screen, int firstDaysAgo, int lastDaysAgo) {
        const QDate today = QDate::currentDate();
        for (auto [edit, day] : {std::pair{screen.depRNFde, today.addDays(-firstDaysAgo)},
                                 std::pair{screen.depRNFate, today.addDays(-lastDaysAgo)}}) {
            if (!realinput::click(edit) || !waitFor([edit] { return edit->hasFocus(); }))
                return false;
            realinput::key(QStringLiteral("ctrl+a"));
            realinput::key(QStringLiteral("BackSpace"));
            realinput::key(QStringLiteral("Home"));
            realinput::type(day.toString(QStringLiteral("ddMMyyyy")));
        }
        realinput::key(QStringLiteral("F5"));
        return waitFor([&] { return screen.cdsFilialRNF->active() && screen.cdsFilialRNF->recordCount() > 0 &&
                                    screen.pgcPadrao->activePage() == screen.tshFolhaDados && !QApplication::activeModalWidget(); },
                       120000);
    }

    QTemporaryDir dir;
    erp::app::ModuleRegistry modules;
    std::unique_ptr<erp::app::AppSettings> settings;
    erp::app::MainWindow* mainWindow = nullptr;  // the base's window
};

// The main window's frame, title bar included, lies on the screen; the generation screen opens at a size that
// shows every detail field whole where the screen has the room (and never larger than the work area); where it
// has not, every field is reached by scrolling its pane.
TEST_F(ClientDesktop, TheWindowsFitTheScreenAndTheDetailFieldsShowWhole) {
    const QRect available = window->screen()->availableGeometry();
    const QString size = QStringLiteral("%1x%2").arg(available.width()).arg(available.height());
    ASSERT_TRUE(waitFor([&] { return window->frameGeometry() != window->geometry(); })) << "framed by openbox";
    QTest::qWait(1000);
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on " << size.toStdString();
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    auto* frame = qobject_cast<QMdiSubWindow*>(screen->parentWidget());
    ASSERT_TRUE(frame);
    EXPECT_TRUE(mainWindow->mdiArea()->viewport()->rect().contains(frame->geometry()))
        << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height() << " in "
        << mainWindow->mdiArea()->viewport()->width() << "x" << mainWindow->mdiArea()->viewport()->height();
    ASSERT_TRUE(search(*screen, 10, 10));
    realinput::screenshot(QStringLiteral("sizes-%1-filiais").arg(size));
    const bool roomy = available.height() >= 768;
    for (int tab = 1; tab <= 4; ++tab) {
        realinput::key(QStringLiteral("ctrl+Tab"));
        ASSERT_TRUE(waitFor([&] { return screen->pgcPadrao->indexOf(screen->pgcPadrao->activePage()) == tab; }))
            << "tab " << tab;
        erp::framework::TTabSheet* page = screen->pgcPadrao->activePage();
        QTest::qWait(200);
        realinput::screenshot(QStringLiteral("sizes-%1-%2").arg(size, page->objectName()));
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            if (!edit->isVisibleTo(page))
                continue;
            if (!roomy)  // reached by scrolling its pane
                for (QWidget* up = edit->parentWidget(); up; up = up->parentWidget())
                    if (auto* scroll = qobject_cast<QScrollArea*>(up))
                        if (QWidget* content = scroll->widget()) {  // the whole edit (ensureWidgetVisible: its cursor)
                            const QPoint at = edit->mapTo(content, edit->rect().center());
                            scroll->ensureVisible(at.x(), at.y(), edit->width() / 2 + 1, edit->height() / 2 + 1);
                        }
            QTest::qWait(10);
            EXPECT_EQ(edit->visibleRegion().boundingRect(), edit->rect())
                << edit->objectName().toStdString() << " on " << page->objectName().toStdString() << " at "
                << size.toStdString();
        }
    }
    // The job bar and the navigator stay in reach.
    for (QWidget* bar : {static_cast<QWidget*>(screen->panJob), static_cast<QWidget*>(screen->panNavigator)})
        EXPECT_FALSE(bar->visibleRegion().isEmpty()) << bar->objectName().toStdString();
}

class ExportByHand : public ClientDesktop {
protected:
    QStringList demoOptions() const override { return {QStringLiteral("--demo-size"), QStringLiteral("150")}; }
};

// Ctrl+C copies the list with its titles and every field of its level; "Exportar tudo…" from the list's
// context menu (the Menu key, then its accelerator) asks for the file in a Portuguese dialog; a click on the
// progress's "Cancelar" stops the export and leaves no file.
TEST_F(ExportByHand, CopyAndACancelledExportOfTheWholeSearch) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(search(*screen, 60, 6));
    ASSERT_TRUE(realinput::click(screen->dbgPadrao->viewport(), screen->dbgPadrao->visualRect(screen->dbgPadrao->model().index(0, 0)).center()));
    // The click leaves the criteria, which searches; a key pressed during that search is set aside, so the copy
    // waits, as a person does, until the list has the focus and the search is over.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == screen->dbgPadrao && !busy(); }));
    QGuiApplication::clipboard()->clear();
    realinput::key(QStringLiteral("ctrl+c"));
    ASSERT_TRUE(waitFor([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Código\tNome\n0001\t")))
        << QGuiApplication::clipboard()->text().left(80).toStdString();

    const QString path = dir.filePath("busca.xlsx");
    QPointer<QFileDialog> fileDialog;
    QString lookIn;
    realinput::When typeName(
        [&] {
            fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return fileDialog && fileDialog->isActiveWindow();
        },
        [&] {
            if (auto* label = fileDialog->findChild<QLabel*>(QStringLiteral("lookInLabel")))
                lookIn = label->text();
            realinput::key(QStringLiteral("ctrl+a"));
            realinput::type(path);
            realinput::key(QStringLiteral("Return"));
        });
    QElapsedTimer sinceCancel;
    realinput::When cancel(
        [&] {
            auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            return progress && progress->isVisible() && progress->value() > 0;
        },
        [&] {
            auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            realinput::click(progress->findChild<QPushButton*>());
            sinceCancel.start();
        },
        120000);
    // The menu, the file dialog and the export each wait in an event loop of their own, one inside the other:
    // the keys and clicks come from timers, as a person's come while the program waits.
    QElapsedTimer menuShown;
    realinput::When pickExportAll(
        [&] {
            if (!qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                return false;
            if (!menuShown.isValid())
                menuShown.start();
            return menuShown.elapsed() > 300;  // the menu has the keyboard
        },
        [] { realinput::key(QStringLiteral("t")); });  // "Exportar &tudo…"
    realinput::key(QStringLiteral("Menu"));
    ASSERT_TRUE(waitFor([&] { return typeName.done(); }, 30000)) << "no file dialog";
    EXPECT_TRUE(pickExportAll.done());
    EXPECT_EQ(lookIn, QStringLiteral("Procurar em:"));
    ASSERT_TRUE(waitFor([&] { return cancel.done(); }, 120000)) << "no progress shown";
    ASSERT_TRUE(waitFor([] { return !QApplication::activeModalWidget(); }, 10000));
    EXPECT_LT(sinceCancel.elapsed(), 3000);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.xlsx"), QStringLiteral(".*.xlsx")}, QDir::Files | QDir::Hidden),
              QStringList()) << "nothing half-written";
    QTest::qWait(300);  // the window system has taken the progress away
    realinput::screenshot(QStringLiteral("export-cancelled"));
}

}  // namespace
