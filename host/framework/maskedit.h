#pragma once
// TMaskEdit: an edit restricted by an edit mask of digit positions.

#include <QLineEdit>

namespace erp::framework {

class TMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    TMaskEdit(const QString& objectName, const QString& accessibleName, QWidget* parent = nullptr);

    // Edit masks made of digit positions: "9" an optional digit, "0" a required digit, then ";" and
    // whether literals are kept (always "0" here: there are none), then ";" and the blank character.
    // "99999999999;0; " = up to eleven digits. Throws std::invalid_argument for any other mask.
    void setEditMask(const QString& mask);
    QString editMask() const;
    // True when the text fills the required positions ("0") of the mask.
    bool isComplete() const;

private:
    QString mask_;
    int required_ = 0;
};

}  // namespace erp::framework
