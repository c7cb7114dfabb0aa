/*
 * Shows a data set as a table that the operator can sort, copy and export, and keeps the selected
 * row and the set's current record equal. The model keeps no cell values: it maps a grid row to a
 * position in the set and reads the field there under a temporary row scope. A change of source,
 * columns, data or sorting goes through one full reset, after which the view restores widths and
 * selects the current record again. Selection and record moves travel both ways, and a shared flag
 * stops one from echoing the other. Cells are painted by a delegate that calls an optional drawing
 * hook.
 */
#include "host/framework/dbgrid.h"

#include "host/data/dataset.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dispatch.h"
#include "host/framework/gridexport.h"

#include <QClipboard>
#include <QCollator>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

namespace erp::framework {

using erp::data::ClientDataSet;
using erp::data::DataSource;
using erp::data::FieldKind;

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

// Record moves are left out: they change no cell, and the grid follows them itself. The destroyed
// signal resets too, so the view doesn't go on showing rows of a source that is gone.
void DataSetModel::setDataSource(DataSource* source) {
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    source_ = source;
    if (source) {
        connections_.push_back(connect(source, &DataSource::dataChanged, this, &DataSetModel::reset));
        connections_.push_back(connect(source, &DataSource::dataSetChanged, this, &DataSetModel::reset));
        connections_.push_back(connect(source, &QObject::destroyed, this, &DataSetModel::reset));
    }
    reset();
}

DataSource* DataSetModel::dataSource() const {
    return source_;
}

ClientDataSet* DataSetModel::dataSet() const {
    return source_ ? source_->dataSet() : nullptr;
}

void DataSetModel::setColumns(std::vector<TColumn> columns) {
    // The columns as asked for are kept apart from the resolved ones, so each reset can match them
    // to whatever data set is present.
    declared_ = std::move(columns);
    reset();
}

const std::vector<TColumn>& DataSetModel::columns() const {
    return columns_;
}

void DataSetModel::reset() {
    beginResetModel();
    // Columns come first, because sorting reads the field pointer of the sorted column. Both steps
    // stay between begin and end, so no view asks for cells half-way through.
    resolveColumns();
    sortRows();
    endResetModel();
}

void DataSetModel::setSort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    reset();
}

// From a grid row to the position in the data set's view. Unsorted, the tables are empty and the
// number passes through unchanged, as does one out of range, such as -1 for no row.
int DataSetModel::viewPosition(int row) const {
    return order_.empty() || row < 0 || row >= int(order_.size()) ? row : order_[size_t(row)];
}

// The inverse of viewPosition. With keys 30, 10, 20 at positions 0, 1, 2 sorted ascending, order_
// is 1, 2, 0 and position_ is 2, 0, 1: the record at position 0 stands in grid row 2.
int DataSetModel::gridRow(int viewPosition) const {
    return position_.empty() || viewPosition < 0 || viewPosition >= int(position_.size())
               ? viewPosition
               : position_[size_t(viewPosition)];
}

void DataSetModel::sortRows() {
    // Cleared before the checks, so each early return leaves the set's own order.
    order_.clear();
    position_.clear();
    const ClientDataSet* set = dataSet();
    if (sortColumn_ < 0 || sortColumn_ >= int(columns_.size()) || !set || !set->active())
        return;
    const erp::data::Field* field = columns_[size_t(sortColumn_)].field;
    if (!field)
        return;
    const int rows = set->recordCount();
    // One read of each row's key, then a stable sort of positions: ties keep the data set's order.
    const bool textual = field->kind() == FieldKind::Text || field->kind() == FieldKind::Boolean;
    std::vector<double> numbers;
    std::vector<QCollatorSortKey> texts;  // compared as Portuguese readers order words, at memcmp cost
    std::vector<char> nulls(size_t(rows), 0);
    QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // Digits compare by number: "item 2" comes before "item 10".
    collator.setNumericMode(true);
    if (textual)
        texts.reserve(size_t(rows));
    else
        numbers.resize(size_t(rows));
    for (int position = 0; position < rows; ++position) {
        // The field reads whichever row the scope names, so the keys are taken without moving the
        // current record.
        ClientDataSet::ReadRowScope scope(*set, set->viewRow(position));
        nulls[size_t(position)] = field->isNull();
        if (textual)
            texts.push_back(collator.sortKey(field->asString()));
        else
            numbers[size_t(position)] = field->kind() == FieldKind::DateTime ? field->asDateTime() : field->asFloat();
    }
    // Nulls count as smallest: first when ascending, last when descending. Two nulls fall through
    // to their keys.
    const auto less = [&](int left, int right) {
        if (nulls[size_t(left)] != nulls[size_t(right)])
            return nulls[size_t(left)] > nulls[size_t(right)];
        if (textual)
            return texts[size_t(left)].compare(texts[size_t(right)]) < 0;
        return numbers[size_t(left)] < numbers[size_t(right)];
    };
    order_.resize(size_t(rows));
    std::iota(order_.begin(), order_.end(), 0);
    // Descending swaps the arguments instead of reversing the result, which would turn ties round:
    // 5a, 5b, 7 gives 7, 5a, 5b and not 7, 5b, 5a.
    if (sortOrder_ == Qt::AscendingOrder)
        std::stable_sort(order_.begin(), order_.end(), less);
    else
        std::stable_sort(order_.begin(), order_.end(), [&](int left, int right) { return less(right, left); });
    position_.resize(size_t(rows));
    for (int row = 0; row < rows; ++row)
        position_[size_t(order_[size_t(row)])] = row;
}

void DataSetModel::resolveColumns() {
    columns_.clear();
    ClientDataSet* set = dataSet();
    // Nothing declared: one column for each visible field, with width 0, which leaves the view's
    // width alone.
    if (declared_.empty()) {
        if (!set)
            return;
        for (int index = 0; index < set->fieldCount(); ++index)
            if (erp::data::Field& field = set->field(index); field.visible())
                columns_.push_back(TColumn{field.fieldName(), 0, QString(), &field});
        return;
    }
    columns_ = declared_;
    // A declared column without its field stays, with a null pointer: its heading still shows and
    // its cells are blank. Pointers are looked up anew at each reset because they lead into the
    // set.
    for (TColumn& column : columns_)
        column.field = set ? set->findField(column.fieldName) : nullptr;
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    const ClientDataSet* set = dataSet();
    return parent.isValid() || !set || !set->active() ? 0 : set->recordCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    // rowCount() is 0 without an active set, so passing this test also means dataSet() isn't null
    // further down.
    if (!index.isValid() || index.column() >= int(columns_.size()) || index.row() >= rowCount())
        return {};
    const erp::data::Field* field = columns_[size_t(index.column())].field;
    if (!field)
        return {};
    if (role == Qt::TextAlignmentRole) {
        const bool number = field->kind() == FieldKind::Float || field->kind() == FieldKind::Integer;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role == Qt::EditRole) {  // the value itself, for those who write it elsewhere (an export)
        const ClientDataSet& set = *dataSet();
        ClientDataSet::ReadRowScope scope(set, set.viewRow(viewPosition(index.row())));
        return field->value();
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return {};
    const TColumn& column = columns_[size_t(index.column())];
    if (role == Qt::ToolTipRole && !column.describe)
        return {};
    const ClientDataSet& set = *dataSet();
    ClientDataSet::ReadRowScope scope(set, set.viewRow(viewPosition(index.row())));
    // QObject:: is spelled out because the table model hides parent() behind its overload for
    // indexes. The parent, here the grid, names the control in a logged failure.
    const QString text = detail::displayTextOrBlank(*field, QObject::parent() ? QObject::parent() : this);
    // Only the visible cell shows the bare text; the tooltip and the screen reader get the
    // described form.
    return role != Qt::DisplayRole && column.describe ? column.describe(text) : text;
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(columns_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    const TColumn& column = columns_[size_t(section)];
    if (!column.title.isEmpty())
        return column.title;
    return column.field ? column.field->displayLabel() : column.fieldName;
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

namespace {

// Draws a cell as usual, then hands it to the grid's hook with the row being drawn made readable.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        ClientDataSet* set = grid_->model().dataSet();
        const auto& columns = grid_->columns();
        if (!grid_->OnDrawColumnCell || !set || index.column() >= int(columns.size()))
            return;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        painter->save();
        // The hook starts with the brush and pen of the row's state, so what it draws matches a
        // selected or inactive row.
        painter->setBrush(option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        try {
            ClientDataSet::ReadRowScope scope(*set, set->viewRow(grid_->model().viewPosition(index.row())));
            grid_->OnDrawColumnCell(*painter, option.rect, index.column(), columns[size_t(index.column())],
                                    option.state);
        } catch (const std::exception& e) {
            // a dialog from inside a paint would repaint into the same failure: log it, keep the cell
            qCritical("desenho da célula de %s: %s", qPrintable(grid_->objectName()), e.what());
        }
        painter->restore();
    }

private:
    TDBGrid* grid_;
};

}  // namespace

TDBGrid::TDBGrid(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : QTableView(parent), model_(new DataSetModel(this)) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    // Has to come before the connections below: it creates the selection model they use, and lets
    // the header handle a reset before the widths are put back.
    setModel(model_);
    setItemDelegate(new CellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);  // rows can be picked for copying
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);  // Tab leaves the list; the arrows move within it
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(17);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    QPalette look = palette();  // the selection stays visible when the list loses the focus
    look.setBrush(QPalette::Inactive, QPalette::Highlight, look.brush(QPalette::Active, QPalette::Highlight));
    look.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                  look.brush(QPalette::Active, QPalette::HighlightedText));
    setPalette(look);

    // a reset (new data, a filter) keeps the widths the operator gave the same columns
    auto widths = std::make_shared<std::vector<std::pair<QString, int>>>();
    // Sent by beginResetModel while columns() still holds the old list. The shared vector lives as
    // long as the two lambdas, well past the constructor.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this, widths] {
        widths->clear();
        for (size_t column = 0; column < model_->columns().size(); ++column)
            widths->emplace_back(model_->columns()[column].fieldName, columnWidth(int(column)));
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this, widths] {
        const auto& columns = model_->columns();
        for (size_t column = 0; column < columns.size(); ++column) {
            // The same name must stand at the same index, so a moved column falls back to its
            // declared width; 0 means none is declared.
            if (column < widths->size() && (*widths)[column].first == columns[column].fieldName)
                setColumnWidth(int(column), (*widths)[column].second);
            else if (columns[column].width > 0)
                setColumnWidth(int(column), columns[column].width);
        }
        // The reset cleared the selection and may have changed the rows, so totals are recomputed
        // on demand and the record is selected again.
        totalsStale_ = true;
        followCurrentRecord();
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { selectionMoved(current); });
    horizontalHeader()->setSectionsClickable(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGrid::titleClicked);
}

void TDBGrid::titleClicked(int column) {
    // Clicks on one title cycle through ascending, descending and the set's own order; another
    // title starts at ascending.
    if (model_->sortColumn() != column)
        sortByTitle(column, Qt::AscendingOrder);
    else if (model_->sortOrder() == Qt::AscendingOrder)
        sortByTitle(column, Qt::DescendingOrder);
    else
        sortByTitle(-1, Qt::AscendingOrder);
}

void TDBGrid::sortByTitle(int column, Qt::SortOrder order) {
    model_->setSort(column, order);
    // Read back from the model, so the arrow can't differ from the sorting in force; -1 hides it.
    horizontalHeader()->setSortIndicatorShown(model_->sortColumn() >= 0);
    horizontalHeader()->setSortIndicator(model_->sortColumn(), model_->sortOrder());
}

QString TDBGrid::selectedRowsText() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    if (rows.empty() && currentIndex().isValid())
        rows.push_back(currentIndex().row());
    return rowsText(*this, std::move(rows));
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        QGuiApplication::clipboard()->setText(selectedRowsText());
        return;
    }
    // Shift+F10 opens the context menu as the Menu key does: the window places it at the current cell.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier && window()->windowHandle()) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint(), Qt::NoModifier);
        QCoreApplication::sendEvent(window()->windowHandle(), &menu);
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("&Copiar"), QKeySequence::Copy,
                   [this] { QGuiApplication::clipboard()->setText(selectedRowsText()); });
    menu.addAction(QStringLiteral("&Exportar…"), [this] { exportWithDialog(*this, this); });
    // Runs before exec, which blocks until the menu closes, so the hook can still add entries.
    if (OnContextMenu)
        OnContextMenu(menu);
    menu.exec(event->globalPos());
}

void TDBGrid::setDataSource(DataSource* source) {
    disconnect(recordLink_);
    if (source)
        recordLink_ = connect(source, &DataSource::recordChanged, this, &TDBGrid::followCurrentRecord);
    // Resets the model, and the reset handler selects the new source's current record, so no
    // separate call is needed here.
    model_->setDataSource(source);
}

DataSource* TDBGrid::dataSource() const {
    return model_->dataSource();
}

void TDBGrid::setColumns(std::vector<TColumn> columns) {
    model_->setColumns(std::move(columns));
}

const std::vector<TColumn>& TDBGrid::columns() const {
    return model_->columns();
}

DataSetModel& TDBGrid::model() const {
    return *model_;
}

QString TDBGrid::statusText() const {
    const ClientDataSet* set = model_->dataSet();
    if (!set || !set->active())
        return {};
    const int rows = model_->rowCount();
    if (rows == 0)
        return emptyText;
    // Totals are worked out at the first request after a reset and then reused; a call that
    // returned earlier leaves the flag set for later.
    if (std::exchange(totalsStale_, false))
        totalsText_ = totals.empty() ? QString() : viewTotals(*this).text();
    return totalsText_.isEmpty() ? recordCountText(rows) : recordCountText(rows) + QStringLiteral(" — ") + totalsText_;
}

void TDBGrid::followCurrentRecord() {
    // syncing_ is on while either side updates the other, so setCurrentIndex below doesn't come
    // back through selectionMoved as a record move.
    if (syncing_)
        return;
    syncing_ = true;
    const ClientDataSet* set = model_->dataSet();
    const int row = set && set->active() ? model_->gridRow(set->recNo()) : -1;
    if (row >= 0 && row < model_->rowCount()) {
        const int column = std::max(currentIndex().column(), 0);
        const QModelIndex target = model_->index(row, column);
        constexpr auto rows = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        // A hidden list keeps its selection but no current cell: a screen reader takes the current cell
        // for the focused one.
        if (isVisible()) {
            selectionModel()->setCurrentIndex(target, rows);
            scrollTo(target);
        } else {
            // NoUpdate drops the current cell alone; the row is then selected without one.
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
            selectionModel()->select(target, rows);
        }
    } else {
        selectionModel()->clear();
    }
    syncing_ = false;
}

void TDBGrid::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    // Gives back the current cell that was withheld while hidden.
    followCurrentRecord();
}

void TDBGrid::hideEvent(QHideEvent* event) {
    QTableView::hideEvent(event);
    // Takes the current cell away and leaves the row selected.
    followCurrentRecord();
}

void TDBGrid::focusInEvent(QFocusEvent* event) {
    followCurrentRecord();  // the list's own focus-in would otherwise make its first row current
    QTableView::focusInEvent(event);
}

void TDBGrid::selectionMoved(const QModelIndex& current) {
    ClientDataSet* set = model_->dataSet();
    // Ignores moves made by followCurrentRecord and a row that already stands for the current
    // record, so only a real move reaches the set.
    if (syncing_ || !set || !current.isValid() || model_->viewPosition(current.row()) == set->recNo())
        return;
    syncing_ = true;
    // The flag is on because setRecNo may announce the move, which would otherwise enter
    // followCurrentRecord and reselect the row mid-move.
    dispatch([&] { set->setRecNo(model_->viewPosition(current.row())); });
    syncing_ = false;
    // a handler of the move may have refused it or replaced the view meanwhile
    if (model_->viewPosition(currentIndex().row()) != set->recNo())
        followCurrentRecord();
}

}  // namespace erp::framework
