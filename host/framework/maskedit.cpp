/*
 * Limits typing to a number of digits through a validator and a maximum length, and leaves the
 * minimum to a separate completeness check.
 */
#include "host/framework/maskedit.h"

#include <QRegularExpressionValidator>

#include <algorithm>
#include <stdexcept>

namespace erp::framework {

TMaskEdit::TMaskEdit(const QString& objectName, const QString& accessibleName, QWidget* parent) : QLineEdit(parent) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
}

void TMaskEdit::setEditMask(const QString& mask) {
    const QStringList parts = mask.split(QLatin1Char(';'));
    const QString positions = parts.value(0);
    const bool digitsOnly = !positions.isEmpty() && std::all_of(positions.begin(), positions.end(), [](QChar c) {
        return c == QLatin1Char('9') || c == QLatin1Char('0');
    });
    // Checked before anything is assigned, so a rejected mask leaves the former one in force.
    // "000999;0; " gives 3 required digits and at most 6.
    if (!digitsOnly || parts.size() > 3 ||
        (parts.size() > 1 && parts[1] != QLatin1String("0") && parts[1] != QLatin1String("1")))
        throw std::invalid_argument("Máscara de edição não suportada: " + mask.toStdString());
    required_ = int(positions.count(QLatin1Char('0')));
    mask_ = mask;
    const QRegularExpression digits(QStringLiteral("[0-9]{0,%1}").arg(positions.size()));
    // A later mask reuses the validator instead of adding another child.
    if (auto* own = findChild<QRegularExpressionValidator*>(QString(), Qt::FindDirectChildrenOnly))
        own->setRegularExpression(digits);
    else
        setValidator(new QRegularExpressionValidator(digits, this));
    // Cutting comes before the test: "1234" under two positions becomes "12" and stays, while text
    // with letters is cleared.
    setMaxLength(int(positions.size()));
    if (!hasAcceptableInput())
        clear();
}

QString TMaskEdit::editMask() const {
    return mask_;
}

bool TMaskEdit::isComplete() const {
    return text().size() >= required_;
}

}  // namespace erp::framework
