#pragma once
// Branch scope: "Todas" (all the operator's branches, selection "T") or a "Lista" picked in the host's list
// search. The rules are the same on every screen that offers the choice; each screen keeps its own selection.

#include <QString>

class QRadioButton;
class QWidget;

namespace erp::framework { class TMessages; }

namespace Branches {

// The four branch controls of a screen.
struct BranchScopeControls {
    QRadioButton* rbtFilialL = nullptr;    // "Lista"
    QRadioButton* rbtFilialT = nullptr;    // "Todas"
    QWidget* btpFilial = nullptr;          // list search button
    QWidget* btnFilialFiltrada = nullptr;  // filtered-branches dialog button
};

// Selection value for all branches.
inline const QString kTodas = QStringLiteral("T");

// "Todas" became selected: the selection becomes "T" (a picked list is discarded), then the enabling rule.
void todasSelected(const BranchScopeControls& controls, QString& selection);
// "Lista" became selected: the selection is emptied, then the enabling rule.
void listaSelected(const BranchScopeControls& controls, QString& selection);
// The search button serves only "Lista", the filtered-branches button only "Todas".
void applyEnablingRule(const BranchScopeControls& controls);
// Title of the branch list search: the texts of "Filial" and "Filial_Cad" joined by "|".
QString listSearchTitle(const erp::framework::TMessages& messages);

}  // namespace Branches
