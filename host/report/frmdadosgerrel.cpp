/*
 * Lets the operator pick a report and sends it to a preview, a printer, a text file or a PDF.
 * FormCreate fills the combo from the definitions folder and keeps the code suffixes in a parallel
 * list; the caption of lblCodRel plus the suffix at the combo's index gives the code to run. The
 * action handlers go through runReport, which loads the definition, builds a ReportRunner with the
 * page heading and gives it the output to write to. Failures end in MensErro with abort set, so
 * code after a failed check does not run.
 */
#include "host/report/frmdadosgerrel.h"

#include "host/framework/buttons.h"
#include "host/framework/dispatch.h"
#include "host/framework/gridexport.h"
#include "host/framework/hostservices.h"
#include "host/framework/jobprogress.h"
#include "host/framework/messages.h"
#include "host/report/definition.h"
#include "host/report/reportdesignerdialog.h"
#include "host/report/reportrunner.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace erp::report {

using erp::framework::Glyph;
using erp::framework::TButtonFlat;

// The widgets, actions and helpers belong to their Qt parents, so the destructor has nothing to
// delete. grbDadosRel gets no layout here and lblCodRel no caption: the derived screen supplies
// them, and the caption must be there before FormCreate reads it as the prefix.
TfrmDadosGerRel::TfrmDadosGerRel(const QString& objectName, QWidget* parent)
    : TDialogScreen(objectName, parent),
      panMenu(new QFrame(this)),
      lblCodTela(new QLabel(panMenu)),
      lblCodRel(new QLabel(panMenu)),
      cbbReportNames(new QComboBox(panMenu)),
      sbtPreview(new TButtonFlat(QStringLiteral("sbtPreview"), Glyph::Preview, QStringLiteral("Visualizar"), panMenu)),
      sbtPrint(new TButtonFlat(QStringLiteral("sbtPrint"), Glyph::Print, QStringLiteral("Imprimir"), panMenu)),
      sbtMais(new QToolButton(panMenu)),
      mnuSalvarTexto(
          new QAction(erp::framework::glyphIcon(Glyph::SaveText), QStringLiteral("Salvar como texto..."), this)),
      mnuSalvarPdf(new QAction(erp::framework::glyphIcon(Glyph::SaveText), QStringLiteral("Salvar como PDF..."), this)),
      grbDadosRel(new QGroupBox(this)),
      bvlSeparator(new QFrame(grbDadosRel)),
      panRelat(new QFrame(grbDadosRel)),
      msgPadrao(new erp::framework::TMessages(
          this, {QStringLiteral("Arq_Rel_Err|O arquivo contendo a definição do relatório de código '%s' não foi "
                                "encontrado no diretório '%s'."),
                 QStringLiteral("NovoCaption|Título do relatório"),
                 QStringLiteral("NovoPrompt|Informe o título do relatório:"),
                 QStringLiteral("VD_TRAD|Validando tradução de relatórios")})),
      rpddPadrao(new TReportDesignerDialog(this)) {
    panMenu->setObjectName(QStringLiteral("panMenu"));
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodRel->setObjectName(QStringLiteral("lblCodRel"));
    cbbReportNames->setObjectName(QStringLiteral("cbbReportNames"));
    cbbReportNames->setAccessibleName(QStringLiteral("Relatório"));
    sbtMais->setObjectName(QStringLiteral("sbtMais"));
    sbtMais->setAccessibleName(QStringLiteral("Mais ações"));
    sbtMais->setToolTip(sbtMais->accessibleName());
    sbtMais->setAutoRaise(true);
    // The button has no click handler of its own; InstantPopup makes a plain click open the menu.
    sbtMais->setPopupMode(QToolButton::InstantPopup);
    sbtMais->setIcon(erp::framework::glyphIcon(Glyph::SaveText));
    mnuSalvarTexto->setObjectName(QStringLiteral("mnuSalvarTexto"));
    mnuSalvarPdf->setObjectName(QStringLiteral("mnuSalvarPdf"));
    rpddPadrao->setObjectName(QStringLiteral("rpddPadrao"));
    // setMenu does not take ownership of the menu, so the button is made its parent here.
    auto* menu = new QMenu(sbtMais);
    menu->addAction(mnuSalvarTexto);
    menu->addAction(mnuSalvarPdf);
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

    // The lambdas call the virtual handlers through this, so a derived screen changes an action by
    // overriding its handler, without connecting again.
    erp::framework::on(sbtPreview, &QToolButton::clicked, this, [this] { sbtPreviewClick(); });
    erp::framework::on(sbtPrint, &QToolButton::clicked, this, [this] { sbtPrintClick(); });
    erp::framework::on(mnuSalvarTexto, &QAction::triggered, this, [this] { mnuSalvarTextoClick(); });
    erp::framework::on(mnuSalvarPdf, &QAction::triggered, this, [this] { mnuSalvarPdfClick(); });
}

TfrmDadosGerRel::~TfrmDadosGerRel() = default;

void TfrmDadosGerRel::setReports(const QStringList& names, const QStringList& suffixes) {
    if (names.size() != suffixes.size())
        throw std::invalid_argument("A lista de relatórios e a de sufixos precisam ter o mesmo tamanho.");
    // The suffixes are replaced before the combo is touched: clear and addItems can emit index
    // changes, and a slot that asks for selectedReportCode then must find the suffixes that go
    // with the new names.
    suffixes_ = suffixes;
    cbbReportNames->clear();
    cbbReportNames->addItems(names);
}

const QStringList& TfrmDadosGerRel::reportSuffixes() const {
    return suffixes_;
}

QString TfrmDadosGerRel::selectedReportCode() const {
    const int at = cbbReportNames->currentIndex();
    // An index of -1 (nothing chosen) or one past the suffixes, as when items were added to the
    // combo directly, gives an empty code. With the prefix "SDX350" and suffixes "01" and "02",
    // index 1 gives "SDX35002".
    return at < 0 || at >= suffixes_.size() ? QString() : lblCodRel->text() + suffixes_[at];
}

void TfrmDadosGerRel::FormCreate() {
    TDialogScreen::FormCreate();
    const QString prefix = lblCodRel->text();
    QStringList names, suffixes;
    for (const DefinitionEntry& entry : listDefinitions(definitionsFolder(), prefix)) {
        names << entry.title;
        // The prefix is cut off by length because listDefinitions matches it without regard to
        // case: "SDX35001" under the prefix "SDX350" leaves "01", which selectedReportCode later
        // joins to the caption again.
        suffixes << entry.code.mid(prefix.size());
    }
    setReports(names, suffixes);
    // With no definitions found the index stays at -1, so running a report ends in the "Nenhum
    // relatório selecionado" message.
    cbbReportNames->setCurrentIndex(names.isEmpty() ? -1 : 0);
}

TfrmDadosGerRel::ReportHeader TfrmDadosGerRel::reportHeader() const {
    return {};
}

void TfrmDadosGerRel::FormActivate() {}
void TfrmDadosGerRel::sbtPreviewClick() {
    runReport(ReportTarget::Preview);
}
void TfrmDadosGerRel::sbtPrintClick() {
    runReport(ReportTarget::Printer);
}
void TfrmDadosGerRel::mnuSalvarTextoClick() {
    runReport(ReportTarget::Text);
}
void TfrmDadosGerRel::mnuSalvarPdfClick() {
    runReport(ReportTarget::Pdf);
}

namespace {

// Runs a step of a report run; a failure of the definition, the data or the query ends the action with
// its message.
template <typename Step>
auto orMensErro(Step step) {
    // Only std::runtime_error, which DefinitionError derives from, becomes a message here;
    // exceptions outside that family pass through unchanged. The step's result is returned as it
    // is, so the helper serves loading as well as painting.
    try {
        return step();
    } catch (const std::runtime_error& error) {
        erp::framework::MensErro(QString::fromUtf8(error.what()), true);
        throw;  // not reached: MensErro with abort set never returns
    }
}

void setOrientation(QPrinter& printer, const ReportDefinition& definition) {
    printer.setPageOrientation(definition.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

}  // namespace

// The checks go from no selection, through no file for the code, to a file that does not load, and
// each ends the action with its own message. The file is read again on every run, so an edited
// definition takes effect without reopening the screen, while the title in the combo stays as
// FormCreate read it.
ReportDefinition TfrmDadosGerRel::chosenDefinition() const {
    const QString code = selectedReportCode();
    if (code.isEmpty())
        erp::framework::MensErro(QStringLiteral("Nenhum relatório selecionado: escolha um relatório da lista."), true);
    const QString folder = definitionsFolder();
    const QString file = definitionFile(folder, code);
    if (file.isEmpty())
        erp::framework::MensErro(msgPadrao->Msg(QStringLiteral("Arq_Rel_Err"), {code, folder}), true);
    return orMensErro([&] { return loadDefinition(file); });
}

PageHeading TfrmDadosGerRel::pageHeading() const {
    const ReportHeader header = reportHeader();
    // The time is taken when the run starts, so repaints of one preview work from the same heading
    // and do not show a later time.
    return {header.scope, header.period, erp::framework::Operador(), QDateTime::currentDateTime()};
}

void TfrmDadosGerRel::runReport(ReportTarget target) {
    const ReportDefinition definition = chosenDefinition();
    // The definition is declared before the runner and so outlives it; the same runner serves
    // every repaint of the preview.
    ReportRunner runner(definition, *rpddPadrao, pageHeading());
    // The progress with "Cancelar" while the rows are read and laid out, over the window in front once the
    // operator has chosen where the report goes; a cancel ends the action silently.
    std::unique_ptr<erp::framework::JobProgress> progress;
    const auto showProgress = [&](QWidget* over) {
        progress = std::make_unique<erp::framework::JobProgress>(over, definition.title,
                                                                 QStringLiteral("Preparando o relatório"),
                                                                 QStringLiteral("linhas"));
        runner.setProgress(std::ref(*progress));
    };
    if (target == ReportTarget::Preview) {
        QPrinter printer(QPrinter::HighResolution);
        // Set before the dialog is built, so the preview opens in the definition's orientation.
        setOrientation(printer, definition);
        QPrintPreviewDialog dialog(&printer, this);
        dialog.setObjectName(QStringLiteral("dlgPreview"));
        dialog.setWindowTitle(definition.title);
        // A failure while the preview paints closes it and is reported once it is closed, outside Qt's
        // signal.
        QString failure;
        bool aborted = false;
        bool painting = false;  // the progress lets events in: a repaint asked meanwhile waits for this one
        // Qt emits paintRequested when the preview first needs its pages and again when the
        // operator changes the page setup, and each accepted request paints the whole report.
        // Exceptions must not leave this slot, since Qt does not support them crossing a signal,
        // so the outcome is kept in aborted or failure until the dialog has closed.
        connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* pages) {
            if (std::exchange(painting, true))
                return;
            // The guard is created after the re-entry test, so a nested request that returns early
            // leaves the flag set for the outer one. It clears the flag on the error paths too;
            // otherwise later repaints would be ignored.
            const auto done = qScopeGuard([&] { painting = false; });
            try {
                showProgress(&dialog);
                runner.paint(*pages);
                progress.reset();
                return;
            } catch (const erp::framework::EAbort&) {  // cancelled, or already shown by whoever ended the run
                aborted = true;
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
            // Queued, so the dialog is closed from the event loop after this slot has returned,
            // not in the middle of painting.
            QMetaObject::invokeMethod(&dialog, &QDialog::reject, Qt::QueuedConnection);
        });
        erp::framework::host().execModal(dialog);
        // Raised again here, outside the slot, so a cancelled preview ends the action as a cancel
        // does for the other targets.
        if (aborted)
            throw erp::framework::EAbort();
        if (!failure.isEmpty())
            erp::framework::MensErro(failure, true);
        return;
    }
    if (target == ReportTarget::Printer) {
        QPrinter printer(QPrinter::HighResolution);
        setOrientation(printer, definition);
        QPrintDialog dialog(&printer, this);
        dialog.setObjectName(QStringLiteral("dlgPrint"));
        // The dialog writes the operator's choices into the printer object, which is then painted
        // on. Declining returns before runner.paint is called.
        if (erp::framework::host().execModal(dialog) != QDialog::Accepted)
            return;
        showProgress(this);
        orMensErro([&] { return runner.paint(printer); });
        return;
    }
    const bool pdf = target == ReportTarget::Pdf;
    // The name is asked before any output is produced, and the report code is the suggestion, such
    // as "SDX35001.pdf". An empty path means the operator gave none, and the run stops quietly.
    const QString path = erp::framework::host().saveFileName(
        pdf ? QStringLiteral("Salvar relatório como PDF") : QStringLiteral("Salvar relatório como texto"),
        definition.code + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".txt")),
        pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("Texto (*.txt)"));
    if (path.isEmpty())
        return;
    showProgress(this);
    writeFile(runner, target, path);
}

void TfrmDadosGerRel::runReportToFile(ReportTarget target, const QString& path) {
    // The target is tested before the definition is loaded, so a wrong call throws without showing
    // the operator a message.
    if (target != ReportTarget::Text && target != ReportTarget::Pdf)
        throw std::invalid_argument("runReportToFile writes text or PDF");
    const ReportDefinition definition = chosenDefinition();
    ReportRunner runner(definition, *rpddPadrao, pageHeading());
    writeFile(runner, target, path);
}

void TfrmDadosGerRel::writeFile(ReportRunner& runner, ReportTarget target, const QString& path) {
    QSaveFile out(path);  // a temporary beside the file, renamed over it once complete: a cancel leaves none
    if (!out.open(QIODevice::WriteOnly))
        erp::framework::MensErro(
            QStringLiteral("Não foi possível gravar o arquivo '%1': %2.").arg(path, erp::framework::fileWriteProblem(path)),
            true);
    if (target == ReportTarget::Pdf) {
        QPdfWriter writer(&out);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        writer.setCreator(QStringLiteral("erp-client"));
        // A failure or cancel leaves by exception before commit, and the QSaveFile destructor then
        // discards the temporary, so an existing file at the path keeps its old content. The PDF
        // writer is gone at the end of this block, before commit closes the device it writes to.
        orMensErro([&] { return runner.paint(writer); });
    } else {
        orMensErro([&] { return runner.writeText(out); });
    }
    // commit also fails when an earlier write did, for example on a full disk, so write errors not
    // reported during the run are caught here.
    if (!out.commit())
        erp::framework::MensErro(
            QStringLiteral("Não foi possível gravar o arquivo '%1': %2.").arg(path, erp::framework::fileWriteProblem(path)),
            true);
}

void TfrmDadosGerRel::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Qt sends ActivationChange on losing the activation as well as on gaining it; isActiveWindow
    // keeps only the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        erp::framework::dispatch([this] { FormActivate(); });
}

}  // namespace erp::report
