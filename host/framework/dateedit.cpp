/*
 * Turns typed, picked or bound text into a date value and back. The text is the only store of the
 * day, so reading, checking and colouring go through one parser with three outcomes: no date, a
 * real date, or text that is no date. Each text change recolours the edit before listeners hear of
 * it. An input mask goes on and off around typing, and the focus, key and mouse handlers keep mask
 * and cursor in step. The bound variant reuses the setter, called by its field link.
 */
#include "host/framework/dateedit.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/glyphs.h"
#include "host/framework/hostservices.h"

#include <QAction>
#include <QCalendarWidget>
#include <QKeyEvent>

#include <cmath>
#include <stdexcept>

namespace erp::framework {

namespace {
const QString kFormat = QStringLiteral("dd/MM/yyyy");
// Each 0 takes an optional digit, and the blank after the semicolon fills the open places, so an
// untouched mask reads as separators without digits.
const QString kMask = QStringLiteral("00/00/0000; ");
}

TDateEditPlus::TDateEditPlus(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : QLineEdit(parent) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    for (int day : {7, 1, 2, 3, 4, 5, 6})
        NomeSemana << QLocale(QLocale::Portuguese, QLocale::Brazil).standaloneDayName(day, QLocale::LongFormat);
    QAction* pick = addAction(glyphIcon(Glyph::Calendar), QLineEdit::TrailingPosition);
    pick->setText(QStringLiteral("Escolher a data no calendário"));
    pick->setToolTip(pick->text());
    connect(pick, &QAction::triggered, this, &TDateEditPlus::showCalendar);
    connect(this, &QLineEdit::textChanged, this, [this] {
        updateLook();
        emit dateChanged();
    });
    updateLook();
}

// Separators and blanks are dropped first, so an empty mask counts as no date and not as a bad
// one: "//" gives QDate(), while "31/02/2026" leaves 31022026, fails fromString and gives nullopt.
std::optional<QDate> TDateEditPlus::parsed() const {
    const QString typed = text();
    QString digits = typed;
    digits.remove(QLatin1Char('/')).remove(QLatin1Char(' '));
    if (digits.isEmpty())
        return QDate();
    const QDate date = QDate::fromString(typed, kFormat);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

bool TDateEditPlus::hasValidText() const {
    return parsed().has_value();
}

void TDateEditPlus::CheckValidDate() const {
    if (hasValidText())
        return;
    host().setFocus(const_cast<TDateEditPlus*>(this));
    MensErro(QStringLiteral("A data \"%1\" não existe. Informe uma data válida no formato dd/mm/aaaa.")
                 .arg(text().trimmed()),
             true);
}

const QStringList& nomesDaSemana() {
    static const QStringList names = {QStringLiteral("Domingo"), QStringLiteral("Segunda"), QStringLiteral("Terça"),
                                      QStringLiteral("Quarta"),  QStringLiteral("Quinta"),  QStringLiteral("Sexta"),
                                      QStringLiteral("Sábado")};
    return names;
}

bool TDateEditPlus::isDateMissing() const {
    // A mask can make the text non-empty though no digit was typed, so the value is tested as
    // well; a wrong date ends the action in GetDate.
    return EmptyString(text()) || GetDate() == 0;
}

erp::data::DateValue TDateEditPlus::GetDate() const {
    const std::optional<QDate> date = parsed();
    if (!date)
        CheckValidDate();  // aborts
    if (!date->isValid())
        return 0;
    // The kept time joins whatever day is shown now: after SetDate with a fraction of 0.75, typing
    // another day returns that day's value plus 0.75.
    return erp::data::toDateValue(*date) + (SaveTime ? time_ : 0);
}

void TDateEditPlus::SetDate(erp::data::DateValue date) {
    const QDate day = erp::data::dateOf(date);
    if (!day.isValid()) {
        time_ = 0;
        clear();
        maskWhileNeeded();
        return;
    }
    // Set before setText, whose change signal may lead a listener to call GetDate; 45000.75 keeps
    // 0.75.
    time_ = SaveTime && date > 0 ? date - std::floor(date) : 0;
    setText(day.toString(kFormat));
    maskWhileNeeded();
}

// The mask's "  /  /" only while someone types: an empty edit shows, and a screen reader reads, nothing.
void TDateEditPlus::maskWhileNeeded(bool typing) {
    QString digits = text();
    digits.remove(QLatin1Char('/')).remove(QLatin1Char(' '));
    const bool needed = ((typing || hasFocus()) && !isReadOnly()) || !digits.isEmpty();
    if (needed == !inputMask().isEmpty())
        return;
    if (needed) {
        setInputMask(kMask);
    } else {
        // Reached only without digits, so clearing loses no typed date; separators left behind as
        // plain text go with it.
        setInputMask(QString());
        clear();
    }
}

void TDateEditPlus::setValidDateColor(const QColor& colour) {
    ValidDateColor = colour;
    updateLook();
}

void TDateEditPlus::setNomeSemana(const QStringList& names) {
    if (names.size() != 7)
        throw std::invalid_argument("NomeSemana precisa de sete nomes, de domingo a sábado.");
    NomeSemana = names;
    updateLook();
}

void TDateEditPlus::updateLook() {
    const std::optional<QDate> date = parsed();
    QPalette look = palette();
    // Starts from the default palette, not the edit's own, so an emptied edit loses the earlier
    // red or date colour.
    QColor colour = QPalette().color(QPalette::Text);
    QString tip;
    if (!date) {
        colour = Qt::red;
        tip = QStringLiteral("Data inexistente");
    } else if (date->isValid()) {
        colour = ValidDateColor;
        // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0 and leaves the
        // others, matching the Sunday-first list.
        tip = NomeSemana.value(date->dayOfWeek() % 7);
    }
    look.setColor(QPalette::Text, colour);
    setPalette(look);
    setToolTip(tip);
}

void TDateEditPlus::showCalendar() {
    if (isReadOnly() || !isEnabled())
        return;
    if (!calendar_) {
        calendar_ = new QCalendarWidget(this);
        calendar_->setWindowFlags(Qt::Popup);
        calendar_->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
        calendar_->setObjectName(objectName() + QStringLiteral("_calendario"));
        calendar_->setAccessibleName(accessibleName() + QStringLiteral(" (calendário)"));
        connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate day) {
            calendar_->hide();
            setText(day.toString(kFormat));
            setFocus(Qt::PopupFocusReason);
        });
    }
    const std::optional<QDate> date = parsed();
    calendar_->setSelectedDate(date && date->isValid() ? *date : QDate::currentDate());
    calendar_->move(mapToGlobal(QPoint(0, height())));
    calendar_->show();
    calendar_->setFocus();
}

void TDateEditPlus::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) {
        showCalendar();
        return;
    }
    if (inputMask().isEmpty() && !isReadOnly()) {
        // Keys can arrive while the edit lacks the focus; passing true puts the mask on before the
        // base class inserts the character.
        maskWhileNeeded(true);
        startAtTheBeginningWhenEmpty();
    }
    QLineEdit::keyPressEvent(event);
}

// typing into an empty edit starts at the day, wherever it was clicked
void TDateEditPlus::startAtTheBeginningWhenEmpty() {
    // Half-typed text parses to nullopt, which never equals QDate(), so its cursor stays put.
    if (parsed() == QDate())
        setCursorPosition(0);
}

void TDateEditPlus::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    maskWhileNeeded();
    startAtTheBeginningWhenEmpty();
}

void TDateEditPlus::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    maskWhileNeeded();
}

void TDateEditPlus::mousePressEvent(QMouseEvent* event) {
    // The base class places the cursor at the click, so the correction has to follow it.
    QLineEdit::mousePressEvent(event);
    startAtTheBeginningWhenEmpty();
}

TDBDateEditPlus::TDBDateEditPlus(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : TDateEditPlus(objectName, accessibleName, parent), link_(this, [this] { refresh(); }) {
    setReadOnly(true);
    for (QAction* action : actions())
        action->setVisible(false);  // nothing to pick on a display
}

void TDBDateEditPlus::setDataSource(erp::data::DataSource* source, const QString& fieldName) {
    link_.bind(source, fieldName);
}

QString TDBDateEditPlus::dataField() const {
    return link_.fieldName();
}

void TDBDateEditPlus::refresh() {
    const erp::data::Field* field = link_.field();
    // Without a field, 0 clears the display, so a closed or empty set leaves no stale date.
    SetDate(field ? field->asDateTime() : 0);
}

}  // namespace erp::framework
