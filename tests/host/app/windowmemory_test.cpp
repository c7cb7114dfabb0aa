// What the client remembers of its windows: the main window kept on the screen, and each screen's splitters
// and column widths from one opening to the next.
#include "host/app/appsettings.h"
#include "host/app/windowmemory.h"
#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(WindowMemory, AWindowIsKeptOnTheScreen) {
    const QRect screen(0, 0, 1366, 768);
    struct Case {
        QRect wanted, kept;
    };
    for (const Case& c : {Case{{0, 0, 1200, 800}, {0, 0, 1200, 768}},        // taller than the screen
                          Case{{100, 50, 800, 600}, {100, 50, 800, 600}},    // already on it
                          Case{{900, 400, 800, 600}, {566, 168, 800, 600}},  // hangs off the right and bottom
                          Case{{-300, -20, 640, 480}, {0, 0, 640, 480}},     // off the left and top
                          Case{{0, 0, 3000, 2000}, screen}}) {
        EXPECT_EQ(erp::app::keptOnScreen(c.wanted, screen), c.kept) << c.wanted.x() << "," << c.wanted.y();
    }
    EXPECT_EQ(erp::app::keptOnScreen({50, 50, 400, 300}, {1366, 0, 1920, 1080}), QRect(1366, 50, 400, 300))
        << "a second screen's coordinates";
}

// A screen as the client shows it: an MDI child with a splitter and a list.
struct Screen {
    explicit Screen(QMdiArea& area) {
        widget->setObjectName("frmTeste");
        auto* splitter = new QSplitter(widget);
        splitter->setObjectName("splTeste");
        list = new QTableView(splitter);
        list->setObjectName("dbgTeste");
        list->setModel(&model);
        splitter->addWidget(list);
        set.loadFromJson(R"({"fields":[{"name":"K","type":"string","size":1},{"name":"V","type":"float"}],
            "rows":[["a",2],["b",1],["c",3]]})");
        source.setDataSet(&set);
        sorted->setDataSource(&source);
        splitter->addWidget(sorted);
        widget->resize(600, 300);
        splitter->resize(600, 300);
        frame = area.addSubWindow(widget);
        frame->show();
    }
    QSplitter* splitter() const { return widget->findChild<QSplitter*>(); }
    QStandardItemModel model{3, 2};
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    QWidget* widget = new QWidget;
    erp::framework::TDBGrid* sorted = new erp::framework::TDBGrid(QStringLiteral("dbgOrdem"), QStringLiteral("Ordem"));
    QTableView* list;
    QMdiSubWindow* frame;
};

TEST(WindowMemory, AScreenOpensWithTheSplitterAndColumnsItWasClosedWith) {
    QTemporaryDir dir;
    erp::app::AppSettings settings(dir.filePath("erp-client.ini"));
    erp::app::ScreenLayoutMemory memory(settings);
    QMdiArea area;
    area.resize(800, 500);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QList<int> sizes;
    {
        Screen first(area);
        first.splitter()->setSizes({150, 450});
        sizes = first.splitter()->sizes();
        first.list->setColumnWidth(1, 170);
        first.sorted->sortByTitle(1, Qt::DescendingOrder);
        first.frame->showMaximized();
        first.frame->close();
    }
    {
        Screen again(area);
        EXPECT_EQ(again.splitter()->sizes(), sizes);
        EXPECT_EQ(again.list->columnWidth(1), 170);
        // The sort the operator gave the list, and the maximized frame.
        EXPECT_EQ(again.sorted->model().sortColumn(), 1);
        EXPECT_EQ(again.sorted->model().sortOrder(), Qt::DescendingOrder);
        EXPECT_TRUE(again.sorted->horizontalHeader()->isSortIndicatorShown());
        EXPECT_EQ(again.sorted->model().index(0, 0).data().toString(), "c");
        EXPECT_TRUE(QTest::qWaitFor([&] { return again.frame->isMaximized(); }, 2000));
        // Back to the list's own order and a normal frame: so it opens the next time.
        again.sorted->sortByTitle(-1, Qt::AscendingOrder);
        again.frame->showNormal();
        again.frame->close();
    }
    Screen third(area);
    EXPECT_EQ(third.sorted->model().sortColumn(), -1);
    EXPECT_EQ(third.sorted->model().index(0, 0).data().toString(), "a");
    QTest::qWait(50);
    EXPECT_FALSE(third.frame->isMaximized());

    erp::app::AppSettings reread(dir.filePath("erp-client.ini"));
    EXPECT_FALSE(reread.layoutState("screens/frmTeste/splTeste").isEmpty()) << "kept in the settings file";
    area.close();
}

// The main window as it was left: its normal geometry and, when it was maximized, maximized again.
TEST(WindowMemory, TheMainWindowOpensMaximizedWhenItWasLeftSo) {
    QTemporaryDir dir;
    erp::app::AppSettings settings(dir.filePath("erp-client.ini"));
    for (const bool maximized : {true, false}) {
        {
            QWidget window;
            window.setGeometry(60, 70, 500, 400);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            if (maximized) {
                window.showMaximized();
                ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMaximized(); }, 2000));
            }
            erp::app::saveWindowGeometry(window, settings);
        }
        EXPECT_EQ(settings.windowGeometry().size(), QSize(500, 400)) << maximized;
        QWidget again;
        erp::app::restoreWindowGeometry(again, settings);
        erp::app::showAsLeft(again, settings);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        EXPECT_EQ(again.isMaximized(), maximized);
    }
}

// Work begun once the window is on the screen: never before its first expose and paint, once, from the event loop;
// a window that is never exposed gets it after the time allowed.
TEST(WindowMemory, WorkAfterTheFirstExposeRunsOnceAfterThePaint) {
    struct Painted : QWidget {
        int paints = 0;
        void paintEvent(QPaintEvent*) override { ++paints; }
    } window;
    window.resize(200, 100);
    window.show();
    int runs = 0, paintsBefore = -1;
    erp::app::afterFirstExpose(window, [&] {
        ++runs;
        paintsBefore = window.paints;
    });
    EXPECT_EQ(runs, 0) << "not before the event loop runs";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 2000));
    EXPECT_GT(paintsBefore, 0) << "the window had painted first";
    window.hide();
    window.show();  // exposed again: nothing more
    QTest::qWait(100);
    EXPECT_EQ(runs, 1);

    QWidget hidden;  // shown, but on no screen the window system exposes
    hidden.setAttribute(Qt::WA_DontShowOnScreen);
    hidden.show();
    int late = 0;
    QElapsedTimer clock;
    clock.start();
    erp::app::afterFirstExpose(hidden, [&] { ++late; }, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return late > 0; }, 3000));
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(late, 1);
}

}  // namespace
