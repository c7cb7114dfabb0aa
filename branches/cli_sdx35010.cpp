#include "branches/cli_sdx35010.h"

#include "host/data/dataset.h"
#include "host/framework/hostservices.h"

#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace Cli_sdx35010 {

TfrmFilialFiltrada* frmFilialFiltrada = nullptr;
bool boIdCriado = false;
bool boFrmClose = false;

void CriaFilialFiltrada(erp::data::ClientDataSet& branches, const BranchLoader& loadBranches) {
    if (!boIdCriado) {
        // A dialog whose list could not be loaded (the failure has been shown) is released at once: an
        // empty list would read as "no branches".
        {
            erp::framework::CursorGuard hourglass;
            frmFilialFiltrada = erp::framework::createScreen<TfrmFilialFiltrada>(branches, loadBranches,
                                                                                 erp::framework::host().mainForm());
        }
        if (!frmFilialFiltrada)
            return;
        boIdCriado = true;
    }
    TfrmFilialFiltrada* dialog = frmFilialFiltrada;
    dialog->ShowModal();
    if (frmFilialFiltrada == dialog)  // still alive: its release runs only after the modal run
        dialog->setWindowState(Qt::WindowNoState);
}

}  // namespace Cli_sdx35010

using namespace Cli_sdx35010;

namespace {
// The memo fills the group box below its title: 2 pixels from its sides and bottom, 15 from its top
// (a layout would add the style's frame margins to these).
QRect memoArea(const QGroupBox& box) {
    return box.rect().adjusted(2, 15, -2, -2);
}
}  // namespace

TfrmFilialFiltrada::TfrmFilialFiltrada(erp::data::ClientDataSet& branches, BranchLoader loadBranches, QWidget* parent)
    : TfrmRotiGeral(QStringLiteral("frmFilialFiltrada"), parent),
      branches_(branches),
      loadBranches_(std::move(loadBranches)) {
    setWindowTitle(QStringLiteral("Filiais Filtradas"));
    resize(403, 169);
    move(313, 288);
    lblCodTela->setText(QStringLiteral("SDX35010"));
    lblCodTela->setFixedWidth(52);

    memFIliais = new QPlainTextEdit(grbDadosRel);
    memFIliais->setObjectName(QStringLiteral("memFIliais"));
    memFIliais->setAccessibleName(QStringLiteral("Filiais"));
    memFIliais->setGeometry(memoArea(*grbDadosRel));
    grbDadosRel->installEventFilter(this);
    memFIliais->setLineWrapMode(QPlainTextEdit::NoWrap);
    memFIliais->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memFIliais->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The selection stays visible when the memo loses the focus.
    QPalette palette = memFIliais->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    memFIliais->setPalette(palette);
    connect(memFIliais->document(), &QTextDocument::contentsChange, this,
            [this](int position, int /*removed*/, int added) { limitMemo(position, added); });
}

bool TfrmFilialFiltrada::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grbDadosRel && event->type() == QEvent::Resize)
        memFIliais->setGeometry(memoArea(*grbDadosRel));
    return TfrmRotiGeral::eventFilter(watched, event);
}

TfrmFilialFiltrada::~TfrmFilialFiltrada() {
    if (frmFilialFiltrada == this)
        frmFilialFiltrada = nullptr;
}

void TfrmFilialFiltrada::FormCreate() {
    TfrmRotiGeral::FormCreate();
    boFrmClose = false;
    branches_.loadPacket(loadBranches_());
    listaFiliais(branches_);
}

void TfrmFilialFiltrada::listaFiliais(erp::data::ClientDataSet& branches) {
    if (branches.isEmpty())
        return;
    const erp::data::Field& code = branches.fieldByName(QStringLiteral("CDFILIAL"));
    const erp::data::Field& name = branches.fieldByName(QStringLiteral("NMFILIAL"));
    QStringList lines;
    lines.reserve(branches.recordCount());
    for (branches.first(); !branches.eof(); branches.next())
        lines << code.asString() + QStringLiteral(" - ") + name.asString();
    loading_ = true;
    memFIliais->setPlainText(lines.join(QLatin1Char('\n')));
    loading_ = false;
}

void TfrmFilialFiltrada::limitMemo(int position, int added) {
    const int excess = memFIliais->document()->characterCount() - 1 - kMemoMaxLength;
    if (loading_ || added <= 0 || excess <= 0)
        return;
    // Keep the start of what was typed or pasted, up to the limit.
    const int end = position + added;
    QTextCursor cursor(memFIliais->document());
    cursor.setPosition(end - std::min(excess, added));
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TfrmFilialFiltrada::sbtConfirmaClick() {
    boFrmClose = true;
    Close();
}

void TfrmFilialFiltrada::sbtCancelClick() {
    boFrmClose = false;
    TfrmRotiGeral::sbtCancelClick();
    Close();
}

void TfrmFilialFiltrada::FormClose(erp::framework::CloseAction& action) {
    TfrmRotiGeral::FormClose(action);
    boIdCriado = false;
}
