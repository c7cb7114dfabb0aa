#pragma once
// What the modal screen bases share: creation through the dispatch point, the modal run through the
// host, and closing through the close handler.

#include "host/framework/screen.h"

#include <QDialog>

namespace erp::framework {

class TDialogScreen : public QDialog {
    Q_OBJECT
public:
    explicit TDialogScreen(const QString& objectName, QWidget* parent = nullptr);

    bool create();    // runs FormCreate through the dispatch point (once); see createScreen
    int ShowModal();  // through the host; returns QDialog::Accepted or Rejected
    // Closes the dialog with its current result: FormClose runs first, and a failing FormClose or an
    // action None keeps it open. Every way of closing (Escape, the window's close button) comes here;
    // closing a dialog that is not open does nothing.
    void Close();
    void done(int result) override;

    virtual void FormCreate();
    virtual void FormClose(CloseAction& action);  // base: Free (released once the modal run is over)

private:
    bool created_ = false;
    bool closing_ = false;
};

}  // namespace erp::framework
