#include "host/framework/jobprogress.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace erp::framework {

JobProgress::JobProgress(QWidget* parent, const QString& title, const QString& doing, const QString& unit)
    : dialog_(new QProgressDialog(doing + QStringLiteral("…"), QStringLiteral("Cancelar"), 0, 100, parent)),
      doing_(doing),
      unit_(unit) {
    dialog_->setObjectName(QStringLiteral("dlgProgresso"));
    dialog_->setAccessibleName(title);
    dialog_->setWindowTitle(title);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(kShownAfterMs);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
    started_.start();
    clock_.start();
}

JobProgress::~JobProgress() {
    delete dialog_;
}

bool JobProgress::operator()(long long done, long long total) {
    // A short job runs through without a window and without letting any other event in meanwhile.
    if (started_.elapsed() < kShownAfterMs)
        return true;
    if (!dialog_)  // its window went with its parent: nobody is waiting for the job any more
        return false;
    if (clock_.elapsed() >= 100) {
        clock_.restart();
        const QLocale locale;
        if (total > 0) {
            dialog_->setLabelText(QStringLiteral("%1… %2 de %3 %4")
                                      .arg(doing_, locale.toString(std::min(done, total)), locale.toString(total), unit_));
            dialog_->setMaximum(100);
            dialog_->setValue(int(std::min(done, total) * 100 / total));
        } else {
            dialog_->setLabelText(QStringLiteral("%1… %2 %3").arg(doing_, locale.toString(done), unit_));
            dialog_->setMaximum(0);  // busy: how much is coming is not known yet
            dialog_->setValue(0);
        }
    }
    QCoreApplication::processEvents();  // the click on "Cancelar", a repaint
    return dialog_ && !dialog_->wasCanceled();
}

}  // namespace erp::framework
