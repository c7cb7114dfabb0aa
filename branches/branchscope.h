#pragma once
// Branch scope: "Todas" (all the operator's branches, selection "T") or a "Lista" picked in the host's list
// search. The rules are the same on every screen that offers the choice; each screen keeps its own selection.

#include <QString>

#include <functional>

class QAbstractButton;
class QHBoxLayout;
class QObject;
class QRadioButton;

namespace erp::framework {
class TMessages;
}

namespace Branches {

// The four branch controls of a screen.
struct BranchScopeControls {
    QRadioButton* rbtFilialL = nullptr;            // "Lista"
    QRadioButton* rbtFilialT = nullptr;            // "Todas"
    QAbstractButton* btpFilial = nullptr;          // list search button
    QAbstractButton* btnFilialFiltrada = nullptr;  // filtered-branches dialog button
};

// Selection value for all branches.
inline const QString kTodas = QStringLiteral("T");

// "Todas" became selected: the selection becomes "T" (a picked list is discarded), then the enabling rule.
void todasSelected(const BranchScopeControls& controls, QString& selection);
// "Lista" became selected: the selection is emptied, then the enabling rule.
void listaSelected(const BranchScopeControls& controls, QString& selection);
// The search button serves only "Lista", the filtered-branches button only "Todas".
void applyEnablingRule(const BranchScopeControls& controls);
// Wires the four controls to a screen's handlers, each run through the framework's dispatch: `todas` and
// `lista` when that option becomes selected (by a click or from code, not when the selected option is clicked
// again), `search` and `filtered` on the buttons' clicks. The connections end with `receiver`.
void connectScope(const BranchScopeControls& controls, const QObject* receiver, std::function<void()> todas,
                  std::function<void()> lista, std::function<void()> search, std::function<void()> filtered);
// The controls in one line, as every screen lays them out: "Lista" and its search button, then "Todas" and the
// filtered-branches button.
QHBoxLayout* scopeLine(const BranchScopeControls& controls);
// Title of the branch list search: the texts of "Filial" and "Filial_Cad" joined by "|".
QString listSearchTitle(const erp::framework::TMessages& messages);

}  // namespace Branches
