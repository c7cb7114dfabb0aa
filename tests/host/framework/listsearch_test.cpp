// The list search dialog: what it offers, pick, all / none over a filter, and Cancel.

#include "fixtures.h"

#include "host/framework/desktophost.h"
#include "host/framework/listsearch.h"
#include "host/testing/accessibility.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace erp::framework;
using erp::framework::test::Branches;

namespace {
// One title per shown column, split at the bar: the first goes to the key, the second to the name.
const QString kTitles = QStringLiteral("Código|Nome da Filial");
}

TEST(ListSearch, OffersTheKeyAndTheFieldsAfterItAndStartsFromTheSelection) {
    Branches data;
    // The initial selection is a comma-separated list of keys. Both 0002 and 0010 exist in the
    // set, so both rows start checked.
    ListSearchDialog dialog(&data.source, QStringLiteral("CDFILIAL"), kTitles, false, QStringLiteral("0002,0010"));
    QAbstractItemModel* rows = dialog.grdLista->model();
    ASSERT_EQ(rows->columnCount(), 2);  // the mark column before the key is not shown
    EXPECT_EQ(rows->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código"));
    EXPECT_EQ(rows->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nome da Filial"));
    ASSERT_EQ(rows->rowCount(), 4);
    // Column 0 is the key, so the packet's third field is read at column 1; row 3 is 0010 Sul.
    EXPECT_EQ(rows->index(3, 1).data().toString(), QStringLiteral("Sul"));
    EXPECT_EQ(dialog.selection(), QStringLiteral("0002,0010"));
    dialog.setChecked(QStringLiteral("0001"), true);
    EXPECT_EQ(dialog.selection(), QStringLiteral("0001,0002,0010"));  // in the order of the rows
    EXPECT_EQ(erp::testing::unnamedControls(&dialog).join(", ").toStdString(), "");

    // The constructor refuses a key field the set does not have, and below it a source with no
    // data set, so neither case gets as far as an open dialog.
    EXPECT_THROW(ListSearchDialog(&data.source, QStringLiteral("CODIGO"), kTitles, false, QString()),
                 erp::data::DataError);
    erp::data::DataSource unbound;
    EXPECT_THROW(ListSearchDialog(&unbound, QStringLiteral("CDFILIAL"), kTitles, false, QString()),
                 erp::data::DataError);
}

TEST(ListSearch, FilterAsYouTypeWithAllAndNone) {
    Branches data;
    ListSearchDialog dialog(&data.source, QStringLiteral("CDFILIAL"), kTitles, false, QStringLiteral("T"));
    EXPECT_EQ(dialog.selection(), QString());  // "T" names no row
    dialog.show();
    dialog.edtFiltro->setFocus();
    QTest::keyClicks(dialog.edtFiltro, QStringLiteral("NOR"));  // any case, any column
    // "NOR" matches Norte alone, in the name column and despite the different case.
    EXPECT_EQ(dialog.visibleRows(), 1);
    dialog.edtFiltro->clear();
    QTest::keyClicks(dialog.edtFiltro, QStringLiteral("000"));
    // "000" is part of 0001, 0002 and 0003. In 0010 no three zeros stand together, so that row is
    // hidden.
    EXPECT_EQ(dialog.visibleRows(), 3);
    dialog.btnTodos->click();
    EXPECT_EQ(dialog.selection(), QStringLiteral("0001,0002,0003"));  // only the rows the filter shows
    dialog.setFilterText(QStringLiteral("Centro"));
    // The filter shows 0002 alone, so this unchecks that row. 0001 and 0003 keep their marks while
    // hidden, and selection() still returns them.
    dialog.btnNenhum->click();
    EXPECT_EQ(dialog.selection(), QStringLiteral("0001,0003"));
    dialog.setFilterText(QString());
    EXPECT_EQ(dialog.visibleRows(), 4);
    dialog.close();
}

TEST(ListSearch, SinglePickKeepsOneRow) {
    Branches data;
    ListSearchDialog dialog(&data.source, QStringLiteral("CDFILIAL"), kTitles, true, QString());
    dialog.setChecked(QStringLiteral("0001"), true);
    // With single pick on, checking a second key drops the first instead of adding to it.
    dialog.setChecked(QStringLiteral("0003"), true);
    EXPECT_EQ(dialog.selection(), QStringLiteral("0003"));
    EXPECT_FALSE(dialog.btnTodos->isEnabled());
}

TEST(ListSearch, TheDesktopHostRunsItModally) {
    Branches data;
    QWidget window;
    DesktopHost host([] { return QStringLiteral("OP01"); }, [] { return QUrl(); }, &window);
    // What the operator does in the open dialog, what the host then returns, and what the caller's
    // selection holds afterwards.
    struct Case {
        const char* name;
        std::function<void(ListSearchDialog&)> operatorDoes;
        bool accepted;
        QString after;
    };
    const Case cases[] = {
        {"pick",
         [](ListSearchDialog& d) {
             d.setChecked(QStringLiteral("0003"), true);
             d.btnOk->click();
         },
         true, QStringLiteral("0001,0003")},
        {"cancel",
         [](ListSearchDialog& d) {
             // The marks are cleared before cancelling, so an unchanged selection proves that the
             // dialog's state is not copied back on Cancel.
             d.checkAll(false);
             d.btnCancelar->click();
         },
         false, QStringLiteral("0001")},
        {"none",
         [](ListSearchDialog& d) {
             d.checkAll(false);
             // OK with nothing checked counts as accepted and empties the selection, which keeps
             // it distinct from Cancel.
             d.btnOk->click();
         },
         true, QString()},
    };
    for (const Case& c : cases) {
        QString selection = QStringLiteral("0001");
        bool ran = false;
        // listSearch blocks until the dialog ends, so the operator's part has to be queued before
        // the call. The zero timer fires once the dialog's event loop runs, when the dialog is the
        // active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<ListSearchDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // A failed ASSERT inside the lambda leaves the lambda and not the test, so this flag
            // tells the loop below whether the script got this far.
            ran = true;
            c.operatorDoes(*dialog);
        });
        EXPECT_EQ(host.listSearch(&data.source, QStringLiteral("CDFILIAL"), kTitles, false, selection), c.accepted)
            << c.name;
        EXPECT_TRUE(ran) << c.name;
        EXPECT_EQ(selection, c.after) << c.name;
    }
}
