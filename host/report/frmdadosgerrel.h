#pragma once
// TfrmDadosGerRel: the report screen base, a modal dialog. The side panel panMenu holds the report code
// prefix lblCodRel, the report list cbbReportNames (with the parallel list of code suffixes) and the
// actions sbtPreview, sbtPrint, mnuSalvarTexto and mnuSalvarPdf; grbDadosRel holds the screen's own criteria, the
// separator bvlSeparator and the panel panRelat below it. The code of the chosen report is the prefix
// followed by the chosen suffix ("SDX350" + "01"). The reports are the definitions of the definitions
// folder whose code starts with the prefix; rpddPadrao runs them.

#include "host/framework/dialogscreen.h"

#include <QStringList>

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QToolButton;

namespace erp::framework {
class TButtonFlat;
class TMessages;
}  // namespace erp::framework

namespace erp::report {

// How a report action sends the report out.
enum class ReportTarget { Preview, Printer, Text, Pdf };

class ReportRunner;
class TReportDesignerDialog;
struct PageHeading;
struct ReportDefinition;

class TfrmDadosGerRel : public erp::framework::TDialogScreen {
    Q_OBJECT
public:
    explicit TfrmDadosGerRel(const QString& objectName, QWidget* parent = nullptr);
    ~TfrmDadosGerRel() override;

    // create, ShowModal, Close and FormClose (base: Free): see TDialogScreen
    // Base steps, then fills cbbReportNames with the definitions whose code starts with lblCodRel's
    // caption, in code order, the first one selected. A derived screen sets the caption first.
    void FormCreate() override;

    // Texts of every page's heading that the screen supplies (the runner adds title, code, operator,
    // date and time of printing and the page number). Base: empty.
    struct ReportHeader {
        QString scope;
        QString period;
    };
    virtual ReportHeader reportHeader() const;

    // The report list: names shown, suffixes parallel to them. Throws std::invalid_argument when the two
    // lists differ in length.
    void setReports(const QStringList& names, const QStringList& suffixes);
    const QStringList& reportSuffixes() const;
    // The prefix (lblCodRel) and the suffix of the chosen report; empty when none is chosen.
    QString selectedReportCode() const;

    virtual void FormActivate();  // each time the screen becomes the active window
    // The report actions: run the chosen report to the preview, the printer, a text or a PDF file (the
    // file name asked through the host). No report chosen, or no definition for its code: an error
    // message ("Arq_Rel_Err" of msgPadrao for the latter) and nothing runs.
    virtual void sbtPreviewClick();
    virtual void sbtPrintClick();
    virtual void mnuSalvarTextoClick();
    virtual void mnuSalvarPdfClick();
    // The chosen report to a Text or Pdf file, without any dialog. The file is written beside under a
    // temporary name and takes its name only once complete: a failed run leaves no file. Errors end
    // through MensErro (the message shown, then EAbort); another target throws std::invalid_argument.
    void runReportToFile(ReportTarget target, const QString& path);

    QFrame* panMenu;
    QLabel* lblCodTela;
    QLabel* lblCodRel;
    QComboBox* cbbReportNames;
    erp::framework::TButtonFlat* sbtPreview;
    erp::framework::TButtonFlat* sbtPrint;
    QToolButton* sbtMais;  // opens the menu holding mnuSalvarTexto and mnuSalvarPdf
    QAction* mnuSalvarTexto;
    QAction* mnuSalvarPdf;
    QGroupBox* grbDadosRel;
    QFrame* bvlSeparator;
    QFrame* panRelat;
    // The base screen's own entries ("Arq_Rel_Err", "NovoCaption", "NovoPrompt", "VD_TRAD"); a derived
    // screen's table replaces them and must carry them.
    erp::framework::TMessages* msgPadrao;
    TReportDesignerDialog* rpddPadrao;

protected:
    // Runs the chosen report to the target; Text and Pdf ask the file name first.
    virtual void runReport(ReportTarget target);
    void changeEvent(QEvent* event) override;

private:
    ReportDefinition chosenDefinition() const;  // aborts with the message when there is none to run
    PageHeading pageHeading() const;
    void writeFile(ReportRunner& runner, ReportTarget target, const QString& path);
    QStringList suffixes_;
};

}  // namespace erp::report
