#pragma once
// The busy animation: a translucent layer over a window with a turning wheel and the caption of the
// kind of work (1 "Gerando RNF...", 6 "Carregando dados...", others "Aguarde..."). Shows nest: the
// layer stays until the last hide, showing the caption of the innermost show still open.

#include <QPointer>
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
    QString caption() const;  // empty while hidden

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<int> kinds_;
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace erp::framework
