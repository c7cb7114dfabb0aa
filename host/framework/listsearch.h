#pragma once
// The multi-select list search over a data source: the key field and the fields that follow it,
// checkable rows, filter as you type, select all / none. On OK the checked keys joined by ","
// become the selection; Cancel leaves it as it was.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace erp::data {
class DataSource;
}

namespace erp::framework {

class ListSearchDialog : public QDialog {
    Q_OBJECT
public:
    // `titles` "A|B|...": the first titles the key field, each further one the next visible field after the
    // key in the data set's field order. The rows are the data set's current view. Keys already in
    // `selection` (a "," list) start checked. With `singlePick` only one row can be checked at a time.
    // Throws erp::data::DataError when the source has no data set or the set lacks the key field.
    ListSearchDialog(erp::data::DataSource* source, const QString& keyField, const QString& titles, bool singlePick,
                     const QString& selection, QWidget* parent = nullptr);

    // The checked keys joined by ",", in the order of the rows.
    QString selection() const;
    void setFilterText(const QString& text);  // rows whose columns contain the text (any case)
    void checkAll(bool checked);              // all rows that the filter shows
    int visibleRows() const;
    void setChecked(const QString& key, bool checked);

    QLineEdit* edtFiltro;
    QTableView* grdLista;
    QPushButton* btnTodos;
    QPushButton* btnNenhum;
    QPushButton* btnOk;
    QPushButton* btnCancelar;

private:
    QStandardItemModel* model_;
    QSortFilterProxyModel* proxy_;
    bool singlePick_;
};

}  // namespace erp::framework
