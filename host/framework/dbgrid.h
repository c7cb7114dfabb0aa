#pragma once
// TDBGrid: a read-only, data-bound list over a data source's client data set, read through one table
// model that never copies the rows; whole-row selection follows the current record and sets it.

#include "host/data/packet.h"
#include "host/framework/listtotals.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStyle>
#include <QTableView>

#include <functional>
#include <vector>

class QMenu;

namespace erp::data {
class ClientDataSet;
class DataSource;
class Field;
}  // namespace erp::data

namespace erp::framework {

// A column of a grid: the field it shows, its width in pixels (0: the grid's default) and its title
// (empty: the field's display label).
struct TColumn {
    QString fieldName;
    int width = 0;
    QString title;
    erp::data::Field* field = nullptr;  // resolved against the bound data set; null when it lacks the field
    // For a column drawn as a picture: the words a screen reader and the tooltip give for a cell's text
    // (the picture is never the only cue). Empty: the cell's text itself.
    std::function<QString(const QString& text)> describe = nullptr;
};

// The table model over a data source: rows are the data set's current view, columns the grid's columns.
// Reads each cell through ClientDataSet::viewRow and ReadRowScope: the display text (DisplayRole), the
// value itself (EditRole; the list takes no input).
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);
    void setDataSource(erp::data::DataSource* source);
    erp::data::DataSource* dataSource() const;
    erp::data::ClientDataSet* dataSet() const;  // null without a source or a bound set

    // Without columns set, the model shows every visible field of the data set.
    void setColumns(std::vector<TColumn> columns);
    const std::vector<TColumn>& columns() const;

    // Sorting by a column (on the operator's click on its title): the rows shown are put in the column's
    // order, ascending or descending (nulls first when ascending); Qt::AscendingOrder with column -1, or
    // setSort(-1), gives the data set's own order back. A sort holds across reloads and filters, and costs
    // a pass over the rows shown, never a reload.
    void setSort(int column, Qt::SortOrder order = Qt::AscendingOrder);
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }
    // A grid row's position in the data set's current view, and back.
    int viewPosition(int row) const;
    int gridRow(int viewPosition) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void reset();  // data replaced, view changed or another set bound
    void resolveColumns();
    void sortRows();  // order_ and its inverse for the current sort; empty when unsorted

    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<int> order_;     // grid row -> view position
    std::vector<int> position_;  // view position -> grid row

    QPointer<erp::data::DataSource> source_;
    std::vector<TColumn> declared_;  // as the screen gave them
    std::vector<TColumn> columns_;   // resolved against the current data set
    std::vector<QMetaObject::Connection> connections_;
};

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    TDBGrid(const QString& objectName, const QString& accessibleName, QWidget* parent = nullptr);

    void setDataSource(erp::data::DataSource* source);
    erp::data::DataSource* dataSource() const;
    void setColumns(std::vector<TColumn> columns);
    const std::vector<TColumn>& columns() const;
    DataSetModel& model() const;

    // Called for every data cell after the grid has drawn it (text on the cell's background). The painter
    // draws on the grid's viewport, its brush is the cell's background (the selection colour on the
    // selected row, the base colour elsewhere); while the hook runs, the column's field reads the row
    // being drawn. dataCol is the column's position in the grid.
    // Sorts as the clicks on the column's title do (ascending or descending) and shows the sort indicator;
    // column -1: the data set's own order.
    void sortByTitle(int column, Qt::SortOrder order);
    // The status line's words for a loaded list without rows ("Nenhum registro" unless the screen says more).
    QString emptyText = QStringLiteral("Nenhum registro");
    // The status line for the list: its record count and its totals, emptyText, or nothing before anything was
    // loaded. The totals are summed once after each change of the rows shown, not at every call.
    QString statusText() const;
    // What the list sums in the status line and at the end of its exports (gridexport.h).
    TotalsPlan totals;

    // The fields the screen shows beside the list (its detail pane), in the pane's order, titled as their
    // labels there: a copy and an export carry them after the list's own columns.
    std::vector<TColumn> detailColumns;
    // The selected rows (else the current one) as text (gridexport.h, rowsText): a line of titles, then a
    // line per row. Ctrl+C and the context menu's "Copiar" put it on the clipboard.
    QString selectedRowsText() const;
    // Adds the screen's own entries to the list's context menu, after "Copiar" and "Exportar…".
    std::function<void(QMenu& menu)> OnContextMenu;

    using DrawColumnCell = std::function<void(QPainter& painter, const QRect& rect, int dataCol, const TColumn& column,
                                              QStyle::State state)>;
    DrawColumnCell OnDrawColumnCell;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void titleClicked(int column);                    // ascending, descending, then the data set's order again
    void followCurrentRecord();                       // data set -> selection
    void selectionMoved(const QModelIndex& current);  // selection -> data set
    DataSetModel* model_;
    QMetaObject::Connection recordLink_;
    bool syncing_ = false;
    mutable QString totalsText_;     // the sums of the rows shown, once summed
    mutable bool totalsStale_ = true;  // the rows shown changed since
};

}  // namespace erp::framework
