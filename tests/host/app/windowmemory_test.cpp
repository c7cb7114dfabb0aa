// What the client remembers of its windows: the main window kept on the screen, and each screen's splitters
// and column widths from one opening to the next.
#include "host/app/appsettings.h"
#include "host/app/windowmemory.h"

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
        splitter->addWidget(new QWidget(splitter));
        widget->resize(600, 300);
        splitter->resize(600, 300);
        frame = area.addSubWindow(widget);
        frame->show();
    }
    QSplitter* splitter() const { return widget->findChild<QSplitter*>(); }
    QStandardItemModel model{3, 2};
    QWidget* widget = new QWidget;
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
        first.frame->close();
    }
    Screen again(area);
    EXPECT_EQ(again.splitter()->sizes(), sizes);
    EXPECT_EQ(again.list->columnWidth(1), 170);

    erp::app::AppSettings reread(dir.filePath("erp-client.ini"));
    EXPECT_FALSE(reread.layoutState("screens/frmTeste/splTeste").isEmpty()) << "kept in the settings file";
    area.close();
}

}  // namespace
