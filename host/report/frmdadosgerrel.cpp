#include "host/report/frmdadosgerrel.h"

#include "host/framework/buttons.h"
#include "host/framework/dispatch.h"
#include "host/framework/hostservices.h"
#include "host/framework/messages.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace erp::report {

using erp::framework::Glyph;
using erp::framework::TButtonFlat;

TfrmDadosGerRel::TfrmDadosGerRel(const QString& objectName, QWidget* parent)
    : TDialogScreen(objectName, parent),
      panMenu(new QFrame(this)),
      lblCodTela(new QLabel(panMenu)),
      lblCodRel(new QLabel(panMenu)),
      cbbReportNames(new QComboBox(panMenu)),
      sbtPreview(new TButtonFlat(QStringLiteral("sbtPreview"), Glyph::Preview, QStringLiteral("Visualizar"), panMenu)),
      sbtPrint(new TButtonFlat(QStringLiteral("sbtPrint"), Glyph::Print, QStringLiteral("Imprimir"), panMenu)),
      sbtMais(new QToolButton(panMenu)),
      mnuSalvarTexto(new QAction(erp::framework::glyphIcon(Glyph::SaveText), QStringLiteral("Salvar como texto..."),
                                 this)),
      grbDadosRel(new QGroupBox(this)),
      bvlSeparator(new QFrame(grbDadosRel)),
      panRelat(new QFrame(grbDadosRel)),
      msgPadrao(new erp::framework::TMessages(
          this,
          {QStringLiteral("Arq_Rel_Err|O arquivo contendo a definição do relatório de código '%s' não foi "
                          "encontrado no diretório '%s'."),
           QStringLiteral("NovoCaption|Título do relatório"),
           QStringLiteral("NovoPrompt|Informe o título do relatório:"),
           QStringLiteral("VD_TRAD|Validando tradução de relatórios")})) {
    panMenu->setObjectName(QStringLiteral("panMenu"));
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodRel->setObjectName(QStringLiteral("lblCodRel"));
    cbbReportNames->setObjectName(QStringLiteral("cbbReportNames"));
    cbbReportNames->setAccessibleName(QStringLiteral("Relatório"));
    sbtMais->setObjectName(QStringLiteral("sbtMais"));
    sbtMais->setAccessibleName(QStringLiteral("Mais ações"));
    sbtMais->setToolTip(sbtMais->accessibleName());
    sbtMais->setAutoRaise(true);
    sbtMais->setPopupMode(QToolButton::InstantPopup);
    sbtMais->setIcon(erp::framework::glyphIcon(Glyph::SaveText));
    mnuSalvarTexto->setObjectName(QStringLiteral("mnuSalvarTexto"));
    auto* menu = new QMenu(sbtMais);
    menu->addAction(mnuSalvarTexto);
    sbtMais->setMenu(menu);
    grbDadosRel->setObjectName(QStringLiteral("grbDadosRel"));
    bvlSeparator->setObjectName(QStringLiteral("bvlSeparator"));
    bvlSeparator->setFrameShape(QFrame::HLine);
    bvlSeparator->setFrameShadow(QFrame::Sunken);
    panRelat->setObjectName(QStringLiteral("panRelat"));

    auto* top = new QHBoxLayout(panMenu);
    top->setContentsMargins(4, 2, 4, 2);
    top->addWidget(lblCodRel);
    top->addWidget(cbbReportNames, 1);
    top->addWidget(sbtPreview);
    top->addWidget(sbtPrint);
    top->addWidget(sbtMais);
    top->addWidget(lblCodTela);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panMenu);
    layout->addWidget(grbDadosRel, 1);

    erp::framework::on(sbtPreview, &QToolButton::clicked, this, [this] { sbtPreviewClick(); });
    erp::framework::on(sbtPrint, &QToolButton::clicked, this, [this] { sbtPrintClick(); });
    erp::framework::on(mnuSalvarTexto, &QAction::triggered, this, [this] { mnuSalvarTextoClick(); });
}

TfrmDadosGerRel::~TfrmDadosGerRel() = default;

void TfrmDadosGerRel::setReports(const QStringList& names, const QStringList& suffixes) {
    if (names.size() != suffixes.size())
        throw std::invalid_argument("A lista de relatórios e a de sufixos precisam ter o mesmo tamanho.");
    suffixes_ = suffixes;
    cbbReportNames->clear();
    cbbReportNames->addItems(names);
}

const QStringList& TfrmDadosGerRel::reportSuffixes() const { return suffixes_; }

QString TfrmDadosGerRel::selectedReportCode() const {
    const int at = cbbReportNames->currentIndex();
    return at < 0 || at >= suffixes_.size() ? QString() : lblCodRel->text() + suffixes_[at];
}

void TfrmDadosGerRel::FormActivate() {}
void TfrmDadosGerRel::sbtPreviewClick() { runReport(ReportTarget::Preview); }
void TfrmDadosGerRel::sbtPrintClick() { runReport(ReportTarget::Printer); }
void TfrmDadosGerRel::mnuSalvarTextoClick() { runReport(ReportTarget::Text); }

void TfrmDadosGerRel::runReport(ReportTarget) {
    const QString code = selectedReportCode();
    if (code.isEmpty())
        erp::framework::MensErro(QStringLiteral("Escolha um relatório da lista."), true);
    erp::framework::MensErro(QStringLiteral("A execução de relatórios ainda não está disponível nesta versão."), true);
}

void TfrmDadosGerRel::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        erp::framework::dispatch([this] { FormActivate(); });
}

}  // namespace erp::report
