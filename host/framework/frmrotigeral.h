#pragma once
// TfrmRotiGeral: the modal dialog base. The data group box grbDadosRel fills the left; the side panel
// panMenu at the right holds panBotoes with sbtConfirma and sbtCancel, and the screen code lblCodTela.

#include "host/framework/screen.h"

#include <QDialog>

class QFrame;
class QGroupBox;
class QLabel;

namespace erp::framework {

class TButtonFlat;
class TMessages;

class TfrmRotiGeral : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRotiGeral(const QString& objectName, QWidget* parent = nullptr);
    ~TfrmRotiGeral() override;

    bool create();     // runs FormCreate through the dispatch point (once); see newScreen
    int ShowModal();   // through the host; returns QDialog::Accepted or Rejected
    // Closes the dialog with its current result: FormClose runs first, and a failing FormClose or an
    // action None keeps it open. Every way of closing (Escape, the window's close button) comes here.
    void Close();
    void done(int result) override;

    virtual void FormCreate();
    virtual void FormClose(CloseAction& action);  // base: Free (released once the modal run is over)
    virtual void sbtConfirmaClick();  // base: result Accepted, then Close
    virtual void sbtCancelClick();    // base: result Rejected, then Close (a second Close does nothing)

    QGroupBox* grbDadosRel;
    QFrame* panMenu;
    QFrame* panBotoes;
    TButtonFlat* sbtConfirma;
    TButtonFlat* sbtCancel;
    QLabel* lblCodTela;
    TMessages* msgPadrao;

private:
    bool created_ = false;
    bool closing_ = false;
};

}  // namespace erp::framework
