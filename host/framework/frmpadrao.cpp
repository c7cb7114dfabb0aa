#include "host/framework/frmpadrao.h"

#include "host/framework/buttons.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/dispatch.h"
#include "host/framework/hostservices.h"
#include "host/framework/messages.h"
#include "host/framework/pagecontrol.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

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
      sbtVerificar(new TButtonFlat(QStringLiteral("sbtVerificar"), Glyph::Verify, QStringLiteral("Verificar"), panMenu)),
      sbtImprimir(new TButtonFlat(QStringLiteral("sbtImprimir"), Glyph::Print, QStringLiteral("Imprimir"), panMenu)),
      lblCodTela(new QLabel(panMenu)),
      pgcPadrao(new TPageControl(QStringLiteral("pgcPadrao"), this)),
      tshFolhaDados(new TTabSheet(QStringLiteral("tshFolhaDados"), QStringLiteral("Dados"), pgcPadrao)),
      scbFolhaDados(nullptr),
      panDbgPadrao(scrolledPanel(QStringLiteral("scbFolhaDados"), QStringLiteral("panDbgPadrao"), tshFolhaDados,
                                 scbFolhaDados)),
      dbgPadrao(new TDBGrid(QStringLiteral("dbgPadrao"), QStringLiteral("Lista de registros"), panDbgPadrao)),
      tshFormulario(new TTabSheet(QStringLiteral("tshFormulario"), QStringLiteral("Formulário"), pgcPadrao)),
      scbFormulario(nullptr),
      panFormulario(scrolledPanel(QStringLiteral("scbFormulario"), QStringLiteral("panFormulario"), tshFormulario,
                                  scbFormulario)),
      panNavigator(panel(QStringLiteral("panNavigator"), this)),
      dbtNome(new TDBText(QStringLiteral("dbtNome"), panNavigator)),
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
    navigator->addWidget(dbtNome, 1);
    navigator->addWidget(dbnPadrao);

    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(panMenu);
    layout_->addWidget(pgcPadrao, 1);
    layout_->addWidget(panNavigator);
    pgcPadrao->setActivePage(tshFolhaDados);

    on(sbtProcurar, &QToolButton::clicked, this, [this] { sbtProcurarClick(); });
    on(sbtVerificar, &QToolButton::clicked, this, [this] { sbtVerificarClick(); });
    on(sbtImprimir, &QToolButton::clicked, this, [this] { sbtImprimirClick(); });
}

TfrmPadrao::~TfrmPadrao() = default;

bool TfrmPadrao::create() {
    if (created_)
        return true;
    created_ = true;
    return tryDispatch([this] { FormCreate(); });
}

void TfrmPadrao::Show() { host().showScreen(this); }

void TfrmPadrao::setOuterSize(const QSize& size) {
    outerSize_ = size;
    resize(size);
}

void TfrmPadrao::addTopPanel(QWidget* panel) { layout_->insertWidget(1 + topPanels_++, panel); }

void TfrmPadrao::addBottomPanel(QWidget* panel) { layout_->insertWidget(layout_->count() - 1, panel); }

void TfrmPadrao::FormCreate() {}
void TfrmPadrao::FormClose(CloseAction& action) { action = CloseAction::Free; }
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
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()); frame && outerSize_.isValid())
        frame->resize(std::exchange(outerSize_, QSize()));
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
