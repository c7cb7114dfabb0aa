// The generation screen's controls: toolbar button, criteria panel, the five tabs with their lists and
// detail panes, and the job status bar.

#include "branches/branchscope.h"
#include "generation/cli_sdx35000.h"
#include "generation/lamps.h"

#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/gridexport.h"
#include "host/framework/maskedit.h"
#include "host/framework/pagecontrol.h"

#include <QBitmap>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyleOptionFrame>
#include <QStyleOptionTitleBar>
#include <QTabBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <tuple>
#include <utility>

using namespace erp::framework;
using erp::data::DataSource;

namespace {

template <class Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* newLabel(QWidget* parent, const char* name, const QString& caption, bool bold = false) {
    auto* label = named(new QLabel(caption, parent), name);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// Raised inner, lowered outer bevel.
QFrame* newPanel(QWidget* parent, const char* name) {
    auto* panel = named(new QFrame(parent), name);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    return panel;
}

void applyDateSettings(TDateEditPlus* edit) {
    edit->SaveTime = false;
    edit->setValidDateColor(Qt::blue);
    edit->setNomeSemana(nomesDaSemana());
}

// `transparent`: shown with its olive background see-through; the list lamps' sources keep the olive.
// `meaning` names the lamp for screen readers and in its tooltip: colour is never the only cue.
QLabel* newLampImage(QWidget* parent, const char* name, const QColor& centre, const QString& meaning,
                     bool transparent = false) {
    auto* image = named(new QLabel(parent), name);
    image->setAccessibleName(meaning);
    image->setToolTip(meaning);
    QPixmap picture = Cli_sdx35000::Internal::lampPicture(centre);
    if (transparent)
        picture.setMask(picture.createMaskFromColor(Cli_sdx35000::Internal::kLampBackground));
    image->setPixmap(picture);
    image->setFixedSize(Cli_sdx35000::Internal::kLampSize, Cli_sdx35000::Internal::kLampSize);
    image->hide();
    return image;
}

// Columns with their widths from the start (a later reload keeps what the operator made of them).
void setGridColumns(TDBGrid* grid, std::vector<TColumn> columns) {
    grid->setColumns(columns);
    for (int column = 0; column < int(columns.size()); ++column)
        if (columns[column].width > 0)
            grid->setColumnWidth(column, columns[column].width);
}

// The lists of tabs 2 to 5: read-only browsers on the tooltip background.
TDBGrid* newBrowser(QWidget* parent, const char* name, const QString& accessibleName, DataSource* source,
                    std::vector<TColumn> columns) {
    auto* grid = new TDBGrid(QString::fromLatin1(name), accessibleName, parent);
    grid->setDataSource(source);
    setGridColumns(grid, std::move(columns));
    grid->setFrameShape(QFrame::NoFrame);
    QPalette palette = grid->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    // The selection stays visible when the list loses the focus.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    grid->setPalette(palette);
    QFont titleFont(QStringLiteral("MS Sans Serif"), 8);
    grid->horizontalHeader()->setFont(titleFont);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->setShowGrid(true);
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return grid;
}

// List at the left, a 6-pixel splitter, the detail pane filling the rest; the pane scrolls when the
// splitter leaves it less room than its edits need, rather than crushing them.
QSplitter* newListAndDetail(QWidget* container, const char* name, TDBGrid* list, int listWidth, QFrame* detail) {
    auto* splitter = named(new QSplitter(Qt::Horizontal, container), name);
    splitter->setHandleWidth(6);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(list);
    auto* scroll = new QScrollArea(splitter);
    scroll->setObjectName(QStringLiteral("scb") + detail->objectName());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // the focus goes to the edits, and the pane follows it
    // the pane keeps the height its lines ask for: where there is less room it scrolls, every edit whole
    detail->setMinimumHeight(detail->sizeHint().height());
    scroll->setWidget(detail);
    splitter->addWidget(scroll);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({listWidth, 400});
    auto* layout = container->layout() ? container->layout() : new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    return splitter;
}

QFrame* newScrolledPanel(QWidget* tab, const char* scrollName, QScrollArea*& scroll, const char* panelName) {
    scroll = named(new QScrollArea(tab), scrollName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // the focus goes to what it holds
    auto* panel = named(new QFrame(), panelName);
    scroll->setWidget(panel);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    return panel;
}

// Wide enough, in the edit's own font, to show a value of the field's declared size whole: a text field
// its size in digits (codes are mostly digits), a number up to "999.999.999,99", a date "99/99/9999" beside its
// calendar button.
int widthFor(const QLineEdit& edit, const erp::data::Field& field) {
    using erp::data::FieldKind;
    const QFontMetrics metrics(edit.font());
    int text = 0;
    switch (field.kind()) {
        case FieldKind::Text:
            text = metrics.horizontalAdvance(QString(field.size(), QLatin1Char('0')));
            break;
        case FieldKind::Float:
            text = metrics.horizontalAdvance(QStringLiteral("999.999.999,99"));
            break;
        case FieldKind::Integer:
            text = metrics.horizontalAdvance(QStringLiteral("99999999999"));
            break;
        case FieldKind::DateTime:
            text = metrics.horizontalAdvance(QStringLiteral("99/99/9999")) + edit.height();  // the calendar button
            break;
        case FieldKind::Boolean:
            text = metrics.horizontalAdvance(QStringLiteral("False"));
            break;
    }
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
    const QMargins margins = edit.textMargins();
    // the line edit's own inner margin (2 pixels each side) is not part of the style's size
    return edit.style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option,
                           QSize(text + margins.left() + margins.right() + 4, metrics.height()), &edit)
        .width();
}

// Lays out a detail pane: labels in a first column, edits in a second, further pairs to the right.
// Every edit is bound to the pane's data source, shows the current record and takes no input.
class DetailPane {
public:
    DetailPane(QWidget* pane, DataSource* source) : pane_(pane), source_(source), grid_(new QGridLayout(pane)) {
        grid_->setContentsMargins(8, 8, 8, 8);
        grid_->setHorizontalSpacing(6);
    }
    ~DetailPane() {
        grid_->setRowStretch(row_, 1);
        grid_->setColumnStretch(columns_, 1);
    }

    template <class Edit>
    Edit* edit(const char* name, const QString& accessibleName, const char* field) {
        auto* edit = new Edit(QString::fromLatin1(name), accessibleName, pane_);
        edit->setDataSource(source_, QString::fromLatin1(field));
        if (const erp::data::Field* declared = source_->dataSet()->findField(QString::fromLatin1(field)))
            edit->setMinimumWidth(widthFor(*edit, *declared));
        // Read-only (the edit's own), not disabled: the operator can focus, select and copy what it shows.
        if constexpr (std::is_base_of_v<TDateEditPlus, Edit>)
            applyDateSettings(edit);
        return edit;
    }
    template <class Edit>
    std::pair<QLabel*, Edit*> labelled(const char* labelName, const QString& caption, const char* editName,
                                       const char* field) {
        auto* label = newLabel(pane_, labelName, caption);
        auto* edit = this->edit<Edit>(editName, caption, field);
        label->setBuddy(edit);
        return {label, edit};
    }
    // The next line, widgets from left to right; a widget spanning two columns is given with span 2.
    void line(std::initializer_list<std::pair<QWidget*, int>> widgets) {
        line(std::vector<std::pair<QWidget*, int>>(widgets));
    }
    void line(const std::vector<std::pair<QWidget*, int>>& widgets) {
        int column = 0;
        for (const auto& [widget, span] : widgets) {
            grid_->addWidget(widget, row_, column, 1, span);
            column += span;
        }
        columns_ = std::max(columns_, column);
        ++row_;
    }
    // A line of one pair: the edit may reach over the columns of the further pairs of other lines, at its
    // own width, so that one long field does not widen the whole column.
    void line(QLabel* label, QWidget* edit) {
        grid_->addWidget(label, row_, 0);
        grid_->addWidget(edit, row_, 1, 1, -1, Qt::AlignLeft);
        columns_ = std::max(columns_, 2);
        ++row_;
    }

private:
    QWidget* pane_;
    DataSource* source_;
    QGridLayout* grid_;
    int row_ = 0;
    int columns_ = 0;
};

// One label/edit pair of a detail pane: the screen's members it fills (an edit of text or a date), the
// label's object name, its caption (also the edit's accessible name), the edit's object name and field.
// A pair that continues the line of the one before sits beside it; a pair alone on its line may reach
// over the further columns.
struct PaneField {
    QLabel* TfrmGeraRNF::*label;
    const char* labelName;
    const char* caption;  // UTF-8
    const char* editName;
    const char* field;
    TDBEdit* TfrmGeraRNF::*text = nullptr;
    TDBDateEditPlus* TfrmGeraRNF::*date = nullptr;
    bool sameLine = false;
};

template <class Edit>
Edit* fill(TfrmGeraRNF& screen, DetailPane& pane, const PaneField& pair, Edit* TfrmGeraRNF::*member) {
    auto [label, edit] =
        pane.labelled<Edit>(pair.labelName, QString::fromUtf8(pair.caption), pair.editName, pair.field);
    screen.*pair.label = label;
    screen.*member = edit;
    return edit;
}

// Builds the pairs in their order (the tab order follows it) and lays them out line by line; the list beside
// the pane carries the same fields, titled by their labels, into a copy or an export.
void fillPane(TfrmGeraRNF& screen, DetailPane& pane, TDBGrid* list, std::initializer_list<PaneField> pairs) {
    std::vector<std::pair<QWidget*, QWidget*>> line;
    const auto endLine = [&] {
        if (line.size() == 1) {
            pane.line(static_cast<QLabel*>(line[0].first), line[0].second);
        } else if (!line.empty()) {
            std::vector<std::pair<QWidget*, int>> widgets;
            for (const auto& [label, edit] : line)
                widgets.insert(widgets.end(), {{label, 1}, {edit, 1}});
            pane.line(widgets);
        }
        line.clear();
    };
    for (const PaneField& pair : pairs) {
        if (!pair.sameLine)
            endLine();
        QWidget* edit = pair.text ? static_cast<QWidget*>(fill(screen, pane, pair, pair.text))
                                  : static_cast<QWidget*>(fill(screen, pane, pair, pair.date));
        list->detailColumns.push_back(
            TColumn{QString::fromLatin1(pair.field), 0, QString::fromUtf8(pair.caption), nullptr, nullptr});
        line.emplace_back(screen.*pair.label, edit);
    }
    endLine();
}

// The key columns first, then the list's export columns that are not among them.
std::vector<TColumn> keyed(std::vector<TColumn> keys, const std::vector<TColumn>& shown) {
    for (const TColumn& column : shown)
        if (std::none_of(keys.begin(), keys.end(), [&](const TColumn& key) { return key.fieldName == column.fieldName; }))
            keys.push_back(column);
    return keys;
}

// "Exportar tudo…": the whole search, a sheet per level, each row with the keys of the levels above it so
// that a spreadsheet joins them (a branch's "Unidade" is its headers' "Unidade").
void exportWholeSearch(TfrmGeraRNF& screen) {
    const auto key = [](const char* field, const char* title) {
        return TColumn{QString::fromLatin1(field), 0, QString::fromUtf8(title), nullptr, nullptr};
    };
    TColumn unit = key("COD_UNIDADE_NL", "Unidade");
    unit.describe = [](const QString& text) { return text; };  // text, as the branch's side holds it
    const TColumn header = key("NUM_SEQ_HEADER", "Seq. Header");
    const TColumn note = key("NUM_SEQ_CORPO", "Seq. Nota");
    const TColumn item = key("NUM_SEQ_ITEM", "Seq. Item");
    std::vector<TColumn> branches = exportedColumns(*screen.dbgPadrao);
    branches.push_back(key("CDFILIALEXT", "Unidade"));
    exportWorkbookWithDialog(
        {
            {QStringLiteral("Filiais"), screen.cdsFilialRNF, branches},
            {QStringLiteral("Cabeçalhos"), screen.cdsCabecalhoRNF, keyed({unit, header}, exportedColumns(*screen.dbgCabecalho))},
            {QStringLiteral("Notas"), screen.cdsNotasRNF, keyed({header, note}, exportedColumns(*screen.dbgNota)),
             screen.dbgNota->totals},
            {QStringLiteral("Itens"), screen.cdsItensRNF, keyed({header, note, item}, exportedColumns(*screen.dbgItem)),
             screen.dbgItem->totals},
            {QStringLiteral("Impostos"), screen.cdsImpostosRNF,
             keyed({header, note, item}, exportedColumns(*screen.DBGrid1)), screen.DBGrid1->totals},
        },
        QStringLiteral("RNF.xlsx"), &screen);
}

// The size the screen opens at (its frame's, title bar included): the design's 585 × 564, drawn in a font of
// 13 pixels a line, scaled by this machine's font as the detail edits are, and further if a detail pane
// asks for more, so that every detail field shows whole. The host keeps it within the work area.
QSize openingSize(const TfrmGeraRNF& s) {
    const QSize design(585, 564);
    QStyleOptionTitleBar bar;
    bar.initFrom(&s);
    const int border = s.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &s);
    const QSize frame(2 * border, s.style()->pixelMetric(QStyle::PM_TitleBarHeight, &bar, &s) + border);
    const int page = 2 * s.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &s) + 8;  // the tab's frame
    const std::pair<const QFrame*, int> panes[] = {
        {s.panDetalheCabecalho, 124}, {s.panDetalheNota, 117}, {s.panDetalheItem, 117}, {s.Panel2, 117}};
    QSize pane;
    for (const auto& [detail, list] : panes)
        pane = pane.expandedTo(detail->sizeHint() + QSize(list + 6, 0));  // the list and the splitter beside it
    const int around = s.sizeHint().height() - s.pgcPadrao->sizeHint().height();  // toolbar, criteria, bars
    const QSize needed(pane.width() + page + frame.width(),
                       around + s.pgcPadrao->tabBar()->sizeHint().height() + pane.height() + page + frame.height());
    const double factor = std::max({QFontMetricsF(s.font()).height() / 13.0, double(needed.width()) / design.width(),
                                    double(needed.height()) / design.height(), 1.0});
    return QSize(int(std::ceil(design.width() * factor)), int(std::ceil(design.height() * factor)));
}

}  // namespace

void TfrmGeraRNF::createControls() {
    using Cli_sdx35000::Internal::kLampGreen;
    using Cli_sdx35000::Internal::kLampGrey;
    using Cli_sdx35000::Internal::kLampRed;
    using Cli_sdx35000::Internal::kLampYellow;
    using Cli_sdx35000::Internal::statusCaption;
    using F = PaneField;  // the rows of the detail panes' tables
    using G = TfrmGeraRNF;

    lblCodTela->setText(QStringLiteral("SDX35000"));

    // Toolbar: the generation button beside the base screen's buttons.
    btnGeraRNF = new TButtonFlat(QStringLiteral("btnGeraRNF"), Glyph::Generate, QStringLiteral("Gerar RNF"), panMenu);
    btnGeraRNF->setToolTip(QString());
    btnGeraRNF->setFixedSize(21, 21);
    btnGeraRNF->move(312, 4);
    btnGeraRNF->setKey(QKeySequence(Qt::CTRL | Qt::Key_G), this);

    // Criteria panel.
    panCabecalho = newPanel(this, "panCabecalho");
    panCabecalho->setFixedHeight(91);
    auto* criteria = new QGridLayout(panCabecalho);
    criteria->setContentsMargins(8, 4, 8, 4);
    criteria->setVerticalSpacing(4);

    lblFilial = newLabel(panCabecalho, "lblFilial", QStringLiteral("Filial"), true);
    rbtFilialL = named(new QRadioButton(QStringLiteral("Lista"), panCabecalho), "rbtFilialL");
    rbtFilialT = named(new QRadioButton(QStringLiteral("Todas"), panCabecalho), "rbtFilialT");
    for (auto* option : {rbtFilialL, rbtFilialT}) {
        QFont font = option->font();
        font.setBold(true);
        option->setFont(font);
    }
    rbtFilialT->setChecked(true);
    btpFilial = new TBtnPesquisa(QStringLiteral("btpFilial"), panCabecalho);
    btpFilial->FieldCodigo = QStringLiteral("CDFILIAL");
    btpFilial->FieldNome = QStringLiteral("NMFILIAL");
    btpFilial->setEnabled(false);
    btnFilialFiltrada = new TButtonFlat(QStringLiteral("btnFilialFiltrada"), Glyph::List,
                                        QStringLiteral("Filiais filtradas"), panCabecalho);
    btnFilialFiltrada->setToolTip(QString());
    btnFilialFiltrada->setFixedSize(21, 21);
    QHBoxLayout* branchLine = Branches::scopeLine({rbtFilialL, rbtFilialT, btpFilial, btnFilialFiltrada});

    lblDataRNFde = newLabel(panCabecalho, "lblDataRNFde", QStringLiteral("Data de RNF de"), true);
    depRNFde = new TDateEditPlus(QStringLiteral("depRNFde"), QStringLiteral("Data de RNF de"), panCabecalho);
    lblDataRNFate = newLabel(panCabecalho, "lblDataRNFate", QStringLiteral("até"), true);
    depRNFate = new TDateEditPlus(QStringLiteral("depRNFate"), QStringLiteral("Data de RNF até"), panCabecalho);
    for (auto* edit : {depRNFde, depRNFate}) {
        applyDateSettings(edit);
        edit->setFixedWidth(110);
    }
    lblNumRNFde = newLabel(panCabecalho, "lblNumRNFde", QStringLiteral("Número de RNF de"), true);
    medNumRNFde = new TMaskEdit(QStringLiteral("medNumRNFde"), QStringLiteral("Número de RNF de"), panCabecalho);
    lblNumRNFate = newLabel(panCabecalho, "lblNumRNFate", QStringLiteral("até"), true);
    medNumRNFate = new TMaskEdit(QStringLiteral("medNumRNFate"), QStringLiteral("Número de RNF até"), panCabecalho);
    for (auto* edit : {medNumRNFde, medNumRNFate}) {
        edit->setEditMask(QStringLiteral("99999999999;0; "));
        edit->setMaxLength(11);
        edit->setFixedWidth(110);
    }
    lblDataRNFde->setBuddy(depRNFde);
    lblDataRNFate->setBuddy(depRNFate);
    lblNumRNFde->setBuddy(medNumRNFde);
    lblNumRNFate->setBuddy(medNumRNFate);

    imgVerde = newLampImage(panCabecalho, "imgVerde", kLampGreen, statusCaption(QStringLiteral("R")));
    imgVermelho = newLampImage(panCabecalho, "imgVermelho", kLampRed, statusCaption(QStringLiteral("P")));
    imgAmarelo = newLampImage(panCabecalho, "imgAmarelo", kLampYellow, statusCaption(QStringLiteral("I")));
    auto* images = new QHBoxLayout();
    images->addWidget(imgVerde);
    images->addWidget(imgVermelho);
    images->addWidget(imgAmarelo);

    criteria->addWidget(lblFilial, 0, 0);
    criteria->addLayout(branchLine, 0, 1, 1, 3);
    criteria->addWidget(lblDataRNFde, 1, 0);
    criteria->addWidget(depRNFde, 1, 1);
    criteria->addWidget(lblDataRNFate, 1, 2);
    criteria->addWidget(depRNFate, 1, 3);
    criteria->addWidget(lblNumRNFde, 2, 0);
    criteria->addWidget(medNumRNFde, 2, 1);
    criteria->addWidget(lblNumRNFate, 2, 2);
    criteria->addWidget(medNumRNFate, 2, 3);
    criteria->setColumnStretch(4, 1);
    criteria->addLayout(images, 0, 5, 3, 1, Qt::AlignRight | Qt::AlignVCenter);
    addTopPanel(panCabecalho);

    setTabOrder(rbtFilialL, btpFilial);
    setTabOrder(btpFilial, rbtFilialT);
    setTabOrder(rbtFilialT, btnFilialFiltrada);
    setTabOrder(btnFilialFiltrada, depRNFde);
    setTabOrder(depRNFde, depRNFate);
    setTabOrder(depRNFate, medNumRNFde);
    setTabOrder(medNumRNFde, medNumRNFate);
    // The screen's active control: the focus given to the panel lands on the selected scope option.
    panCabecalho->setFocusProxy(rbtFilialT);
    // Enter in a criterion searches, as the Verify button does.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), panCabecalho);
        enter->setContext(Qt::WidgetWithChildrenShortcut);
        connect(enter, &QShortcut::activated, sbtVerificar, &QAbstractButton::click);
    }

    // Tab Filiais.
    pgcPadrao->setTabText(tshFolhaDados->pageIndex(), QStringLiteral("Filiais"));
    dbgPadrao->setDataSource(dtsFilialRNF);
    dbgPadrao->emptyText = QStringLiteral("Nenhum RNF encontrado no período");  // the search found nothing
    setGridColumns(dbgPadrao, {{QStringLiteral("CDFILIAL"), 60, {}}, {QStringLiteral("NMFILIAL"), 200, {}}});

    // Tab Cabeçalhos.
    pgcPadrao->setTabText(tshFormulario->pageIndex(), QStringLiteral("Cabeçalhos"));
    dbgCabecalho = newBrowser(panFormulario, "dbgCabecalho", QStringLiteral("Cabeçalhos"), dtsCabecalhoRNF,
                              {{QStringLiteral("NUM_RNF"), 70, {}},
                               {QStringLiteral("IDSTATUS"), 36, {}, nullptr, Cli_sdx35000::Internal::statusCaption}});
    panDetalheCabecalho = newPanel(panFormulario, "panDetalheCabecalho");
    {
        DetailPane pane(panDetalheCabecalho, dtsCabecalhoRNF);
        std::tie(lblCabUnidade, dbecdsCabecalhoRNFCOD_UNIDADE_SAP) = pane.labelled<TDBEdit>(
            "lblCabUnidade", QStringLiteral("Unidade"), "dbecdsCabecalhoRNFCOD_UNIDADE_SAP", "COD_UNIDADE_NL");
        dbeNMFILIAL = pane.edit<TDBEdit>("dbeNMFILIAL", QStringLiteral("Nome da filial"), "NMFILIAL");
        pane.line({{lblCabUnidade, 1}, {dbecdsCabecalhoRNFCOD_UNIDADE_SAP, 1}, {dbeNMFILIAL, 2}});
        dbgCabecalho->detailColumns = {{QStringLiteral("COD_UNIDADE_NL"), 0, QStringLiteral("Unidade")},
                                       {QStringLiteral("NMFILIAL"), 0, QStringLiteral("Nome da filial")}};
        fillPane(
            *this, pane, dbgCabecalho,
            {
                F{&G::lblCabDataRNF, "lblCabDataRNF", "Data RNF", "depDTA_RNF", "DTA_RNF", nullptr, &G::depDTA_RNF},
                F{&G::lblCabHoraRNF, "lblCabHoraRNF", "Hora RNF", "dbeHRA_RNF", "HRA_RNF", &G::dbeHRA_RNF, nullptr,
                  true},
                F{&G::lblCabEmpSap, "lblCabEmpSap", "Empresa SAP", "dbeCOD_EMP_SAP", "COD_EMP_SAP", &G::dbeCOD_EMP_SAP},
                F{&G::lblUnidadeSap, "lblUnidadeSap", "Unidade SAP", "dbeCOD_UNIDADE_SAP", "COD_UNIDADE_SAP",
                  &G::dbeCOD_UNIDADE_SAP},
                F{&G::lblCabLote, "lblCabLote", "Lote", "dbeTIP_LOTE", "TIP_LOTE", &G::dbeTIP_LOTE},
                F{&G::lblCabQuantNotas, "lblCabQuantNotas", "Quant Notas", "dbeQTD_NOTAS", "QTD_NOTAS",
                  &G::dbeQTD_NOTAS},
                F{&G::lblCabNotaAtiva, "lblCabNotaAtiva", "Quant Notas Ativas", "dbeQTD_NOTAS_ATIVAS",
                  "QTD_NOTAS_ATIVAS", &G::dbeQTD_NOTAS_ATIVAS, nullptr, true},
                F{&G::lblCabHeader, "lblCabHeader", "Seq. Header", "dbeNUM_SEQ_HEADER", "NUM_SEQ_HEADER",
                  &G::dbeNUM_SEQ_HEADER},
                F{&G::lblCabDataImp, "lblCabDataImp", "Data Import.", "depDTA_IMPORTACAO", "DTA_IMPORTACAO", nullptr,
                  &G::depDTA_IMPORTACAO},
                F{&G::lblCabDataProc, "lblCabDataProc", "Data Process.", "dbeDTA_PROCESS", "DTA_PROCESS", nullptr,
                  &G::dbeDTA_PROCESS},
                F{&G::lblCabHora, "lblCabHora", "Hora RNF", "dbeHRA_PROCESS", "HRA_PROCESS", &G::dbeHRA_PROCESS,
                  nullptr, true},
            });
    }
    splCabecalho = newListAndDetail(panFormulario, "splCabecalho", dbgCabecalho, 124, panDetalheCabecalho);

    // Tab Notas.
    tshNotas = new TTabSheet(QStringLiteral("tshNotas"), QStringLiteral("Notas"), pgcPadrao);
    tshNotas->setImageIndex(2);
    Panel1 = newScrolledPanel(tshNotas, "scbNota", scbNota, "Panel1");
    dbgNota =
        newBrowser(Panel1, "dbgNota", QStringLiteral("Notas"), dtsNotasRNF, {{QStringLiteral("NUM_NOTA"), 82, {}}});
    panDetalheNota = newPanel(Panel1, "panDetalheNota");
    {
        DetailPane pane(panDetalheNota, dtsNotasRNF);
        fillPane(
            *this, pane, dbgNota,
            {
                F{&G::lblNotaCPF, "lblNotaCPF", "CPF / CNPJ", "dbeNUM_CNPJ_CPF", "NUM_CNPJ_CPF", &G::dbeNUM_CNPJ_CPF},
                F{&G::lblNotaSerie, "lblNotaSerie", "Série", "dbeCOD_SERIE", "COD_SERIE", &G::dbeCOD_SERIE},
                F{&G::lblNotaValorTotal, "lblNotaValorTotal", "Valor Total", "dbeVLR_TOTAL", "VLR_TOTAL",
                  &G::dbeVLR_TOTAL},
                F{&G::lblNotaDataEmissao, "lblNotaDataEmissao", "Datas Emissão", "dbeDTA_EMISSAO", "DTA_EMISSAO",
                  nullptr, &G::dbeDTA_EMISSAO},
            });

        grbNotaDocSap = named(new QGroupBox(QStringLiteral("Documentos SAP "), panDetalheNota), "grbNotaDocSap");
        DetailPane documents(grbNotaDocSap, dtsNotasRNF);
        fillPane(*this, documents, dbgNota,
                 {
                     F{&G::lblNotaDocFiscal, "lblNotaDocFiscal", "Fiscal", "dbeNUM_DOC_FISC", "NUM_DOC_FISC",
                       &G::dbeNUM_DOC_FISC},
                     F{&G::lblDocNotaCont, "lblDocNotaCont", "Contábil", "dbeNUM_DOC_CONT", "NUM_DOC_CONT",
                       &G::dbeNUM_DOC_CONT},
                 });
        pane.line({{grbNotaDocSap, 2}});
    }
    Splitter1 = newListAndDetail(Panel1, "Splitter1", dbgNota, 117, panDetalheNota);

    // Tab Itens.
    tshItens = new TTabSheet(QStringLiteral("tshItens"), QStringLiteral("Itens"), pgcPadrao);
    tshItens->setImageIndex(3);
    Panel3 = newScrolledPanel(tshItens, "scbItem", scbItem, "Panel3");
    dbgItem =
        newBrowser(Panel3, "dbgItem", QStringLiteral("Itens"), dtsItensRNF, {{QStringLiteral("NUM_SEQ_ITEM"), 0, {}}});
    panDetalheItem = newPanel(Panel3, "panDetalheItem");
    {
        DetailPane pane(panDetalheItem, dtsItensRNF);
        fillPane(
            *this, pane, dbgItem,
            {
                F{&G::lblItemTipoDoc, "lblItemTipoDoc", "Tipo de Documento", "dbeTIP_DOCUMENTO", "TIP_DOCUMENTO",
                  &G::dbeTIP_DOCUMENTO},
                F{&G::lblItemCFOP, "lblItemCFOP", "CFOP", "dbeNUM_CFOP", "NUM_CFOP", &G::dbeNUM_CFOP, nullptr, true},
                F{&G::lblItemNumItem, "lblItemNumItem", "Núm Item", "dbeNUM_ITEM", "NUM_ITEM", &G::dbeNUM_ITEM, nullptr,
                  true},
                F{&G::lblItemCodigoSap, "lblItemCodigoSap", "Cód Item SAP", "dbeCOD_ITEM", "COD_ITEM", &G::dbeCOD_ITEM},
                F{&G::lblItemProdVor, "lblItemProdVor", "Produto Vorlani", "dbeCOD_ITEM_NL", "COD_ITEM_NL",
                  &G::dbeCOD_ITEM_NL},
                F{&G::lblItemNCM, "lblItemNCM", "NCM", "dbeCOD_NBM", "COD_NBM", &G::dbeCOD_NBM},
                F{&G::lblItemValor, "lblItemValor", "Valor Item", "dbeVLR_ITEM", "VLR_ITEM", &G::dbeVLR_ITEM},
                F{&G::lblItemDesconto, "lblItemDesconto", "Valor Desconto", "dbeVLR_DESCONTO", "VLR_DESCONTO",
                  &G::dbeVLR_DESCONTO},
                F{&G::lblItemCCusto, "lblItemCCusto", "C. de Custo", "dbeCOD_CC", "COD_CC", &G::dbeCOD_CC, nullptr,
                  true},
                F{&G::lblItemValorFrete, "lblItemValorFrete", "Valor Frete", "dbeVLR_FRETE", "VLR_FRETE",
                  &G::dbeVLR_FRETE},
                F{&G::lblItemSeguro, "lblItemSeguro", "Valor Seguro", "dbeVLR_SEGURO", "VLR_SEGURO", &G::dbeVLR_SEGURO},
                F{&G::lblItemOutrasDesp, "lblItemOutrasDesp", "Valor Outras Desp.", "dbeVLR_OUTRAS_DESP",
                  "VLR_OUTRAS_DESP", &G::dbeVLR_OUTRAS_DESP},
                F{&G::lblItemValorUnit, "lblItemValorUnit", "Valor Unitário", "dbeVLR_UNITARIO", "VLR_UNITARIO",
                  &G::dbeVLR_UNITARIO},
                F{&G::lblItemQuantidade, "lblItemQuantidade", "Quantidade", "dbeQTD_ITEM", "QTD_ITEM", &G::dbeQTD_ITEM},
                F{&G::lblItemValorTot, "lblItemValorTot", "Valor Total", "dbeVRTOTAL", "VRTOTAL", &G::dbeVRTOTAL},
            });
    }
    Splitter2 = newListAndDetail(Panel3, "Splitter2", dbgItem, 117, panDetalheItem);

    // Tab Impostos: no scroll box.
    tshImpostos = new TTabSheet(QStringLiteral("tshImpostos"), QStringLiteral("Impostos"), pgcPadrao);
    tshImpostos->setImageIndex(4);
    Panel5 = named(new QFrame(tshImpostos), "Panel5");
    (new QVBoxLayout(tshImpostos))->addWidget(Panel5);
    tshImpostos->layout()->setContentsMargins(0, 0, 0, 0);
    DBGrid1 = newBrowser(Panel5, "DBGrid1", QStringLiteral("Impostos"), dtsImpostosRNF,
                         {{QStringLiteral("TIP_IMPOSTO"), 76, {}}});
    Panel2 = newPanel(Panel5, "Panel2");
    {
        DetailPane pane(Panel2, dtsImpostosRNF);
        fillPane(*this, pane, DBGrid1,
                 {
                     F{&G::Label1, "Label1", "Base de Cálculo", "dbeVLR_BASE", "VLR_BASE", &G::dbeVLR_BASE},
                     F{&G::Label4, "Label4", "Redução de Base", "dbeVLR_RED_BASE", "VLR_RED_BASE", &G::dbeVLR_RED_BASE},
                     F{&G::Label5, "Label5", "Outras", "dbeVLR_OUTRAS", "VLR_OUTRAS", &G::dbeVLR_OUTRAS},
                     F{&G::Label6, "Label6", "Percentual", "dbePER_IMPOSTO", "PER_IMPOSTO", &G::dbePER_IMPOSTO},
                     F{&G::Label7, "Label7", "Valor do Imposto", "dbeVLR_IMPOSTO", "VLR_IMPOSTO", &G::dbeVLR_IMPOSTO},
                     F{&G::Label8, "Label8", "Tipo Tributação", "dbeTIP_TRIBUTACAO", "TIP_TRIBUTACAO",
                       &G::dbeTIP_TRIBUTACAO},
                     F{&G::Label10, "Label10", "Seq Imposto", "dbeNUM_SEQ_IMPOSTO", "NUM_SEQ_IMPOSTO",
                       &G::dbeNUM_SEQ_IMPOSTO},
                 });
        // Narrow: no wider than their values.
        for (TDBEdit* narrow : {dbeTIP_TRIBUTACAO, dbeNUM_SEQ_IMPOSTO})
            narrow->setFixedWidth(narrow->minimumWidth());
    }
    Splitter3 = newListAndDetail(Panel5, "Splitter3", DBGrid1, 117, Panel2);

    // Job status bar: the two lamps share one spot at the right end, the label beside them.
    panJob = newPanel(this, "panJob");
    panJob->setFixedHeight(23);
    imgJobOK = newLampImage(panJob, "imgJobOK", kLampGreen, QStringLiteral("Integração Online"), true);
    imgJobErro = newLampImage(panJob, "imgJobErro", kLampRed, QStringLiteral("Integração Offline"), true);
    imgJobIndisponivel =
        newLampImage(panJob, "imgJobIndisponivel", kLampGrey, QStringLiteral("Servidor indisponível"), true);
    lblIntegracaoSAP = newLabel(panJob, "lblIntegracaoSAP", QStringLiteral("Integração Offline"));
    auto* lamps = new QGridLayout();
    lamps->setContentsMargins(0, 0, 0, 0);
    lamps->addWidget(imgJobOK, 0, 0);
    lamps->addWidget(imgJobErro, 0, 0);
    lamps->addWidget(imgJobIndisponivel, 0, 0);
    auto* job = new QHBoxLayout(panJob);
    job->setContentsMargins(4, 2, 6, 2);
    job->addStretch(1);
    job->addLayout(lamps);
    job->addWidget(lblIntegracaoSAP);
    addBottomPanel(panJob);

    // The sums of each level in the status line and the exports: notes their value, items their value, discount and
    // freight, taxes their base and tax per type.
    dbgNota->totals = {{{QStringLiteral("VLR_TOTAL"), QStringLiteral("Valor")}}};
    dbgItem->totals = {{{QStringLiteral("VLR_ITEM"), QStringLiteral("Valor")},
                        {QStringLiteral("VLR_DESCONTO"), QStringLiteral("Desconto")},
                        {QStringLiteral("VLR_FRETE"), QStringLiteral("Frete")}}};
    DBGrid1->totals = {{{QStringLiteral("VLR_BASE"), QStringLiteral("base")},
                        {QStringLiteral("VLR_IMPOSTO"), QStringLiteral("imposto")}},
                       QStringLiteral("TIP_IMPOSTO")};

    // Every list's context menu also exports the whole search.
    for (TDBGrid* list : {dbgPadrao, dbgCabecalho, dbgNota, dbgItem, DBGrid1})
        list->OnContextMenu = [this](QMenu& menu) {
            QAction* all = menu.addAction(QStringLiteral("Exportar &tudo…"), this, [this] { exportWholeSearch(*this); });
            all->setObjectName(QStringLiteral("actExportarTudo"));
            all->setEnabled(cdsFilialRNF->active() && !cdsFilialRNF->isEmpty());
        };

    // The status line takes the navigator's free room (the branch code beside it needs only its own): a long
    // one (the totals, what a generation made) is cut at the navigator, never widens the screen, and its
    // tooltip holds it whole.
    if (auto* navigator = qobject_cast<QBoxLayout*>(panNavigator->layout())) {
        navigator->setStretchFactor(dbtNome, 0);
        navigator->setStretchFactor(lblStatus, 1);
    }
    lblStatus->setMinimumWidth(1);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dbtNome->setMinimumWidth(dbtNome->fontMetrics().horizontalAdvance(QStringLiteral("00000")));  // a branch code

    // Navigator: the code of the current branch.
    dbtNome->setDataSource(dtsFilialRNF, QStringLiteral("CDFILIAL"));

    setOuterSize(openingSize(*this));
}
