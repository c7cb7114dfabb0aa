#pragma once
// Date edits: a typed or picked date shown as dd/MM/yyyy, and its data-bound, display-only sibling.

#include "host/data/packet.h"
#include "host/framework/dbcontrols.h"

#include <QColor>
#include <QDate>
#include <QLineEdit>
#include <QStringList>

#include <optional>

class QCalendarWidget;

namespace erp::data {
class DataSource;
class Field;
}  // namespace erp::data

namespace erp::framework {

// The weekday names in Portuguese, Sunday first ("Domingo" … "Sábado"), for TDateEditPlus::setNomeSemana.
const QStringList& nomesDaSemana();

class TDateEditPlus : public QLineEdit {
    Q_OBJECT
public:
    // `accessibleName`: the edit's label as the operator reads it ("Data de RNF de").
    TDateEditPlus(const QString& objectName, const QString& accessibleName, QWidget* parent = nullptr);

    // The date shown, 0 when the edit is empty. A typed text that is not a real date is rejected as
    // CheckValidDate does (error shown, action ended): a wrong date is never read as "no date".
    erp::data::DateValue GetDate() const;
    // Shows the date (0 clears the edit). With SaveTime off the time part is dropped.
    void SetDate(erp::data::DateValue date);
    // Empty text or a real date: passes. Anything else (31/02/2026, a half-typed date): MensErro with a
    // message naming the text, after the focus has been moved here, and the action ends.
    void CheckValidDate() const;
    // True for an empty edit or a real date.
    bool hasValidText() const;
    // No date given: an empty text or a date value of 0 (what the screens' checks refuse as "must be given").
    bool isDateMissing() const;

    // Colour of the text while it holds a real date; other texts are shown in red.
    QColor ValidDateColor = Qt::blue;
    void setValidDateColor(const QColor& colour);
    // Weekday names, Sunday first (seven entries); the weekday of the date is shown in the tooltip.
    QStringList NomeSemana;
    void setNomeSemana(const QStringList& names);  // throws std::invalid_argument unless seven names
    // When on, the time part given to SetDate is kept and returned by GetDate.
    bool SaveTime = false;

    // The date-picking popup (opened by the calendar button or Alt+Down).
    void showCalendar();

signals:
    void dateChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateLook();
    void startAtTheBeginningWhenEmpty();
    void maskWhileNeeded(bool typing = false);
    std::optional<QDate> parsed() const;  // empty -> QDate(); not a real date -> nullopt

    double time_ = 0;  // the kept time of day (SaveTime)
    QCalendarWidget* calendar_ = nullptr;
};

// A read-only date display bound to a field of a data source's current record.
class TDBDateEditPlus : public TDateEditPlus {
    Q_OBJECT
public:
    TDBDateEditPlus(const QString& objectName, const QString& accessibleName, QWidget* parent = nullptr);
    void setDataSource(erp::data::DataSource* source, const QString& fieldName);
    QString dataField() const;

private:
    void refresh();
    FieldLink link_;
};

}  // namespace erp::framework
