/*
 * Takes a modal screen from creation to closing through its two handlers, with Close and QDialog's
 * accept and reject all meeting in done, where FormClose decides whether and how the dialog goes.
 */
#include "host/framework/dialogscreen.h"

#include "host/framework/dispatch.h"
#include "host/framework/hostservices.h"

namespace erp::framework {

TDialogScreen::TDialogScreen(const QString& objectName, QWidget* parent) : QDialog(parent) {
    setObjectName(objectName);
}

bool TDialogScreen::create() {
    if (created_)
        return true;
    // Set before the handler runs, so a nested call cannot enter FormCreate again.
    created_ = true;
    return tryDispatch([this] { FormCreate(); });
}

int TDialogScreen::ShowModal() {
    return host().execModal(*this);
}

void TDialogScreen::Close() {
    done(result());
}

void TDialogScreen::done(int result) {
    // closing_ stops the recursion when FormClose itself calls Close.
    if (closing_ || !isVisible())
        return;
    CloseAction action = CloseAction::Hide;
    closing_ = true;
    const bool closes = tryDispatch([&] { FormClose(action); }) && action != CloseAction::None;
    closing_ = false;
    if (!closes)
        return;
    QDialog::done(result);
    if (action == CloseAction::Free)
        deleteLater();  // after the modal run has handed its result back
}

void TDialogScreen::FormCreate() {}
void TDialogScreen::FormClose(CloseAction& action) {
    action = CloseAction::Free;
}

}  // namespace erp::framework
