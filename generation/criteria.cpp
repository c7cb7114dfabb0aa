// The criteria check of the generation screen: branch scope, period, optional range of RNF numbers.

#include "generation/cli_sdx35000.h"

#include "host/framework/dateedit.h"
#include "host/framework/hostservices.h"
#include "host/framework/maskedit.h"
#include "host/framework/messages.h"

#include <QRadioButton>

#include <cmath>

using namespace erp::framework;

namespace {

// Moves the focus to the control to correct, then shows the keyed message and ends the action.
void reject(const TfrmGeraRNF& screen, QWidget* control, const char* key)
{
    host().setFocus(control);
    MensErro(screen.msgPadrao->Msg(QString::fromLatin1(key)), true);
}

bool dateMissing(const TDateEditPlus& edit)
{
    return EmptyString(edit.text()) || edit.GetDate() == 0;
}

// The edits take at most eleven digits, so every filled number fits a 64-bit integer.
qint64 rnfNumber(const TMaskEdit& edit)
{
    return edit.text().trimmed().toLongLong();
}

}  // namespace

void TfrmGeraRNF::validaCampos()
{
    if (EmptyString(stFilialSel))
        return reject(*this, rbtFilialL, "FIL_DEV");
    if (dateMissing(*depRNFde))
        return reject(*this, depRNFde, "DTINI_DEV");
    if (dateMissing(*depRNFate))
        return reject(*this, depRNFate, "DTFIN_DEV");
    if (std::floor(depRNFate->GetDate()) < std::floor(depRNFde->GetDate()))
        return reject(*this, depRNFate, "DTFINMAIOR");
    const bool firstEmpty = EmptyString(medNumRNFde->text());
    const bool lastEmpty = EmptyString(medNumRNFate->text());
    if (firstEmpty && lastEmpty)
        return;  // no range wanted
    if (firstEmpty)
        return reject(*this, medNumRNFde, "NUMINI_DEV");
    if (lastEmpty)
        return reject(*this, medNumRNFate, "NUMFIN_DEV");
    if (rnfNumber(*medNumRNFde) > rnfNumber(*medNumRNFate))
        return reject(*this, medNumRNFate, "NUMFINMAIOR");
}
