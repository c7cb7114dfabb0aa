/*
 * Carries out the host services with Qt widgets and mirrors the progress of remote calls on a busy
 * layer. Work is bracketed by showBusy and hideBusy; in between, the call observer methods write
 * their cancel button state and progress text to the same overlay, and its depth tells them
 * whether a busy period is running. The main window and the overlay are held through QPointer,
 * since either can be destroyed before this object.
 */
#include "host/framework/desktophost.h"

#include "host/framework/busyoverlay.h"
#include "host/framework/listsearch.h"
#include "host/framework/messages.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace erp::framework {

DesktopHost::DesktopHost(std::function<QString()> operatorCode, std::function<QUrl()> serverUrl, QWidget* mainWindow)
    : operator_(std::move(operatorCode)), url_(std::move(serverUrl)), main_(mainWindow) {
    erp::net::setCallObserver(this);
}

DesktopHost::~DesktopHost() {
    // Calls that outlive this object must not report to it.
    erp::net::setCallObserver(nullptr);
}

QString DesktopHost::operatorCode() {
    return operator_();
}
QString DesktopHost::serverHost() {
    return url_().host();
}

int DesktopHost::serverPort() {
    const QUrl url = url_();
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

QWidget* DesktopHost::mainForm() {
    return main_;
}

void DesktopHost::showBusy(QWidget* form, int kind) {
    QWidget* window = form ? form->window() : main_.data();
    if (!window)
        return;
    // An idle overlay left on another window is deleted, which also nulls the QPointer, so the
    // next test builds one on this window. While its depth is above 0 it stays where it is, even
    // for a form in another window, so that nested pushes and pops meet on one object.
    if (overlay_ && overlay_->parentWidget() != window && overlay_->depth() == 0)
        delete overlay_;
    if (!overlay_)
        overlay_ = new BusyOverlay(window);
    overlay_->push(kind);
}

void DesktopHost::hideBusy() {
    if (overlay_)
        overlay_->pop();
}

// A call made outside a busy period changes nothing here: the overlay object outlasts the last
// pop, so its existence alone does not mean that it is in use.
void DesktopHost::callStarted(bool cancellable) {
    if (overlay_ && overlay_->depth() > 0)
        overlay_->setCancellable(cancellable);
}

namespace {

QString progressText(const erp::net::CallProgress& progress) {
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    QStringList lines;
    if (progress.receiving) {
        // Decimal megabytes, with one decimal place below 10 and whole numbers from there on:
        // 2,540,000 bytes read "2,5" and 12,600,000 bytes read "13" (12.6 + 0.5, cut to an
        // integer).
        const double megabytes = double(progress.bytesReceived) / 1e6;
        lines << QStringLiteral("Recebendo %1 MB…")
                     .arg(megabytes < 10 ? brazil.toString(megabytes, 'f', 1)
                                         : brazil.toString(qint64(megabytes + 0.5)));
    }
    // Both lines appear when rows are loaded while data still arrives. Once receiving is over this
    // line is shown even for 0 rows, so the text is never empty.
    if (progress.rowsLoaded > 0 || !progress.receiving)
        lines << QStringLiteral("Carregando %1 itens…").arg(brazil.toString(qulonglong(progress.rowsLoaded)));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

void DesktopHost::callProgress(const erp::net::CallProgress& progress) {
    if (overlay_ && overlay_->depth() > 0)
        overlay_->setDetail(progressText(progress));
}

// Does not look at the depth, unlike the two methods above: the busy period may already be over,
// and the button and text must not linger into the next one.
void DesktopHost::callEnded() {
    if (!overlay_)
        return;
    overlay_->setCancellable(false);
    overlay_->setDetail({});
}

MsgResult DesktopHost::messageDialog(const QString& text, MsgType type, MsgButtons buttons) {
    QMessageBox box(main_);
    box.setWindowTitle(QStringLiteral("ERP"));  // the application's name, as the main window shows it
    box.setText(text);
    switch (type) {
        case MsgType::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgType::Confirmation:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgType::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgType::Error:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    // With the single button the answer is Ok however the box is closed. Any other value of
    // buttons gets the Yes and No pair below.
    if (buttons == MsgButtons::Ok) {
        box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.exec();
        return MsgResult::Ok;
    }
    QPushButton* yes = box.addButton(QStringLiteral("Sim"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Não"), QMessageBox::NoRole);
    box.setDefaultButton(no);  // a question goes on only when Yes is chosen
    box.setEscapeButton(no);
    box.exec();
    // Escape and the window's close button count as a click on the escape button, so they come out
    // as No.
    return box.clickedButton() == yes ? MsgResult::Yes : MsgResult::No;
}

void DesktopHost::showError(const QString& text) {
    messageDialog(text, MsgType::Error, MsgButtons::Ok);
}

bool DesktopHost::listSearch(erp::data::DataSource* source, const QString& keyField, const QString& titles, bool flag,
                             QString& selection) {
    ListSearchDialog dialog(source, keyField, titles, flag, selection, main_);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Written only on acceptance; after a cancel the method returns before this assignment.
    selection = dialog.selection();
    return true;
}

void DesktopHost::setScreenCursor(Qt::CursorShape shape) {
    // one override cursor of its own, changed in place, so that others' overrides stay balanced
    if (shape == cursor_)
        return;
    // The arrow stands for "no override". Going from arrow to wait pushes an entry, from wait to
    // busy changes it, and from busy to arrow pops it, so this object adds at most one entry to
    // Qt's cursor stack.
    if (cursor_ == Qt::ArrowCursor)
        QGuiApplication::setOverrideCursor(QCursor(shape));
    else if (shape == Qt::ArrowCursor)
        QGuiApplication::restoreOverrideCursor();
    else
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    cursor_ = shape;
}

Qt::CursorShape DesktopHost::screenCursor() {
    return cursor_;
}

QString DesktopHost::hostMessage(const QString& key) {
    return standardHostMessage(key);
}

void DesktopHost::setFocus(QWidget* widget) {
    if (widget)
        widget->setFocus(Qt::OtherFocusReason);
}

void DesktopHost::showScreen(QWidget* screen) {
    auto* window = qobject_cast<QMainWindow*>(main_.data());
    QMdiArea* area = window ? qobject_cast<QMdiArea*>(window->centralWidget()) : nullptr;
    if (!area && main_)
        area = main_->findChild<QMdiArea*>();
    // Without an MDI area the screen is shown as it is and brought to the front, with no frame
    // around it.
    if (!area) {
        screen->showNormal();
        screen->raise();
        screen->activateWindow();
        return;
    }
    auto* frame = qobject_cast<QMdiSubWindow*>(screen->parentWidget());
    if (!frame) {
        // Read before addSubWindow, which may resize the screen. The frame's borders are added to
        // it: 800x600 with borders taking 8x30 asks for 808x630, and a viewport of 1000x600 cuts
        // that to 808x600. A screen that already has a frame skips this and keeps its frame's
        // size.
        const QSize size = screen->size();  // the screen's designed size is its client area
        frame = area->addSubWindow(screen);
        // kept within the work area (a large font or scale makes the designed size more than it holds): the
        // screen's own panes scroll rather than hang out of sight
        frame->resize((size + frame->size() - frame->contentsRect().size()).boundedTo(area->viewport()->size()));
    }
    frame->showNormal();
    screen->show();
    area->setActiveSubWindow(frame);
    frame->raise();
}

QString DesktopHost::saveFileName(const QString& caption, const QString& suggestedName, const QString& filter) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("erp-client"),
                       QStringLiteral("dialogs"));
    const QString key = QStringLiteral("save/lastFolder");
    QString start = suggestedName;
    // A bare name is placed in the remembered folder, or in the home folder when none is stored;
    // an absolute suggestion is used unchanged.
    if (QFileInfo(suggestedName).isRelative())
        start = QDir(settings.value(key, QDir::homePath()).toString()).filePath(suggestedName);
    const QString chosen = QFileDialog::getSaveFileName(main_, caption, start, filter);
    // A cancelled dialog returns an empty string and leaves the remembered folder alone.
    if (!chosen.isEmpty())
        settings.setValue(key, QFileInfo(chosen).absolutePath());
    return chosen;
}

int DesktopHost::execModal(QDialog& dialog) {
    // setParent replaces the window flags, so the dialog's own are passed on; Qt::Dialog keeps it
    // a window of its own instead of a widget embedded in the main window. The main window then
    // owns the dialog as its parent.
    if (!dialog.parentWidget() && main_)  // centred over the client and kept above it
        dialog.setParent(main_, dialog.windowFlags() | Qt::Dialog);
    return dialog.exec();
}

}  // namespace erp::framework
