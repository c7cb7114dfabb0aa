#pragma once
// Accessibility and layout checks for screen tests.

#include <QStringList>

class QWidget;

namespace erp::testing {

// The controls below `root` that a screen reader could not name: buttons without text and edits
// (line edits, combo boxes, spin boxes, text edits, item views) whose accessible interface has no name;
// controls hidden under `root` are left out.
// Each entry is the control's objectName, or its class and parent's objectName when it has none.
QStringList unnamedControls(QWidget* root);

// What a person would see wrong in the layout below `root`: a shown control that reaches outside its parent (what
// a scroll area holds aside), or two shown controls side by side that cover each other. Each entry names the controls ("a over b", "a outside b").
QStringList layoutFaults(QWidget* root);

}  // namespace erp::testing
