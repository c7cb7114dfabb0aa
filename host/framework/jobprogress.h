#pragma once
// The progress of a long job (an export, a report) in a window of its own with "Cancelar": it appears once
// the job has taken a moment (events are let in only from then on), counts what is done, and keeps every
// other window from taking input meanwhile. Called as the job's progress function; false once the operator cancelled (the button, Esc or
// closing the window).

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QWidget;

namespace erp::framework {

class JobProgress {
public:
    // `doing` names the job ("Exportando"); `unit` what it counts ("linhas").
    JobProgress(QWidget* parent, const QString& title, const QString& doing, const QString& unit);
    ~JobProgress();
    JobProgress(const JobProgress&) = delete;
    JobProgress& operator=(const JobProgress&) = delete;

    // `total` 0: not known yet (the bar only shows that work goes on).
    bool operator()(long long done, long long total);

private:
    static constexpr int kShownAfterMs = 400;
    QPointer<QProgressDialog> dialog_;  // goes with its parent, should that go first
    QString doing_, unit_;
    QElapsedTimer started_, clock_;
};

}  // namespace erp::framework
