/*
 * Covers a window with a translucent layer while work runs. push() and pop() keep a stack of work
 * kinds: the first push places and shows the layer and starts the timer, the last pop stops and
 * hides it, and the top of the stack gives the caption. The timer just advances an angle and asks
 * for a repaint; paintEvent() draws everything but the button from the current state.
 */
#include "host/framework/busyoverlay.h"

#include "host/net/netconnection.h"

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

BusyOverlay::BusyOverlay(QWidget* window)
    : QWidget(window), cancel_(new QPushButton(QStringLiteral("Cancelar"), this)) {
    setObjectName(QStringLiteral("busyOverlay"));
    // Neither the layer nor its button takes the keyboard focus, so it stays where the user had
    // it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::WaitCursor);
    cancel_->setObjectName(QStringLiteral("busyCancel"));
    cancel_->setAccessibleName(QStringLiteral("Cancelar"));
    cancel_->setToolTip(QStringLiteral("Cancela a busca em andamento (Esc)"));
    cancel_->setCursor(Qt::ArrowCursor);
    cancel_->setFocusPolicy(Qt::NoFocus);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, [] { erp::net::cancelRunningCall(); });
    erp::net::setCallCancelControl(cancel_);
    hide();
    // A child widget isn't resized with its parent, so the window's resize events are watched in
    // eventFilter().
    window->installEventFilter(this);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Steps of 30 degrees every 80 ms match the twelve spokes: one turn takes about 960 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyOverlay::push(int kind) {
    kinds_.push_back(kind);
    setAccessibleName(caption());
    if (kinds_.size() == 1) {
        // The layer must have its new size before box() is called, since box() centres itself in
        // rect(). Nested pushes skip this and change just the caption.
        setGeometry(parentWidget()->rect());
        const QRect frame = box();
        cancel_->setGeometry(frame.center().x() - 50, frame.bottom() - 36, 100, 28);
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
        // Cleared with the last pop, so the next show doesn't start with the button or detail of
        // the previous work.
        setCancellable(false);
        setDetail({});
        hide();
    }
    update();
}

void BusyOverlay::setDetail(const QString& detail) {
    if (detail == detail_)
        return;
    detail_ = detail;
    setAccessibleDescription(detail);
    update();
}

QString BusyOverlay::detail() const {
    return detail_;
}

void BusyOverlay::setCancellable(bool cancellable) {
    // A request made while nothing is shown is dropped, not remembered: push() has to come before
    // setCancellable(true).
    cancel_->setVisible(cancellable && !kinds_.empty());
    update();
}

QPushButton* BusyOverlay::cancelButton() const {
    return cancel_;
}

QRect BusyOverlay::box() const {
    const QSize size(280, 150);
    return QRect(rect().center() - QPoint(size.width() / 2, size.height() / 2), size);
}

int BusyOverlay::depth() const {
    return int(kinds_.size());
}

QString BusyOverlay::caption() const {
    return kinds_.empty() ? QString() : busyCaption(kinds_.back());
}

bool BusyOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        const QRect frame = box();
        cancel_->setGeometry(frame.center().x() - 50, frame.bottom() - 36, 100, 28);
    }
    // The event is observed, not consumed, so the window still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void BusyOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(255, 255, 255, 140));
    const QRect box = this->box();
    p.setPen(QColor(90, 90, 90));
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(box, 8, 8);
    // a wheel of twelve spokes, the brightest one turning
    const QPointF hub(box.center().x(), box.top() + 30);
    for (int spoke = 0; spoke < 12; ++spoke) {
        // Steps from the brightest spoke, 0 to 11. At angle 60 spoke 2 has age 0 and alpha 255,
        // spoke 3 age 1 and alpha 237, and spoke 1 age 11 and alpha 57. Adding 360 is needed
        // because % keeps the sign: -30 becomes 330.
        const int age = ((spoke * 30 - angle_) % 360 + 360) % 360 / 30;
        QPen pen(QColor(30, 80, 160, 255 - age * 18), 3, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // Without save and restore the shifts and rotations would add up from spoke to spoke.
        p.save();
        p.translate(hub);
        p.rotate(spoke * 30);
        p.drawLine(QPointF(0, -8), QPointF(0, -15));
        p.restore();
    }
    p.setPen(Qt::black);
    // The caption takes 50 to 72 pixels below the box top and the detail 72 to 108, which keeps
    // both clear of the wheel above and the button below.
    p.drawText(QRect(box.left() + 8, box.top() + 50, box.width() - 16, 22), Qt::AlignCenter, caption());
    if (!detail_.isEmpty())
        p.drawText(QRect(box.left() + 8, box.top() + 72, box.width() - 16, 36), Qt::AlignCenter, detail_);
}

}  // namespace erp::framework
