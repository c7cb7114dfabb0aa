/*
 * Keeps a screen's branch choice and its four controls consistent: a toggle wired by connectScope
 * reaches the screen's handler, which is expected to call todasSelected or listaSelected to update
 * the selection and button states.
 */
#include "branches/branchscope.h"

#include "host/framework/dispatch.h"
#include "host/framework/messages.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QRadioButton>

#include <utility>

namespace Branches {

void applyEnablingRule(const BranchScopeControls& controls) {
    // Only the "Lista" button is read, so with neither option checked the state is that of
    // "Todas".
    const bool lista = controls.rbtFilialL->isChecked();
    controls.btpFilial->setEnabled(lista);
    controls.btnFilialFiltrada->setEnabled(!lista);
}

QHBoxLayout* scopeLine(const BranchScopeControls& controls) {
    // Created without a parent: the caller must install the layout or delete it.
    auto* line = new QHBoxLayout();
    line->setSpacing(4);
    line->addWidget(controls.rbtFilialL);
    line->addWidget(controls.btpFilial);
    line->addSpacing(12);
    line->addWidget(controls.rbtFilialT);
    line->addWidget(controls.btnFilialFiltrada);
    line->addStretch(1);
    return line;
}

void todasSelected(const BranchScopeControls& controls, QString& selection) {
    selection = kTodas;
    applyEnablingRule(controls);
}

void listaSelected(const BranchScopeControls& controls, QString& selection) {
    selection.clear();
    applyEnablingRule(controls);
}

void connectScope(const BranchScopeControls& controls, const QObject* receiver, std::function<void()> todas,
                  std::function<void()> lista, std::function<void()> search, std::function<void()> filtered) {
    using erp::framework::on;
    // toggled fires for both buttons when the choice moves, with false on the one left; dropping
    // false runs one handler per change. Going from "Todas" to "Lista" therefore runs only
    // `lista`, not `todas` as well.
    const auto whenSelected = [](std::function<void()> handler) {
        return [handler = std::move(handler)](bool checked) {
            if (checked)
                handler();
        };
    };
    on(controls.rbtFilialT, &QRadioButton::toggled, receiver, whenSelected(std::move(todas)));
    on(controls.rbtFilialL, &QRadioButton::toggled, receiver, whenSelected(std::move(lista)));
    on(controls.btpFilial, &QAbstractButton::clicked, receiver, std::move(search));
    on(controls.btnFilialFiltrada, &QAbstractButton::clicked, receiver, std::move(filtered));
}

QString listSearchTitle(const erp::framework::TMessages& messages) {
    return messages.Msg(QStringLiteral("Filial")) + QLatin1Char('|') + messages.Msg(QStringLiteral("Filial_Cad"));
}

}  // namespace Branches
