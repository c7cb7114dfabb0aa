#pragma once
// The busy animation: a translucent layer over a window with a turning wheel and the caption of the
// kind of work (1 "Gerando RNF...", 6 "Carregando dados...", others "Aguarde..."). Shows nest: the
// layer stays until the last hide, showing the caption of the innermost show still open. While a
// remote call runs it also shows what the call is doing ("Recebendo 212 MB…") and, when the call may be
// cancelled, a "Cancelar" button (Esc does the same).

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace erp::framework {

QString busyCaption(int kind);

class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget* window);  // covers the window and follows its size

    void push(int kind);
    void pop();  // a pop without a push is ignored
    int depth() const;
    QString caption() const;                // empty while hidden
    void setDetail(const QString& detail);  // a line or two under the caption; empty: none
    QString detail() const;
    void setCancellable(bool cancellable);  // shows the "Cancelar" button (while the layer is shown)
    QPushButton* cancelButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect box() const;

    std::vector<int> kinds_;
    QString detail_;
    QPushButton* cancel_;
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace erp::framework
