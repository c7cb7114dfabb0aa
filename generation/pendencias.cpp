// The generation screen and the Pendências screen (SDX35030), which lies above it: F8 opens that screen through
// the hook its unit installs, and that screen opens this one on a branch and day.

#include "generation/cli_sdx35000.h"

#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/hostservices.h"
#include "host/framework/maskedit.h"

#include <QRadioButton>
#include <QShortcut>

namespace Cli_sdx35000 {

void (*abrePendencias)() = nullptr;

void abreGeraRNF(const QString& filial, const QDate& dia) {
    criaGeraRNF();
    frmGeraRNF->mostraDia(filial, dia);
}

}  // namespace Cli_sdx35000

void TfrmGeraRNF::bindPendenciasKey() {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F8), this);
    key->setObjectName(QStringLiteral("keyPendencias"));
    key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, this, [] {
        erp::framework::dispatch([] {
            if (Cli_sdx35000::abrePendencias)
                Cli_sdx35000::abrePendencias();
        });
    });
}

void TfrmGeraRNF::mostraDia(const QString& filial, const QDate& dia) {
    rbtFilialL->setChecked(true);  // "Lista": the selection is emptied, then it is the branch
    stFilialSel = filial;
    depRNFde->SetDate(erp::data::toDateValue(dia));
    depRNFate->SetDate(erp::data::toDateValue(dia));
    medNumRNFde->clear();
    medNumRNFate->clear();
    buscaRNF();
}
