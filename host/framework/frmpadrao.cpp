#include "host/framework/frmpadrao.h"

#include "host/framework/buttons.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/dispatch.h"
#include "host/framework/hostservices.h"
#include "host/framework/messages.h"
#include "host/framework/pagecontrol.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace erp::framework {

namespace {

QFrame* panel(const QString& name, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    return frame;
}

// A scroll box holding a panel that fills it; returns the panel.
QFrame* scrolledPanel(const QString& scrollName, const QString& panelName, QWidget* page, QScrollArea*& scroll) {
    scroll = new QScrollArea(page);
    scroll->setObjectName(scrollName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // the focus goes to what it holds
    QFrame* inner = panel(panelName, scroll);
    scroll->setWidget(inner);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    return inner;
}

}  // namespace

TfrmPadrao::TfrmPadrao(const QString& objectName, QWidget* parent)
    : QWidget(parent),
      panMenu(panel(QStringLiteral("panMenu"), this)),
      sbtProcurar(new TButtonFlat(QStringLiteral("sbtProcurar"), Glyph::Search, QStringLiteral("Procurar"), panMenu)),
      sbtVerificar(
          new TButtonFlat(QStringLiteral("sbtVerificar"), Glyph::Verify, QStringLiteral("Verificar"), panMenu)),
      sbtImprimir(new TButtonFlat(QStringLiteral("sbtImprimir"), Glyph::Print, QStringLiteral("Imprimir"), panMenu)),
      lblCodTela(new QLabel(panMenu)),
      pgcPadrao(new TPageControl(QStringLiteral("pgcPadrao"), this)),
      tshFolhaDados(new TTabSheet(QStringLiteral("tshFolhaDados"), QStringLiteral("Dados"), pgcPadrao)),
      scbFolhaDados(nullptr),
      panDbgPadrao(
          scrolledPanel(QStringLiteral("scbFolhaDados"), QStringLiteral("panDbgPadrao"), tshFolhaDados, scbFolhaDados)),
      dbgPadrao(new TDBGrid(QStringLiteral("dbgPadrao"), QStringLiteral("Lista de registros"), panDbgPadrao)),
      tshFormulario(new TTabSheet(QStringLiteral("tshFormulario"), QStringLiteral("Formulário"), pgcPadrao)),
      scbFormulario(nullptr),
      panFormulario(scrolledPanel(QStringLiteral("scbFormulario"), QStringLiteral("panFormulario"), tshFormulario,
                                  scbFormulario)),
      panNavigator(panel(QStringLiteral("panNavigator"), this)),
      dbtNome(new TDBText(QStringLiteral("dbtNome"), panNavigator)),
      lblStatus(new QLabel(panNavigator)),
      dbnPadrao(new TDBNavigator(QStringLiteral("dbnPadrao"), panNavigator)),
      msgPadrao(new TMessages(this)),
      layout_(new QVBoxLayout(this)) {
    setObjectName(objectName);

    panMenu->setFixedHeight(28);
    panMenu->setFrameShape(QFrame::StyledPanel);
    int left = 4;
    for (TButtonFlat* button : {sbtProcurar, sbtVerificar, sbtImprimir}) {
        button->move(left, 4);
        left += 23;
    }
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodTela->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    panMenu->installEventFilter(this);  // keeps the screen code at the toolbar's right end

    auto* grid = new QVBoxLayout(panDbgPadrao);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(dbgPadrao);

    panNavigator->setFrameShape(QFrame::StyledPanel);
    auto* navigator = new QHBoxLayout(panNavigator);
    navigator->setContentsMargins(4, 2, 4, 2);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setAccessibleName(QStringLiteral("Situação"));
    navigator->addWidget(dbtNome, 1);
    navigator->addWidget(lblStatus);
    navigator->addSpacing(8);
    navigator->addWidget(dbnPadrao);

    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(panMenu);
    layout_->addWidget(pgcPadrao, 1);
    layout_->addWidget(panNavigator);
    pgcPadrao->setActivePage(tshFolhaDados);

    bindKeys();
    connect(pgcPadrao, &QTabWidget::currentChanged, this, &TfrmPadrao::followFrontList);

    on(sbtProcurar, &QToolButton::clicked, this, [this] { sbtProcurarClick(); });
    on(sbtVerificar, &QToolButton::clicked, this, [this] { sbtVerificarClick(); });
    on(sbtImprimir, &QToolButton::clicked, this, [this] { sbtImprimirClick(); });
}

TfrmPadrao::~TfrmPadrao() = default;

void TfrmPadrao::bindKeys() {
    sbtProcurar->setKey(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    sbtVerificar->setKey(QKeySequence(Qt::Key_F5), this);
    sbtImprimir->setKey(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    // The tabs change from anywhere on the screen. The focus goes into the page control first, so that
    // leaving another part of the screen is handled before the tab changes, as with a click on a tab.
    const auto step = [this](int direction) {
        if (!pgcPadrao->isAncestorOf(QApplication::focusWidget())) {
            pgcPadrao->focusFrontList();
            if (!pgcPadrao->isAncestorOf(QApplication::focusWidget()))
                return;  // the part left kept the focus (it had something to correct)
        }
        pgcPadrao->stepPage(direction);
    };
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WidgetWithChildrenShortcut);
    connect(help, &QShortcut::activated, this,
            [this] { dispatch([this] { MessageDlg(helpText(), MsgType::Information, MsgButtons::Ok); }); });
    for (const auto& [key, direction] : {std::pair{QKeySequence(Qt::Key_F6), 1},
                                         std::pair{QKeySequence(Qt::SHIFT | Qt::Key_F6), -1}}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, direction = direction] { stepRegion(direction); });
    }
    // Back: X reports Tab with Shift as Backtab, and offers the shortcuts Ctrl+Shift+Tab and Ctrl+Backtab for
    // it; other platforms send Ctrl+Shift+Backtab.
    const QList<QKeySequence> back = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)};
    for (const auto& [keys, direction] : {std::pair{QList{QKeySequence(Qt::CTRL | Qt::Key_Tab)}, 1},
                                          std::pair{back, -1}}) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [step, direction = direction] { step(direction); });
    }
}

void TfrmPadrao::stepRegion(int direction) {
    // The part of the screen a control belongs to: a panel above or below the tabs, the tab bar, or the front
    // tab's list or the rest of that tab (its detail pane).
    static const char lists = 0;  // the one part of every tab's list
    QWidget* tabBar = pgcPadrao->tabBar();
    const auto regionOf = [&](QWidget* widget) -> const void* {
        if (widget == tabBar)
            return tabBar;
        if (pgcPadrao->isAncestorOf(widget))
            return qobject_cast<QAbstractItemView*>(widget) ? static_cast<const void*>(&lists)
                                                            : static_cast<const void*>(pageOf(widget));
        return topLevelPanelOf(widget);
    };
    // Each part's first control that takes the keyboard, in the Tab order (a panel with a focus proxy: that).
    // The toolbar is no part: its buttons have their keys.
    std::vector<std::pair<const void*, QWidget*>> regions;
    for (QWidget* widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
        if (!isAncestorOf(widget) || !(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisible() ||
            !widget->isEnabled() || widget->focusProxy() || topLevelPanelOf(widget) == panMenu)
            continue;
        const void* region = regionOf(widget);
        if (std::none_of(regions.begin(), regions.end(), [&](const auto& known) { return known.first == region; })) {
            QWidget* panel = region == topLevelPanelOf(widget) ? topLevelPanelOf(widget) : nullptr;
            QWidget* proxy = panel ? panel->focusProxy() : nullptr;
            regions.emplace_back(region, proxy && proxy->isEnabled() ? proxy : widget);
        }
    }
    if (regions.empty())
        return;
    QWidget* focus = QApplication::focusWidget();
    const void* current = focus && isAncestorOf(focus) ? regionOf(focus) : nullptr;
    const auto at = std::find_if(regions.begin(), regions.end(), [&](const auto& known) { return known.first == current; });
    const int count = int(regions.size());
    const int next = at == regions.end() ? (direction > 0 ? 0 : count - 1)
                                         : (int(at - regions.begin()) + direction + count) % count;
    regions[size_t(next)].second->setFocus(direction > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

QString TfrmPadrao::helpText() const {
    return QStringLiteral(
        "Teclas\n"
        "Tab / Shift+Tab: próximo / anterior controle (as setas andam dentro da lista)\n"
        "F6 / Shift+F6: próxima / anterior parte da tela\n"
        "Ctrl+Tab / Ctrl+Shift+Tab: próxima / anterior aba\n"
        "Ctrl+F Procurar, F5 Verificar, Ctrl+P Imprimir\n"
        "Ctrl+C copia as linhas escolhidas da lista; Shift+F10 ou a tecla Menu abre o menu da lista\n"
        "Esc ou \"Cancelar\" interrompe a busca em andamento");
}

bool TfrmPadrao::create() {
    if (created_)
        return true;
    created_ = true;
    orderTabChain();
    followFrontList();
    return tryDispatch([this] { FormCreate(); });
}

void TfrmPadrao::followFrontList() {
    for (const auto& link : frontLinks_)
        disconnect(link);
    frontLinks_.clear();
    QWidget* page = pgcPadrao->currentWidget();
    frontList_ = page ? page->findChild<TDBGrid*>() : nullptr;
    dbnPadrao->setDataSource(frontList_ ? frontList_->dataSource() : nullptr);
    if (frontList_) {
        QAbstractItemModel* rows = &frontList_->model();
        frontLinks_.push_back(connect(rows, &QAbstractItemModel::modelReset, this, &TfrmPadrao::updateStatus));
        frontLinks_.push_back(connect(rows, &QAbstractItemModel::rowsInserted, this, &TfrmPadrao::updateStatus));
        frontLinks_.push_back(connect(rows, &QAbstractItemModel::rowsRemoved, this, &TfrmPadrao::updateStatus));
    }
    updateStatus();
}

void TfrmPadrao::updateStatus() {
    QStringList parts{statusNote_, frontList_ ? frontList_->statusText() : QString()};
    parts.removeAll(QString());
    lblStatus->setText(parts.join(QStringLiteral(" — ")));
    lblStatus->setToolTip(lblStatus->text());  // whole, where the line is cut
}

void TfrmPadrao::setStatusNote(const QString& note) {
    statusNote_ = note;
    updateStatus();
}

void TfrmPadrao::orderTabChain() {
    // Widgets come into the chain as they are made, so a derived screen's tab contents would follow its
    // top panels and the navigator: Tab from the tab bar would pass the criteria (which bring the first tab
    // to the front) before it reached the list. The chain runs: toolbar and top panels, the tab bar, each
    // page's contents, then the bottom panels and the navigator.
    std::vector<QWidget*> top, pages, bottom;
    QWidget* tabBar = pgcPadrao->tabBar();
    for (QWidget* widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
        if (!isAncestorOf(widget) || !(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy())
            continue;
        if (widget == tabBar)
            continue;
        if (pgcPadrao->isAncestorOf(widget))
            pages.push_back(widget);
        else if (layout_->indexOf(topLevelPanelOf(widget)) > layout_->indexOf(pgcPadrao))
            bottom.push_back(widget);
        else
            top.push_back(widget);
    }
    std::stable_sort(pages.begin(), pages.end(), [this](QWidget* left, QWidget* right) {
        return pgcPadrao->indexOf(pageOf(left)) < pgcPadrao->indexOf(pageOf(right));
    });
    std::vector<QWidget*> chain = top;
    chain.push_back(tabBar);
    chain.insert(chain.end(), pages.begin(), pages.end());
    chain.insert(chain.end(), bottom.begin(), bottom.end());
    for (size_t index = 1; index < chain.size(); ++index)
        setTabOrder(chain[index - 1], chain[index]);
}

QWidget* TfrmPadrao::topLevelPanelOf(QWidget* widget) const {
    while (widget && widget->parentWidget() != this)
        widget = widget->parentWidget();
    return widget;
}

QWidget* TfrmPadrao::pageOf(QWidget* widget) const {
    while (widget && pgcPadrao->indexOf(widget) < 0)
        widget = widget->parentWidget();
    return widget;
}

void TfrmPadrao::Show() {
    host().showScreen(this);
}

void TfrmPadrao::setOuterSize(const QSize& size) {
    outerSize_ = size;
    resize(size);
}

void TfrmPadrao::addTopPanel(QWidget* panel) {
    layout_->insertWidget(1 + topPanels_++, panel);
}

void TfrmPadrao::addBottomPanel(QWidget* panel) {
    layout_->insertWidget(layout_->count() - 1, panel);
}

void TfrmPadrao::FormCreate() {}
void TfrmPadrao::FormClose(CloseAction& action) {
    action = CloseAction::Free;
}
void TfrmPadrao::FormShow() {}

void TfrmPadrao::sbtProcurarClick() {
    pgcPadrao->setActivePage(tshFolhaDados);
    host().setFocus(dbgPadrao);
}

void TfrmPadrao::sbtVerificarClick() {}
void TfrmPadrao::sbtImprimirClick() {}

void TfrmPadrao::closeEvent(QCloseEvent* event) {
    CloseAction action = CloseAction::Hide;
    if (!tryDispatch([&] { FormClose(action); }) || action == CloseAction::None) {
        event->ignore();
        return;
    }
    // an MDI child cannot be hidden on its own: its frame would close and take it along
    auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (action == CloseAction::Minimize || (action == CloseAction::Hide && frame)) {
        event->ignore();
        (frame ? static_cast<QWidget*>(frame) : this)->showMinimized();
        return;
    }
    event->accept();
    shown_ = false;
    if (action == CloseAction::Free)
        deleteLater();
}

void TfrmPadrao::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()); frame && outerSize_.isValid()) {
        // never larger than the work area, and wholly inside it: the screen's panes scroll instead
        const QSize area = frame->mdiArea() ? frame->mdiArea()->viewport()->size() : outerSize_;
        frame->resize(std::exchange(outerSize_, QSize()).boundedTo(area));
        frame->move(std::clamp(frame->x(), 0, std::max(0, area.width() - frame->width())),
                    std::clamp(frame->y(), 0, std::max(0, area.height() - frame->height())));
    }
    // once per becoming visible: an MDI frame's restore from minimized shows the screen again, and is none
    if (event->spontaneous() || shown_)
        return;
    shown_ = true;
    dispatch([this] { FormShow(); });
}

bool TfrmPadrao::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panMenu && event->type() == QEvent::Resize)
        lblCodTela->setGeometry(panMenu->width() - 84, 0, 80, panMenu->height());
    return QWidget::eventFilter(watched, event);
}

}  // namespace erp::framework
