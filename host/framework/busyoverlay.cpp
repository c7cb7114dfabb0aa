#include "host/framework/busyoverlay.h"

#include <QEvent>
#include <QPainter>

namespace erp::framework {

QString busyCaption(int kind) {
    switch (kind) {
    case 1:
        return QStringLiteral("Gerando RNF...");
    case 6:
        return QStringLiteral("Carregando dados...");
    default:
        return QStringLiteral("Aguarde...");
    }
}

BusyOverlay::BusyOverlay(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("busyOverlay"));
    setFocusPolicy(Qt::NoFocus);
    hide();
    window->installEventFilter(this);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyOverlay::push(int kind) {
    kinds_.push_back(kind);
    setAccessibleName(caption());
    if (kinds_.size() == 1) {
        setGeometry(parentWidget()->rect());
        raise();
        show();
        timer_.start();
    }
    update();
}

void BusyOverlay::pop() {
    if (kinds_.empty())
        return;
    kinds_.pop_back();
    setAccessibleName(caption());
    if (kinds_.empty()) {
        timer_.stop();
        hide();
    }
    update();
}

int BusyOverlay::depth() const { return int(kinds_.size()); }

QString BusyOverlay::caption() const { return kinds_.empty() ? QString() : busyCaption(kinds_.back()); }

bool BusyOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void BusyOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(255, 255, 255, 140));
    const QRect box(rect().center() - QPoint(110, 45), QSize(220, 90));
    p.setPen(QColor(90, 90, 90));
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(box, 8, 8);
    // a wheel of twelve spokes, the brightest one turning
    const QPointF hub(box.center().x(), box.top() + 30);
    for (int spoke = 0; spoke < 12; ++spoke) {
        const int age = ((spoke * 30 - angle_) % 360 + 360) % 360 / 30;
        QPen pen(QColor(30, 80, 160, 255 - age * 18), 3, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.save();
        p.translate(hub);
        p.rotate(spoke * 30);
        p.drawLine(QPointF(0, -8), QPointF(0, -15));
        p.restore();
    }
    p.setPen(Qt::black);
    p.drawText(box.adjusted(8, 50, -8, -8), Qt::AlignCenter, caption());
}

}  // namespace erp::framework
