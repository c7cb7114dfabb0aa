#include "branches/branchscope.h"

#include "host/framework/messages.h"

#include <QRadioButton>

namespace Branches {

void applyEnablingRule(const BranchScopeControls& controls)
{
    const bool lista = controls.rbtFilialL->isChecked();
    controls.btpFilial->setEnabled(lista);
    controls.btnFilialFiltrada->setEnabled(!lista);
}

void todasSelected(const BranchScopeControls& controls, QString& selection)
{
    selection = kTodas;
    applyEnablingRule(controls);
}

void listaSelected(const BranchScopeControls& controls, QString& selection)
{
    selection.clear();
    applyEnablingRule(controls);
}

QString listSearchTitle(const erp::framework::TMessages& messages)
{
    return messages.Msg(QStringLiteral("Filial")) + QLatin1Char('|') + messages.Msg(QStringLiteral("Filial_Cad"));
}

}  // namespace Branches
