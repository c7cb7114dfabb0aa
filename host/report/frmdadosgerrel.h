#pragma once
// TfrmDadosGerRel: the report screen base, a modal dialog. The side panel panMenu holds the report code
// prefix lblCodRel, the report list cbbReportNames (with the parallel list of code suffixes) and the
// actions sbtPreview, sbtPrint and mnuSalvarTexto; grbDadosRel holds the screen's own criteria, the
// separator bvlSeparator and the panel panRelat below it. The code of the chosen report is the prefix
// followed by the chosen suffix ("SDX350" + "01").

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
}

namespace erp::report {

// How a report action sends the report out.
enum class ReportTarget { Preview, Printer, Text };

class TfrmDadosGerRel : public erp::framework::TDialogScreen {
    Q_OBJECT
public:
    explicit TfrmDadosGerRel(const QString& objectName, QWidget* parent = nullptr);
    ~TfrmDadosGerRel() override;

    // create, ShowModal, Close, FormCreate and FormClose (base: Free): see TDialogScreen

    // The report list: names shown, suffixes parallel to them. Throws std::invalid_argument when the two
    // lists differ in length.
    void setReports(const QStringList& names, const QStringList& suffixes);
    const QStringList& reportSuffixes() const;
    // The prefix (lblCodRel) and the suffix of the chosen report; empty when none is chosen.
    QString selectedReportCode() const;

    virtual void FormActivate();  // each time the screen becomes the active window
    // The report actions: run the chosen report to the preview, the printer or a text file.
    virtual void sbtPreviewClick();
    virtual void sbtPrintClick();
    virtual void mnuSalvarTextoClick();

    QFrame* panMenu;
    QLabel* lblCodTela;
    QLabel* lblCodRel;
    QComboBox* cbbReportNames;
    erp::framework::TButtonFlat* sbtPreview;
    erp::framework::TButtonFlat* sbtPrint;
    QToolButton* sbtMais;  // opens the menu holding mnuSalvarTexto
    QAction* mnuSalvarTexto;
    QGroupBox* grbDadosRel;
    QFrame* bvlSeparator;
    QFrame* panRelat;
    // The base screen's own entries ("Arq_Rel_Err", "NovoCaption", "NovoPrompt", "VD_TRAD"); a derived
    // screen's table replaces them and must carry them.
    erp::framework::TMessages* msgPadrao;

protected:
    // Runs the chosen report to the target (completed with the report designer).
    virtual void runReport(ReportTarget target);
    void changeEvent(QEvent* event) override;

private:
    QStringList suffixes_;
};

}  // namespace erp::report
