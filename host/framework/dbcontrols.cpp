/*
 * Keeps display controls in step with the current record of a data source. One link object per
 * control holds the source, the field name and the signal connections; a data, record or data set
 * change runs the control's own callback, which pulls the text or position back through the link.
 * Binding also runs the callback at once, so a control is filled, or blanked for a null source,
 * without waiting for a signal. The navigator uses the same link without a field.
 */
#include "host/framework/dbcontrols.h"

#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/dispatch.h"

#include <QHBoxLayout>

#include <optional>

namespace erp::framework {

QString detail::displayTextOrBlank(const erp::data::Field& field, const QObject* control) noexcept {
    try {
        return field.displayText();
    } catch (const std::exception& e) {
        qCritical("texto de %s em %s: %s", qPrintable(field.fieldName()), qPrintable(control->objectName()), e.what());
    } catch (...) {
        qCritical("texto de %s em %s: erro desconhecido", qPrintable(field.fieldName()),
                  qPrintable(control->objectName()));
    }
    return QString();
}

// The owner becomes the QObject parent, which displayText names in the log. The callback isn't run
// here, so it may use members of a control still under construction.
FieldLink::FieldLink(QObject* owner, std::function<void()> refresh) : QObject(owner), refresh_(std::move(refresh)) {}

// The control reads the current record even when the notification comes while a list's paint or an export holds
// a ReadRowScope on another row of the set: the scope is pinned to the current record for the refresh.
void FieldLink::refresh() {
    const erp::data::ClientDataSet* set = source_ ? source_->dataSet() : nullptr;
    // An optional, because the scope opens only with a record to read yet has to outlive the if
    // and cover the callback.
    std::optional<erp::data::ClientDataSet::ReadRowScope> current;
    if (set && set->active() && !set->isEmpty())
        current.emplace(*set, set->viewRow(set->recNo()));
    refresh_();
}

void FieldLink::bind(erp::data::DataSource* source, const QString& fieldName) {
    // Dropping the old connections first keeps a rebound control from refreshing for its former
    // source, or twice when the same source is bound again.
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    source_ = source;
    field_ = fieldName;
    if (source) {
        connections_.push_back(connect(source, &erp::data::DataSource::dataChanged, this, [this] { refresh(); }));
        connections_.push_back(connect(source, &erp::data::DataSource::recordChanged, this, [this] { refresh(); }));
        connections_.push_back(connect(source, &erp::data::DataSource::dataSetChanged, this, [this] { refresh(); }));
    }
    refresh();
}

erp::data::DataSource* FieldLink::dataSource() const {
    return source_;
}
const QString& FieldLink::fieldName() const {
    return field_;
}

// Looked up by name on each call and not kept, so a replaced data set can't leave a stale pointer;
// callers must expect null.
erp::data::Field* FieldLink::field() const {
    erp::data::ClientDataSet* set = source_ ? source_->dataSet() : nullptr;
    if (!set || !set->active() || set->isEmpty() || field_.isEmpty())
        return nullptr;
    return set->findField(field_);
}

QString FieldLink::displayText() const {
    const erp::data::Field* current = field();
    return current ? detail::displayTextOrBlank(*current, parent()) : QString();
}

TDBEdit::TDBEdit(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : QLineEdit(parent), link_(this, [this] {
          setText(link_.displayText());
          // setText leaves the cursor at the end, which would scroll a long text to its tail.
          setCursorPosition(0);
          // numbers and money stand right-aligned, as in the lists
          const erp::data::Field* field = link_.field();
          // Worked out at each refresh, since another data set may give the same name a different
          // kind.
          const bool number =
              field && (field->kind() == erp::data::FieldKind::Float || field->kind() == erp::data::FieldKind::Integer);
          setAlignment(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
      }) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setReadOnly(true);
}

void TDBEdit::setDataSource(erp::data::DataSource* source, const QString& fieldName) {
    link_.bind(source, fieldName);
}
QString TDBEdit::dataField() const {
    return link_.fieldName();
}

TDBText::TDBText(const QString& objectName, QWidget* parent)
    : QLabel(parent), link_(this, [this] { setText(link_.displayText()); }) {
    setObjectName(objectName);
    // Field text with angle brackets is shown literally; QLabel would otherwise guess at rich
    // text.
    setTextFormat(Qt::PlainText);
}

void TDBText::setDataSource(erp::data::DataSource* source, const QString& fieldName) {
    link_.bind(source, fieldName);
}
QString TDBText::dataField() const {
    return link_.fieldName();
}

TDBNavigator::TDBNavigator(const QString& objectName, QWidget* parent)
    : QWidget(parent),
      btnFirst(new TButtonFlat(QStringLiteral("btnFirst"), Glyph::First, QStringLiteral("Primeiro registro"), this)),
      btnPrior(new TButtonFlat(QStringLiteral("btnPrior"), Glyph::Prior, QStringLiteral("Registro anterior"), this)),
      btnNext(new TButtonFlat(QStringLiteral("btnNext"), Glyph::Next, QStringLiteral("Próximo registro"), this)),
      btnLast(new TButtonFlat(QStringLiteral("btnLast"), Glyph::Last, QStringLiteral("Último registro"), this)),
      link_(this, [this] { updateButtons(); }) {
    setObjectName(objectName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    const std::pair<TButtonFlat*, void (erp::data::ClientDataSet::*)()> moves[] = {
        {btnFirst, &erp::data::ClientDataSet::first},
        {btnPrior, &erp::data::ClientDataSet::prior},
        {btnNext, &erp::data::ClientDataSet::next},
        {btnLast, &erp::data::ClientDataSet::last}};
    for (const auto& [button, move] : moves) {
        row->addWidget(button);
        // The set is looked up at click time, so a rebind needs no new connections. move is copied
        // by an init capture, as lambdas before C++20 can't capture a structured binding.
        on(button, &QToolButton::clicked, this, [this, move = move] {
            if (erp::data::ClientDataSet* set = link_.dataSource() ? link_.dataSource()->dataSet() : nullptr)
                (set->*move)();
        });
    }
    updateButtons();
}

void TDBNavigator::setDataSource(erp::data::DataSource* source) {
    link_.bind(source, QString());
}
erp::data::DataSource* TDBNavigator::dataSource() const {
    return link_.dataSource();
}

void TDBNavigator::updateButtons() {
    const erp::data::ClientDataSet* set = link_.dataSource() ? link_.dataSource()->dataSet() : nullptr;
    const int count = set && set->active() ? set->recordCount() : 0;
    // -1 stands for no position and switches all four off. With three records, position 0 enables
    // next and last, position 2 first and prior; a lone record enables none.
    const int at = count > 0 ? set->recNo() : -1;
    btnFirst->setEnabled(at > 0);
    btnPrior->setEnabled(at > 0);
    btnNext->setEnabled(at >= 0 && at < count - 1);
    btnLast->setEnabled(at >= 0 && at < count - 1);
}

}  // namespace erp::framework
