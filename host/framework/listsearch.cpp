/*
 * Copies the current view of a data set into a table of checkable rows, once, while the dialog is
 * built; after that the data set is not read again. The check state and the key live in column 0
 * of the source model, and `proxy_` only hides rows. A checked row therefore stays checked when
 * the filter hides it, and the result still includes it. Accepting or rejecting the dialog writes
 * nothing back: the caller asks for the selection afterwards.
 */
#include "host/framework/listsearch.h"

#include "host/data/dataset.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace erp::framework {

using erp::data::ClientDataSet;
using erp::data::DataError;
using erp::data::Field;

namespace {

// The key field, then as many of the visible fields after it as there are further titles.
std::vector<Field*> shownFields(const ClientDataSet& set, const QString& keyField, qsizetype titles) {
    // `titles` counts the key's own title, so the key always comes back, in front, even when
    // hidden. With three titles and the fields A, KEY, B (hidden), C, D, the result is KEY, C, D.
    // It comes back shorter when the set runs out of visible fields.
    Field* key = set.findField(keyField);
    if (!key)
        throw DataError("A pesquisa em lista não encontrou o campo '" + keyField.toStdString() + "'.");
    std::vector<Field*> fields{key};
    bool afterKey = false;
    for (int index = 0; index < set.fieldCount() && qsizetype(fields.size()) < titles; ++index) {
        Field& field = set.field(index);
        if (&field == key)
            afterKey = true;
        else if (afterKey && field.visible())
            fields.push_back(&field);
    }
    return fields;
}

}  // namespace

ListSearchDialog::ListSearchDialog(erp::data::DataSource* source, const QString& keyField, const QString& titles,
                                   bool singlePick, const QString& selection, QWidget* parent)
    : QDialog(parent),
      edtFiltro(new QLineEdit(this)),
      grdLista(new QTableView(this)),
      btnTodos(new QPushButton(QStringLiteral("Marcar todos"), this)),
      btnNenhum(new QPushButton(QStringLiteral("Desmarcar todos"), this)),
      btnOk(new QPushButton(QStringLiteral("OK"), this)),
      btnCancelar(new QPushButton(QStringLiteral("Cancelar"), this)),
      model_(new QStandardItemModel(this)),
      proxy_(new QSortFilterProxyModel(this)),
      singlePick_(singlePick) {
    setObjectName(QStringLiteral("frmPesquisaLista"));
    setWindowTitle(QStringLiteral("Pesquisa"));
    // A throw from here on leaks no widget: all are already children of the dialog, and its
    // QDialog base is destroyed with them.
    ClientDataSet* set = source ? source->dataSet() : nullptr;
    if (!set)
        throw DataError("A pesquisa em lista não tem dados para mostrar.");
    const QStringList headers = titles.split(QLatin1Char('|'));
    const std::vector<Field*> fields = shownFields(*set, keyField, std::max<qsizetype>(headers.size(), 1));

    // Skipping empty parts makes an empty selection mean no key at all; otherwise it would hold
    // one empty key and check the rows whose key is empty.
    const QStringList picked = selection.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QSet<QString> checked(picked.begin(), picked.end());
    model_->setColumnCount(int(fields.size()));
    for (size_t column = 0; column < fields.size(); ++column)
        model_->setHeaderData(int(column), Qt::Horizontal,
                              headers.value(qsizetype(column), fields[column]->displayLabel()));
    // An inactive set gives an empty list instead of an error.
    const int rows = set->active() ? set->recordCount() : 0;
    for (int position = 0; position < rows; ++position) {
        // The fields read this row only while the scope lives, so display texts and key must both
        // be taken inside the loop body.
        ClientDataSet::ReadRowScope scope(*set, set->viewRow(position));
        QList<QStandardItem*> line;
        for (Field* field : fields) {
            auto* item = new QStandardItem(field->displayText());
            item->setEditable(false);
            line << item;
        }
        // The key is stored apart from the cell's display text, so matching and the returned list
        // do not depend on how the field is formatted.
        const QString key = fields.front()->asString();
        line.front()->setData(key, Qt::UserRole);
        line.front()->setCheckable(true);
        line.front()->setCheckState(checked.contains(key) ? Qt::Checked : Qt::Unchecked);
        model_->appendRow(line);
    }

    proxy_->setSourceModel(model_);
    // Column -1 makes the filter look in all columns, so a row stays when one of its cells
    // contains the text.
    proxy_->setFilterKeyColumn(-1);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    grdLista->setObjectName(QStringLiteral("grdLista"));
    grdLista->setAccessibleName(QStringLiteral("Lista para marcar"));
    grdLista->setModel(proxy_);
    grdLista->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdLista->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdLista->verticalHeader()->hide();
    grdLista->horizontalHeader()->setStretchLastSection(true);
    grdLista->resizeColumnToContents(0);
    // a double click on a row toggles it (the space bar and the check box do so already)
    connect(grdLista, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // The index belongs to the filtered view and must be mapped before it addresses `model_`;
        // column 0 is taken whichever cell was clicked, as only that one has a check box.
        QStandardItem* item = model_->item(proxy_->mapToSource(index).row(), 0);
        setChecked(item->data(Qt::UserRole).toString(), item->checkState() != Qt::Checked);
    });
    // Checking a row unchecks the others, those hidden by the filter included, since the loop runs
    // over `model_`. Each uncheck raises itemChanged again, but that call finds an unchecked item
    // and returns, which ends the recursion. Unchecking the one checked row is allowed and leaves
    // none.
    if (singlePick_)
        connect(model_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* changed) {
            if (changed->column() != 0 || changed->checkState() != Qt::Checked)
                return;
            for (int row = 0; row < model_->rowCount(); ++row)
                if (QStandardItem* other = model_->item(row, 0); other != changed)
                    other->setCheckState(Qt::Unchecked);
        });

    edtFiltro->setObjectName(QStringLiteral("edtFiltro"));
    edtFiltro->setAccessibleName(QStringLiteral("Filtrar a lista"));
    edtFiltro->setPlaceholderText(QStringLiteral("Filtrar..."));
    edtFiltro->setClearButtonEnabled(true);
    connect(edtFiltro, &QLineEdit::textChanged, this, &ListSearchDialog::setFilterText);

    btnTodos->setObjectName(QStringLiteral("btnTodos"));
    btnNenhum->setObjectName(QStringLiteral("btnNenhum"));
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    btnTodos->setEnabled(!singlePick_);
    // Enter in the filter box accepts the dialog.
    btnOk->setDefault(true);
    connect(btnTodos, &QPushButton::clicked, this, [this] { checkAll(true); });
    connect(btnNenhum, &QPushButton::clicked, this, [this] { checkAll(false); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnTodos);
    buttons->addWidget(btnNenhum);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancelar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edtFiltro);
    layout->addWidget(grdLista);
    layout->addLayout(buttons);
    resize(420, 360);
    edtFiltro->setFocus();
}

// Goes through the source rows, so the order is that of the list and not of the incoming
// selection: "7,3" comes back as "3,7" when row 3 stands above row 7. A key that had no row in the
// view drops out.
QString ListSearchDialog::selection() const {
    QStringList keys;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (const QStandardItem* item = model_->item(row, 0); item->checkState() == Qt::Checked)
            keys << item->data(Qt::UserRole).toString();
    return keys.join(QLatin1Char(','));
}

// Keeps the edit and the filter equal whichever side starts. A call from code with new text only
// fills the edit; textChanged then calls again with equal text, and that second call sets the
// filter. The text is matched literally, with no wildcards.
void ListSearchDialog::setFilterText(const QString& text) {
    if (edtFiltro->text() != text)
        edtFiltro->setText(text);  // comes back here through textChanged
    else
        proxy_->setFilterFixedString(text);
}

// Walks the filtered rows only: with 10 rows and 2 shown, those 2 change and the other 8 keep
// their state.
void ListSearchDialog::checkAll(bool checked) {
    for (int row = 0; row < proxy_->rowCount(); ++row)
        model_->item(proxy_->mapToSource(proxy_->index(row, 0)).row(), 0)
            ->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

int ListSearchDialog::visibleRows() const {
    return proxy_->rowCount();
}

// Reaches rows the filter hides as well. Rows sharing the key change together, and an unknown key
// changes nothing.
void ListSearchDialog::setChecked(const QString& key, bool checked) {
    for (int row = 0; row < model_->rowCount(); ++row)
        if (QStandardItem* item = model_->item(row, 0); item->data(Qt::UserRole).toString() == key)
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

}  // namespace erp::framework
