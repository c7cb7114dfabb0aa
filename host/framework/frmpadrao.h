#pragma once
// TfrmPadrao: the standard screen, an MDI child of the client's main window. From top to bottom: the
// toolbar panMenu (28 px: sbtProcurar, sbtVerificar, sbtImprimir, the screen code lblCodTela at the
// right), room for the screen's own top panels, the page control pgcPadrao (tshFolhaDados with the grid
// dbgPadrao, tshFormulario with the form panel), room for bottom panels, the navigator panel panNavigator
// (dbtNome, dbnPadrao). Controls are public members named as their objectName.

#include "host/framework/screen.h"

#include <QSize>
#include <QWidget>

#include <vector>

class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace erp::framework {

class TButtonFlat;
class TDBGrid;
class TDBNavigator;
class TDBText;
class TMessages;
class TPageControl;
class TTabSheet;

class TfrmPadrao : public QWidget {
    Q_OBJECT
public:
    explicit TfrmPadrao(const QString& objectName, QWidget* parent = nullptr);
    ~TfrmPadrao() override;

    // Runs FormCreate through the dispatch point (once; later calls do nothing). See createScreen.
    bool create();
    // Shows the screen as an MDI child (normal state, in front); FormShow runs when it becomes visible
    // (not when it is restored from minimized or shown again while open).
    void Show();

    // For a screen designed by the size of its whole window: the frame it is shown in (title bar and
    // borders included) takes this size when the screen is first shown; until then, and without a
    // frame, the screen itself has it. A screen without it is designed by its own (client) size.
    void setOuterSize(const QSize& size);

    // F1: a short help of the screen (its keys, lamps, buttons), in a message; the base text tells the keys
    // every screen has.
    virtual QString helpText() const;

    // A note shown before the status line's count (e.g. which search the lists hold); empty: none.
    void setStatusNote(const QString& note);

    // The derived screen's own panels: below the toolbar (in the order added) or above the navigator.
    void addTopPanel(QWidget* panel);
    void addBottomPanel(QWidget* panel);

    // Handlers; a derived screen's override runs the base one first. Each runs through the dispatch point.
    virtual void FormCreate();
    // Runs when the screen is being closed; the base sets Free (the screen is released once closed).
    virtual void FormClose(CloseAction& action);
    virtual void FormShow();
    // Brings the list to the front and gives it the focus, where typing finds a row by its first column.
    virtual void sbtProcurarClick();
    virtual void sbtVerificarClick();
    virtual void sbtImprimirClick();

    QFrame* panMenu;
    TButtonFlat* sbtProcurar;
    TButtonFlat* sbtVerificar;
    TButtonFlat* sbtImprimir;
    QLabel* lblCodTela;
    TPageControl* pgcPadrao;
    TTabSheet* tshFolhaDados;
    QScrollArea* scbFolhaDados;
    QFrame* panDbgPadrao;
    TDBGrid* dbgPadrao;
    TTabSheet* tshFormulario;
    QScrollArea* scbFormulario;
    QFrame* panFormulario;
    QFrame* panNavigator;
    TDBText* dbtNome;
    QLabel* lblStatus;        // the status line: what the list in front holds (its record count)
    TDBNavigator* dbnPadrao;  // moves through the list in front
    TMessages* msgPadrao;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindKeys();
    void orderTabChain();
    void followFrontList();  // the navigator and the status line take the list of the tab in front
    // F6 / Shift+F6: the focus to the next / previous part of the screen (each panel above the tabs, the tab
    // bar, the front tab's list, the rest of that tab, each panel below), around the ends.
    void stepRegion(int direction);
    void updateStatus();
    QWidget* topLevelPanelOf(QWidget* widget) const;  // the ancestor that is a direct child of the screen
    QWidget* pageOf(QWidget* widget) const;  // the tab page holding the widget  // toolbar keys (Ctrl+F, F5, Ctrl+P)
                                             // and the change of tab (Ctrl+Tab, Ctrl+Shift+Tab)
    QVBoxLayout* layout_;
    int topPanels_ = 0;
    bool created_ = false;
    bool shown_ = false;  // FormShow ran since the screen last became visible
    QSize outerSize_;     // still to be given to the frame; invalid once given, or when none was set
    TDBGrid* frontList_ = nullptr;
    QString statusNote_;
    std::vector<QMetaObject::Connection> frontLinks_;
};

}  // namespace erp::framework
