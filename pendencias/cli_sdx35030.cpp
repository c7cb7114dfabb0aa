/*
 * Shows a grid of recent days by branch with the state of each one, and opens the generation
 * screen on the cell the user picks. A global pointer keeps one live screen at a time. FormCreate
 * opens the connection and sets the scope, which FormShow needs for its first search. Choosing
 * Todas, completing a branch search or asking for a refresh leads back to buscaPendencias, which
 * reads the server, fills PendingModel and restores the current cell. CellDelegate paints from the
 * model's roles, and abreDia turns a cell back into a branch and a day. stFilialSel, the shared
 * state, must hold kTodas or comma-separated codes before a search.
 */
#include "pendencias/cli_sdx35030.h"

#include "branches/branchscope.h"
#include "branches/cli_sdx35010.h"
#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/clientsettings.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/dispatch.h"
#include "host/framework/hostservices.h"
#include "host/framework/messages.h"
#include "host/framework/pagecontrol.h"
#include "host/net/netconnection.h"
#include "pendencias/pendingmodel.h"
#include "service/rdmgeracaornfclient.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

using namespace erp::framework;
using Cli_sdx35030::DayKind;

namespace Cli_sdx35030 {

TfrmPendenciaRNF* frmPendenciaRNF = nullptr;

// The pointer is set only after a successful creation, so a failed one leaves it null and the next
// call tries again. FormClose and the destructor clear it, which makes a later call build a new
// screen.
void criaPendenciaRNF() {
    CursorGuard hourglass;
    if (!frmPendenciaRNF) {
        auto* screen = createScreen<TfrmPendenciaRNF>();
        if (!screen)
            throw EAbort();  // reported by the framework; the next opening starts anew
        frmPendenciaRNF = screen;
    }
    frmPendenciaRNF->Show();
}

}  // namespace Cli_sdx35030

namespace {

// Serves twice: as the value of a missing setting and as the replacement for one that is
// unreadable or out of range.
constexpr int kDefaultDays = 60;
constexpr int kLamp = 12;  // the lamp's diameter in a cell

// Collects the four scope controls for the Branches helpers. It reads the screen's members, so
// createControls must have built them first.
Branches::BranchScopeControls branchControls(const TfrmPendenciaRNF& screen) {
    return {screen.rbtFilialL, screen.rbtFilialT, screen.btpFilial, screen.btnFilialFiltrada};
}

// A cell: a light tint of its lamp's colour, the lamp, and its words on two lines; the current cell framed.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Takes the kind from Qt::UserRole and the words from Qt::DisplayRole, both supplied by
    // PendingModel::data. The kind decides tint, lamp and weight; the text decides the number of
    // lines.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto kind = static_cast<DayKind>(index.data(Qt::UserRole).toInt());
        const QColor lamp = Cli_sdx35030::lampColour(kind);
        painter->save();
        const bool current = option.state & QStyle::State_HasFocus;
        // An invalid colour means no lamp, and the cell then keeps the plain background. A larger
        // factor gives a paler tint, so imported days, at 150, stay stronger than the others at
        // 185.
        QColor fill =
            lamp.isValid() ? lamp.lighter(kind == DayKind::RnfImported ? 150 : 185) : option.palette.base().color();
        if (lamp.isValid())
            fill.setAlpha(110);
        // The tint is translucent (alpha 110 of 255), so the base colour has to be painted under
        // it; otherwise it would blend with whatever the cell showed before.
        painter->fillRect(option.rect, option.palette.base());
        painter->fillRect(option.rect, fill);
        const QRect inner = option.rect.adjusted(4, 2, -4, -2);
        if (lamp.isValid()) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(Qt::black, 1));
            // A day still to generate has a hollow lamp: nothing went out yet, nothing blocks.
            painter->setBrush(kind == DayKind::ToGenerate ? QBrush(Qt::white) : QBrush(lamp));
            painter->drawEllipse(QRect(inner.left(), inner.center().y() - kLamp / 2, kLamp, kLamp));
        }
        QFont font = option.font;
        const QStringList lines = index.data(Qt::DisplayRole).toString().split(QLatin1Char('\n'));
        // The space for the lamp is left free even in a cell without one, so the words line up
        // down the column.
        const QRect text = inner.adjusted(kLamp + 6, 0, 0, 0);
        painter->setPen(kind == DayKind::NoSales ? option.palette.color(QPalette::PlaceholderText)
                                                 : option.palette.color(QPalette::Text));
        // Bold marks a blocked day and applies to the first line only; the loop below returns to
        // the normal weight at the second.
        font.setBold(Cli_sdx35030::isBlocked(kind));
        painter->setFont(font);
        const QFontMetrics metrics(font);
        const int lineHeight = metrics.height();
        // Centres the block of lines vertically. With a line height of 16, two lines start 16
        // above the centre and a single one, as on a day without sales, starts 8 above it.
        int top = text.center().y() - lineHeight * int(lines.size()) / 2;
        for (int at = 0; at < lines.size(); ++at) {
            if (at == 1) {
                font.setBold(false);
                painter->setFont(font);
            }
            // The text is shortened with the metrics of the font in use for this line, since the
            // bold caption is wider than the same words in normal weight.
            painter->drawText(QRect(text.left(), top, text.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(font).elidedText(lines[at], Qt::ElideRight, text.width()));
            top += lineHeight;
        }
        // The selected state is tested too, so the frame does not depend on the grid having the
        // focus. The rectangle is inset so that the 3 pixel pen stays inside the cell and does not
        // spill onto its neighbours.
        if (current || (option.state & QStyle::State_Selected)) {
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 3));
            painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
        }
        painter->restore();
    }

    // The width is the wider of two sample texts, the caption measured in bold as paint draws it,
    // plus 28. Of those, paint uses 26: margins of 4 on both sides, the lamp's 12 and a gap of 6.
    // The height is two lines plus 8. Keep these sums in step with paint.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const QFontMetrics metrics(option.font);
        QFont bold = option.font;
        bold.setBold(true);
        return {kLamp + 16 +
                    std::max(QFontMetrics(bold).horizontalAdvance(QStringLiteral("Vendas duplicadas")),
                             metrics.horizontalAdvance(QStringLiteral("10 cupons duplicados"))),
                metrics.height() * 2 + 8};
    }
};

// Changes a copy of the label's own font, so that bold keeps its family and size.
QLabel* label(QWidget* parent, const char* name, const QString& caption, bool bold = false) {
    auto* text = new QLabel(caption, parent);
    text->setObjectName(QString::fromLatin1(name));
    if (bold) {
        QFont font = text->font();
        font.setBold(true);
        text->setFont(font);
    }
    return text;
}

}  // namespace

// The connection, dataset and data source get the screen as parent. Nothing is read from the
// server here: the connection opens in FormCreate and the first search runs in FormShow.
TfrmPendenciaRNF::TfrmPendenciaRNF(QWidget* parent) : TfrmPadrao(QStringLiteral("frmPendenciaRNF"), parent) {
    setWindowTitle(QStringLiteral("Pendências de RNF"));
    setOuterSize(QSize(1190, 700));  // five branches and two weeks at a glance; never past the work area
    netPendencia = new erp::net::TNetConnection(this);
    netPendencia->setObjectName(QStringLiteral("netPendencia"));
    netPendencia->ServerName = Service::kServerName;
    netPendencia->ThrowException = false;
    // Host and port are read when this callback runs, not when the screen is built.
    netPendencia->BeforeConnect = [](erp::net::TNetConnection& sender) {
        sender.Host = WebURL();
        sender.Port = WebPort();
    };
    cdsFilial = new erp::data::ClientDataSet(this);
    cdsFilial->setObjectName(QStringLiteral("cdsFilial"));
    // The field list comes from the protocol's table, so the dataset follows the packet's layout.
    // The length is passed with the name because the conversion must not rely on a terminating
    // zero.
    for (const auto& field : rnf::protocol::packet::kOperatorBranches)
        cdsFilial->addField(QString::fromLatin1(field.name.data(), qsizetype(field.name.size())),
                            erp::data::FieldKind::Text, field.size);
    dtsFilial = new erp::data::DataSource(this);
    dtsFilial->setObjectName(QStringLiteral("dtsFilial"));
    dtsFilial->setDataSet(cdsFilial);
    createControls();
}

// Clears the pointer only if it still names this screen. FormClose has already cleared it by then,
// and a new screen may have been opened before this one is destroyed; that one's pointer must
// survive.
TfrmPendenciaRNF::~TfrmPendenciaRNF() {
    if (Cli_sdx35030::frmPendenciaRNF == this)
        Cli_sdx35030::frmPendenciaRNF = nullptr;
}

// Hides the parts of the base screen that are not used, builds the criteria panel and the grid,
// and connects the handlers last, once every control they touch exists.
void TfrmPendenciaRNF::createControls() {
    lblCodTela->setText(QStringLiteral("SDX35030"));
    sbtImprimir->hide();  // the reports open from the generation screen
    dbnPadrao->hide();
    dbgPadrao->hide();
    pgcPadrao->setTabText(pgcPadrao->indexOf(tshFolhaDados), QStringLiteral("Pendências"));
    pgcPadrao->setTabVisible(pgcPadrao->indexOf(tshFormulario), false);

    panCriterios = new QFrame(this);
    panCriterios->setObjectName(QStringLiteral("panCriterios"));
    panCriterios->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* criteria = new QGridLayout(panCriterios);
    criteria->setContentsMargins(8, 4, 8, 4);
    lblFilial = label(panCriterios, "lblFilial", QStringLiteral("Filial"), true);
    rbtFilialL = new QRadioButton(QStringLiteral("Lista"), panCriterios);
    rbtFilialL->setObjectName(QStringLiteral("rbtFilialL"));
    rbtFilialT = new QRadioButton(QStringLiteral("Todas"), panCriterios);
    rbtFilialT->setObjectName(QStringLiteral("rbtFilialT"));
    // Checked before any handler is connected, so setting the initial choice starts no search. It
    // matches the kTodas that FormCreate puts in stFilialSel.
    rbtFilialT->setChecked(true);
    btpFilial = new TBtnPesquisa(QStringLiteral("btpFilial"), panCriterios);
    btpFilial->FieldCodigo = QStringLiteral("CDFILIAL");
    btpFilial->FieldNome = QStringLiteral("NMFILIAL");
    btpFilial->setEnabled(false);
    btnFilialFiltrada = new TButtonFlat(QStringLiteral("btnFilialFiltrada"), Glyph::List,
                                        QStringLiteral("Filiais filtradas"), panCriterios);
    btnFilialFiltrada->setFixedSize(21, 21);
    QHBoxLayout* branchLine = Branches::scopeLine({rbtFilialL, rbtFilialT, btpFilial, btnFilialFiltrada});
    lblPeriodo = label(panCriterios, "lblPeriodo", QString());
    lblPeriodo->setAccessibleName(QStringLiteral("Período"));
    lblLegenda = label(panCriterios, "lblLegenda",
                       QStringLiteral("Lâmpadas: vermelha bloqueado (em negrito) ou RNF pendente · amarela RNF "
                                      "importada · verde RNF processada · vazia a gerar · nenhuma sem vendas"));
    lblLegenda->setWordWrap(true);
    lblLegenda->setAccessibleName(QStringLiteral("Legenda"));
    criteria->addWidget(lblFilial, 0, 0);
    criteria->addLayout(branchLine, 0, 1);
    criteria->addWidget(lblPeriodo, 0, 2, Qt::AlignRight);
    criteria->addWidget(lblLegenda, 1, 0, 1, 3);
    criteria->setColumnStretch(1, 1);
    addTopPanel(panCriterios);
    // Focus given to the panel goes on to the Todas button.
    panCriterios->setFocusProxy(rbtFilialT);

    modPendencias = new Cli_sdx35030::PendingModel(this);
    grdPendencias = new QTableView(panDbgPadrao);
    grdPendencias->setObjectName(QStringLiteral("grdPendencias"));
    grdPendencias->setAccessibleName(QStringLiteral("Pendências por filial e dia"));
    grdPendencias->setModel(modPendencias);
    // A view does not take ownership of its delegate, so the grid is passed as the parent that
    // deletes it.
    grdPendencias->setItemDelegate(new CellDelegate(grdPendencias));
    grdPendencias->setSelectionMode(QAbstractItemView::SingleSelection);
    grdPendencias->setSelectionBehavior(QAbstractItemView::SelectItems);
    grdPendencias->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid for the next control instead of walking through the cells; the arrow
    // keys do that.
    grdPendencias->setTabKeyNavigation(false);
    grdPendencias->setWordWrap(false);
    grdPendencias->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Repeats the height formula of CellDelegate::sizeHint: a line height of 16 gives rows of 40.
    // Fixed sections do not follow the size hint by themselves, so a change there has to be made
    // here as well.
    grdPendencias->verticalHeader()->setDefaultSectionSize(grdPendencias->fontMetrics().height() * 2 + 8);
    grdPendencias->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A temporary delegate supplies the width. It measures in the font of a default style option,
    // not in the grid's own.
    grdPendencias->horizontalHeader()->setDefaultSectionSize(
        CellDelegate(nullptr).sizeHint(QStyleOptionViewItem(), QModelIndex()).width());
    // Lets eventFilter see the grid's keys before the grid does.
    grdPendencias->installEventFilter(this);
    panDbgPadrao->layout()->addWidget(grdPendencias);

    Branches::connectScope(
        branchControls(*this), this, [this] { rbtFilialTClick(); }, [this] { rbtFilialLClick(); },
        [this] { btpFilialClick(); }, [this] { btnFilialFiltradaClick(); });
    // The index is copied into the inner lambda, so the queued or direct call does not hold a
    // reference to the signal's argument.
    connect(grdPendencias, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& cell) { dispatch([this, cell] { abreDia(cell); }); });
    // Tab goes from Lista to its search button, then to Todas and to the filtered list.
    setTabOrder(rbtFilialL, btpFilial);
    setTabOrder(btpFilial, rbtFilialT);
    setTabOrder(rbtFilialT, btnFilialFiltrada);
}

// Opens the current cell from the keyboard through the same path as a double click. Returning true
// consumes the key, so the grid does not handle it as well; other events go on to the base class.
bool TfrmPendenciaRNF::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grdPendencias && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            const QModelIndex cell = grdPendencias->currentIndex();
            dispatch([this, cell] { abreDia(cell); });
            return true;
        }
    }
    return TfrmPadrao::eventFilter(watched, event);
}

void TfrmPendenciaRNF::FormCreate() {
    TfrmPadrao::FormCreate();
    netPendencia->setConnected(true);
    // Must be set before FormShow searches: with an empty selection buscaPendencias asks for
    // branches instead of reading.
    stFilialSel = Branches::kTodas;
}

// Clearing the pointer here, without waiting for the destructor, lets criaPendenciaRNF build a
// fresh screen at once.
void TfrmPendenciaRNF::FormClose(CloseAction& action) {
    TfrmPadrao::FormClose(action);
    netPendencia->setConnected(false);
    Cli_sdx35030::frmPendenciaRNF = nullptr;
}

void TfrmPendenciaRNF::FormShow() {
    TfrmPadrao::FormShow();
    // Qt sets this attribute when the focus moves by keyboard, and styles may draw focus frames
    // only then. Setting it by hand allows them from the start.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    buscaPendencias();
    host().setFocus(grdPendencias);
}

void TfrmPendenciaRNF::sbtProcurarClick() {
    host().setFocus(grdPendencias);
}

void TfrmPendenciaRNF::sbtVerificarClick() {
    buscaPendencias();
}

// The default of 60 days and the lamp colours are written out in this text. Change them together
// with kDefaultDays and lampColour.
QString TfrmPendenciaRNF::helpText() const {
    return QStringLiteral(
               "Pendências de RNF — SDX35030\n\n"
               "Para as filiais escolhidas (Todas, ou Lista com a pesquisa ao lado), o que falta em cada dia dos "
               "últimos dias (a configuração rnf/pendenciasDias, 60 sem ela), do mais recente ao mais antigo: sem "
               "vendas, a gerar, bloqueado por inconsistências ou por vendas duplicadas, RNF pendente, importada "
               "ou processada, com as contagens de vendas.\n\n"
               "Setas: andam pelas células; Enter ou clique duplo: abre a geração de RNF na filial e no dia da "
               "célula e busca (num dia bloqueado por inconsistências oferece o relatório delas); F5 lê de "
               "novo; Ctrl+F volta à grade; F8 na tela de geração abre esta.\n\n") +
           TfrmPadrao::helpText() +
           QStringLiteral(
               "\n\nLâmpadas\n"
               "Vermelha: bloqueado (inconsistências, vendas duplicadas) ou RNF pendente; amarela: RNF importada; "
               "verde: RNF processada; vazia: a gerar; sem lâmpada: sem vendas. Cada célula diz o que é em "
               "palavras.");
}

// Todas needs no further choice, so the search follows at once. Lista does not search by itself;
// btpFilialClick does so once branches are chosen.
void TfrmPendenciaRNF::rbtFilialTClick() {
    Branches::todasSelected(branchControls(*this), stFilialSel);
    buscaPendencias();
}

void TfrmPendenciaRNF::rbtFilialLClick() {
    Branches::listaSelected(branchControls(*this), stFilialSel);
}

// Asks the server on each call and keeps nothing, so callers get the current list.
erp::data::Packet TfrmPendenciaRNF::filiaisDoOperador() {
    return Service::RdmGeracaoRNF(*netPendencia).getFilial(Operador());
}

// Reloads the branches before the list opens. The search runs only if the list was confirmed and
// left at least one code; the focus returns to Lista either way.
void TfrmPendenciaRNF::btpFilialClick() {
    cdsFilial->loadPacket(filiaisDoOperador());
    if (PesquisaLista(dtsFilial, QStringLiteral("CDFILIAL"), Branches::listSearchTitle(*msgPadrao), false,
                      stFilialSel) &&
        !EmptyString(stFilialSel))
        buscaPendencias();
    host().setFocus(rbtFilialL);
}

// The loader is handed over as a callback, so the list can fetch the branches itself.
void TfrmPendenciaRNF::btnFilialFiltradaClick() {
    Cli_sdx35010::CriaFilialFiltrada(*cdsFilial, [this] { return filiaisDoOperador(); });
}

// Text that is not a number and values outside 1 to 366 fall back to the default: "0", "400" and
// "abc" all give 60, while "366" is kept.
int TfrmPendenciaRNF::diasPendencias() {
    bool ok = false;
    const int days = clientSetting(QStringLiteral("rnf/pendenciasDias"), kDefaultDays).toInt(&ok);
    return ok && days >= 1 && days <= 366 ? days : kDefaultDays;
}

void TfrmPendenciaRNF::buscaPendencias() {
    if (EmptyString(stFilialSel)) {
        MessageDlg(QStringLiteral("Escolha as filiais na pesquisa ao lado de \"Lista\"."), MsgType::Information,
                   MsgButtons::Ok);
        return host().setFocus(rbtFilialL);
    }
    const int days = diasPendencias();
    const QDate last = QDate::currentDate();
    // Both ends count, hence the 1: for 60 days the first is 59 days before today.
    const QDate first = last.addDays(1 - days);
    BusyGuard busy(host().mainForm(), 6);
    Service::RdmGeracaoRNF rdm(*netPendencia);
    // Both answers are fetched before cdsFilial or the grid is touched, so an exception in either
    // call leaves the screen showing its former data.
    erp::data::Packet branches = rdm.getFilial(Operador());
    erp::data::Packet cells = rdm.getPendenciaRNF(stFilialSel, Operador(), first, last);
    cdsFilial->loadPacket(std::move(branches));
    const QStringList chosen = stFilialSel.split(QLatin1Char(','));
    std::vector<Cli_sdx35030::Branch> scope;
    // The two fields are looked up once and give the values of whichever record the loop stands
    // on.
    erp::data::Field& code = cdsFilial->fieldByName(QStringLiteral("CDFILIAL"));
    erp::data::Field& name = cdsFilial->fieldByName(QStringLiteral("NMFILIAL"));
    // The dataset's order becomes the order of the columns. A chosen code that is not among the
    // operator's branches gets no column.
    for (cdsFilial->first(); !cdsFilial->eof(); cdsFilial->next())
        if (stFilialSel == Branches::kTodas || chosen.contains(code.asString()))
            scope.push_back({code.asString(), name.asString()});
    // Read before load, because the model reset drops the current cell. It is restored by
    // position, not by branch or day. Without a current cell the -1 becomes 0, the top left; a
    // position outside the new grid gives an invalid index and no current cell.
    const QModelIndex was = grdPendencias->currentIndex();
    modPendencias->load(std::move(scope), last, days, std::move(cells));
    grdPendencias->setCurrentIndex(modPendencias->index(std::max(was.row(), 0), std::max(was.column(), 0)));
    lblPeriodo->setText(
        QStringLiteral("Últimos %1 dias: %2 a %3")
            .arg(days)
            .arg(first.toString(QStringLiteral("dd/MM/yyyy")), last.toString(QStringLiteral("dd/MM/yyyy"))));
    const std::vector<int> counts = modPendencias->kindCounts();
    // Relies on kindCounts being in the order of DayKind. The two blocked kinds are added into one
    // figure below, and days without sales are not reported.
    const auto of = [&](DayKind kind) { return counts[static_cast<std::size_t>(kind)]; };
    setStatusNote(QStringLiteral("A gerar: %1 — Bloqueados: %2 — RNF pendentes: %3, importadas: %4, processadas: %5")
                      .arg(of(DayKind::ToGenerate))
                      .arg(of(DayKind::Inconsistent) + of(DayKind::Duplicated))
                      .arg(of(DayKind::RnfPending))
                      .arg(of(DayKind::RnfImported))
                      .arg(of(DayKind::RnfProcessed)));
}

// An invalid cell, as when Enter is pressed on an empty grid, does nothing. The kind is copied
// before the other screen opens, so the choice below does not depend on the model any more.
void TfrmPendenciaRNF::abreDia(const QModelIndex& cell) {
    if (!cell.isValid())
        return;
    const DayKind kind = modPendencias->cellAt(cell).kind;
    Cli_sdx35000::abreGeraRNF(modPendencias->branchAt(cell.column()).code, modPendencias->dayAt(cell.row()));
    // Valid only after abreGeraRNF, which is relied on to leave the generation screen open.
    TfrmGeraRNF& geracao = *Cli_sdx35000::frmGeraRNF;
    if (kind == DayKind::Inconsistent)
        geracao.ofereceInconsistencias();
    else if (kind == DayKind::Duplicated)
        MessageDlg(geracao.msgPadrao->Msg(QStringLiteral("VENDA_DUP")), MsgType::Warning, MsgButtons::Ok);
}
