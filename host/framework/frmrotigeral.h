#pragma once
// TfrmRotiGeral: the modal dialog base. The data group box grbDadosRel fills the left; the side panel
// panMenu at the right holds panBotoes with sbtConfirma and sbtCancel, and the screen code lblCodTela.

#include "host/framework/dialogscreen.h"

class QFrame;
class QGroupBox;
class QLabel;

namespace erp::framework {

class TButtonFlat;
class TMessages;

class TfrmRotiGeral : public TDialogScreen {
    Q_OBJECT
public:
    explicit TfrmRotiGeral(const QString& objectName, QWidget* parent = nullptr);
    ~TfrmRotiGeral() override;

    // create, ShowModal, Close, FormCreate and FormClose: see TDialogScreen
    virtual void sbtConfirmaClick();  // base: result Accepted, then Close
    virtual void sbtCancelClick();    // base: result Rejected, then Close (a second Close does nothing)

    QGroupBox* grbDadosRel;
    QFrame* panMenu;
    QFrame* panBotoes;
    TButtonFlat* sbtConfirma;
    TButtonFlat* sbtCancel;
    QLabel* lblCodTela;
    TMessages* msgPadrao;
};

}  // namespace erp::framework
