#pragma once
// Accessibility checks for screen tests.

#include <QStringList>

class QWidget;

namespace erp::testing {

// The controls below `root` that a screen reader could not name: buttons without text and edits
// (line edits, combo boxes, spin boxes, text edits, item views) whose accessible interface has no name;
// controls hidden under `root` are left out.
// Each entry is the control's objectName, or its class and parent's objectName when it has none.
QStringList unnamedControls(QWidget* root);

}  // namespace erp::testing
