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

// The edits take at most eleven digits, so every filled number fits a 64-bit integer.
qint64 rnfNumber(const TMaskEdit& edit) {
    return edit.text().trimmed().toLongLong();
}

}  // namespace

void TfrmGeraRNF::validaCampos() {
    if (EmptyString(stFilialSel))
        return rejectField(*msgPadrao, rbtFilialL, "FIL_DEV");
    if (depRNFde->isDateMissing())
        return rejectField(*msgPadrao, depRNFde, "DTINI_DEV");
    if (depRNFate->isDateMissing())
        return rejectField(*msgPadrao, depRNFate, "DTFIN_DEV");
    if (std::floor(depRNFate->GetDate()) < std::floor(depRNFde->GetDate()))
        return rejectField(*msgPadrao, depRNFate, "DTFINMAIOR");
    const bool firstEmpty = EmptyString(medNumRNFde->text());
    const bool lastEmpty = EmptyString(medNumRNFate->text());
    if (firstEmpty && lastEmpty)
        return;  // no range wanted
    if (firstEmpty)
        return rejectField(*msgPadrao, medNumRNFde, "NUMINI_DEV");
    if (lastEmpty)
        return rejectField(*msgPadrao, medNumRNFate, "NUMFIN_DEV");
    if (rnfNumber(*medNumRNFde) > rnfNumber(*medNumRNFate))
        return rejectField(*msgPadrao, medNumRNFate, "NUMFINMAIOR");
}
