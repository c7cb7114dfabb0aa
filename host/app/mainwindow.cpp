/*
 * Builds the operator's main window and turns the registry's modules into menu entries. The
 * constructor fills the menus once from the modules registered by then, so the registry has to be
 * scanned first. A functions entry carries its screen code to openScreen, which finds the owning
 * module, lets it load and run, and reports a failed module through the host. Closing the window
 * goes through closeScreens, so a screen that refuses to close keeps the whole window open.
 */
#include "host/app/mainwindow.h"

#include "host/app/settingsdialog.h"
#include "host/framework/hostservices.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>

namespace erp::app {

// Needs a running QGuiApplication, as any QPixmap does.
QIcon clientIcon() {
    QPixmap pixmap(64, 64);
    // A new pixmap holds undefined pixels; the fill clears them, so the corners outside the
    // rounded square stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x5f, 0x9f));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setBrush(Qt::white);
    // The tops fall at y = 16, 28 and 40; with a height of 7 that leaves 5 units between bars. The
    // middle one is 26 wide instead of 36.
    for (int bar = 0; bar < 3; ++bar)  // three stacked ledger lines
        painter.drawRoundedRect(QRectF(14, 16 + bar * 12, bar == 1 ? 26 : 36, 7), 3, 3);
    return QIcon(pixmap);
}

// Both references are kept, not copied, so the settings and the registry must outlive the window.
// The widgets are children of the window, which deletes them.
MainWindow::MainWindow(AppSettings& settings, ModuleRegistry& modules, QWidget* parent)
    : QMainWindow(parent),
      settings_(settings),
      modules_(modules),
      mdi_(new QMdiArea(this)),
      session_(new QLabel(this)) {
    session_->setObjectName(QStringLiteral("lblSessao"));
    setWindowTitle(QStringLiteral("ERP"));
    setObjectName(QStringLiteral("frmPrincipal"));
    mdi_->setObjectName(QStringLiteral("mdiArea"));
    setCentralWidget(mdi_);
    statusBar()->addPermanentWidget(session_);
    resize(1200, 800);
    buildMenus();
    // The first accessible text asks for the accessibility bridge, which waits for the session bus: last, so
    // that the bus's connection, begun at the start, has had the longest time to come.
    mdi_->setAccessibleName(QStringLiteral("Área de trabalho"));
}

// Relies on functions_, which buildMenus sets during construction. Only the functions menu follows
// `ready`; settings, window commands and help stay usable without a session.
void MainWindow::showSession(const QString& text, bool ready) {
    session_->setText(text);
    session_->setAccessibleName(text);
    functions_->setEnabled(ready);
}

namespace {

// A menu entry's text with an accelerator: its first letter or digit not taken by an entry before it ("&"
// in the name itself is kept as a plain "&").
QString withAccelerator(const QString& name, QString& taken) {
    // For example, with nothing taken "Resumo" becomes "&Resumo" and takes "r"; "Relatório" after
    // it becomes "R&elatório" and takes "e". A letter right after an ampersand is passed over, so
    // the marker never joins a doubled "&&". When no character is free the text comes back without
    // an accelerator.
    QString text = name;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar letter = text[at].toLower();
        if (!letter.isLetterOrNumber() || taken.contains(letter) || (at > 0 && text[at - 1] == QLatin1Char('&')))
            continue;
        taken += letter;
        return text.insert(at, QLatin1Char('&'));
    }
    return text;
}

}  // namespace

// Runs once, from the constructor: a module registered later gets no entry here.
void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Arquivo"));
    file->addAction(QStringLiteral("&Configurações…"), this, &MainWindow::editSettings);
    file->addSeparator();
    file->addAction(QStringLiteral("&Sair"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, &QWidget::close);

    functions_ = menuBar()->addMenu(QStringLiteral("&Funções"));
    QString taken;  // the accelerators of the entries so far
    for (const auto& module : modules_.modules()) {
        const ModuleManifest& manifest = module->manifest();
        // The module's first screen and its further ones are put in one list, so both kinds get
        // their entries from the same loop.
        std::vector<ModuleScreen> entries{{manifest.function, manifest.screen}};
        entries.insert(entries.end(), manifest.screens.begin(), manifest.screens.end());
        for (const ModuleScreen& entry : entries) {
            // The action outlives this loop's list, so the lambda holds its own copy of the code.
            const QString screen = entry.screen;
            QAction* action = functions_->addAction(withAccelerator(entry.function, taken), this,
                                                    [this, screen] { openScreen(screen); });
            action->setObjectName(QStringLiteral("act") + screen);
            action->setToolTip(screen);
        }
    }
    if (modules_.modules().empty())
        functions_->addAction(QStringLiteral("Nenhum módulo instalado"))->setEnabled(false);

    QMenu* window = menuBar()->addMenu(QStringLiteral("&Janela"));
    window->addAction(QStringLiteral("&Cascata"), mdi_, &QMdiArea::cascadeSubWindows);
    window->addAction(QStringLiteral("&Lado a lado"), mdi_, &QMdiArea::tileSubWindows);
    window->addAction(QStringLiteral("&Fechar todas"), this, [this] { closeScreens(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("A&juda"));
    help->addAction(QStringLiteral("&Módulos instalados…"), this, &MainWindow::showModules);
}

bool MainWindow::openScreen(const QString& screen) {
    Module* module = modules_.byScreen(screen);
    if (!module) {
        erp::framework::host().showError(QStringLiteral("A função %1 não está instalada.").arg(screen));
        return false;
    }
    // open() loads the library if needed, so the first use of a function may take longer and may
    // fail here.
    const bool opened = module->open(screen);
    if (module->state() == ModuleState::Failed)
        erp::framework::host().showError(module->error());
    // A failure has been shown already; only an open function is named in the status bar.
    if (opened)
        statusBar()->showMessage(module->manifest().functionOf(screen), 5000);
    return opened;
}

// Closing is asked of every subwindow, so when one refuses, others may already be gone. The result
// comes from what is left in the area, which makes an area with no screens a success.
bool MainWindow::closeScreens() {
    mdi_->closeAllSubWindows();
    // Screens release themselves once closed: let those deletions run before anything is unloaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return mdi_->subWindowList().isEmpty();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeScreens())
        event->accept();
    else
        event->ignore();
}

// Lists each module with its screens, version, state and last error, then the manifests that could
// not be read. The "none installed" text appears only when both lists are empty.
void MainWindow::showModules() {
    QStringList lines;
    for (const auto& module : modules_.modules()) {
        const ModuleManifest& manifest = module->manifest();
        QStringList screens{manifest.screen};
        for (const ModuleScreen& other : manifest.screens)
            screens << other.screen;
        // One arg() call with four texts fills all places in a single pass, so a "%1" inside a
        // menu text is not replaced in turn.
        QString line = QStringLiteral("%1 (%2), versão %3: %4")
                           .arg(manifest.function, screens.join(QStringLiteral(", ")), manifest.version,
                                stateName(module->state()));
        if (!module->error().isEmpty())
            line += QStringLiteral(" — ") + module->error();
        lines << line;
    }
    lines << modules_.problems();
    if (lines.isEmpty())
        lines << QStringLiteral("Nenhum módulo instalado.");
    erp::framework::MessageDlg(lines.join('\n'), erp::framework::MsgType::Information, erp::framework::MsgButtons::Ok);
}

void MainWindow::editSettings() {
    // The qualified name reaches the free function; the member of the same name would hide it
    // otherwise.
    erp::app::editSettings(settings_, this);
}

}  // namespace erp::app
