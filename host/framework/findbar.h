#pragma once
// TFindBar: a small find box floating over the top right of a screen's area (no place in the screen's layout),
// opened by the screen's key. Enter asks for the text (again: the next match), Esc closes it and gives the focus
// back; the outcome shows under the text, also to screen readers.

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;

namespace erp::framework {

class TFindBar : public QFrame {
    Q_OBJECT
public:
    // `over`: the widget whose top right corner the bar covers (a child of `parent` or further down).
    TFindBar(const QString& objectName, QWidget* over, QWidget* parent);

    // Shows the bar in place and gives its text the focus, all of it selected for typing anew.
    void open();
    // Hides it; the focus goes to `next`.
    void close(QWidget* next);
    void setOutcome(const QString& text);
    QString text() const;

    QLabel* lblLocalizar;
    QLineEdit* edtLocalizar;
    QToolButton* btnFechar;
    QLabel* lblResultado;

signals:
    void findRequested(const QString& text);  // Enter in the text
    void closeRequested();                    // Esc, or the close button

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QWidget* over_;
};

}  // namespace erp::framework
