#include "host/framework/jobprogress.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProgressDialog>

#include <algorithm>

namespace erp::framework {

JobProgress::JobProgress(QWidget* parent, const QString& title, const QString& doing, const QString& unit)
    : dialog_(std::make_unique<QProgressDialog>(doing + QStringLiteral("…"), QStringLiteral("Cancelar"), 0, 100,
                                                parent)),
      doing_(doing),
      unit_(unit) {
    dialog_->setObjectName(QStringLiteral("dlgProgresso"));
    dialog_->setAccessibleName(title);
    dialog_->setWindowTitle(title);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(400);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
    clock_.start();
}

JobProgress::~JobProgress() = default;

bool JobProgress::operator()(long long done, long long total) {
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
    return !dialog_->wasCanceled();
}

}  // namespace erp::framework
