#pragma once
// Data-bound edit, text and navigator: they show / move the current record of a data source and
// follow it.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace erp::data {
class DataSource;
class Field;
}  // namespace erp::data

namespace erp::framework {

class TButtonFlat;

namespace detail {
// A field's display text for painting and refreshing controls, which run outside any handler: a failing
// text handler is logged (naming the control) and the value shows blank, so nothing crosses Qt's event loop.
QString displayTextOrBlank(const erp::data::Field& field, const QObject* control) noexcept;
}  // namespace detail

// Shared binding of a control to one field of a data source; calls `refresh` whenever the data,
// the current record or the data set changes, with the data set reading the current record throughout
// (a notification may come while a list or an export reads another row of it).
class FieldLink : public QObject {
    Q_OBJECT
public:
    FieldLink(QObject* owner, std::function<void()> refresh);
    void bind(erp::data::DataSource* source, const QString& fieldName);
    erp::data::DataSource* dataSource() const;
    const QString& fieldName() const;
    // The field's display text on the current record; empty without a data set, an active set, a record
    // or a field of that name.
    QString displayText() const;
    erp::data::Field* field() const;

private:
    void refresh();
    QPointer<erp::data::DataSource> source_;
    QString field_;
    std::function<void()> refresh_;
    std::vector<QMetaObject::Connection> connections_;
};

// A display-only edit (read-only: this module writes no data) of a field of the current record.
class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    TDBEdit(const QString& objectName, const QString& accessibleName, QWidget* parent = nullptr);
    void setDataSource(erp::data::DataSource* source, const QString& fieldName);
    QString dataField() const;

private:
    FieldLink link_;
};

// A label showing a field of the current record.
class TDBText : public QLabel {
    Q_OBJECT
public:
    explicit TDBText(const QString& objectName, QWidget* parent = nullptr);
    void setDataSource(erp::data::DataSource* source, const QString& fieldName);
    QString dataField() const;

private:
    FieldLink link_;
};

// First / prior / next / last over a data source; each button is enabled only when it can move.
class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(const QString& objectName, QWidget* parent = nullptr);
    void setDataSource(erp::data::DataSource* source);
    erp::data::DataSource* dataSource() const;

    TButtonFlat* btnFirst;
    TButtonFlat* btnPrior;
    TButtonFlat* btnNext;
    TButtonFlat* btnLast;

private:
    void updateButtons();
    FieldLink link_;
};

}  // namespace erp::framework
