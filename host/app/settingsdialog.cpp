/*
 * Fills its fields from AppSettings when built and writes them back only in save(), once the
 * server address and the certificate file have passed their checks. Until then everything typed
 * lives in the widgets alone, so cancelling needs no undo. editSettings runs the dialog modally
 * and, after a successful save, hands the database, the definitions folder and the report data to
 * the parts that hold their own copy of these settings.
 */
#include "host/app/settingsdialog.h"

#include "host/db/dtmdbgeral.h"
#include "host/net/session.h"
#include "host/report/definition.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace erp::app {

namespace {

QLineEdit* edit(QWidget* parent, const QString& value, const QString& name) {
    auto* line = new QLineEdit(value, parent);
    line->setAccessibleName(name);
    return line;
}

}  // namespace

// Keeps a reference to `settings`, which must outlive the dialog. The widgets are children of the
// dialog or are taken over by its layout, so none is deleted by hand.
SettingsDialog::SettingsDialog(AppSettings& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
    setWindowTitle(QStringLiteral("Configurações"));
    server_ = edit(this, settings.serverUrl().toString(), QStringLiteral("Endereço do servidor"));
    timeout_ = new QSpinBox(this);
    // The range comes before the value because a spin box clamps what it is given: with the
    // default maximum of 99, a stored 300 would turn into 99. With this range a stored 0 shows as
    // 1, and a save then writes 1.
    timeout_->setRange(1, 3600);
    timeout_->setSuffix(QStringLiteral(" s"));
    timeout_->setValue(settings.timeoutSeconds());
    timeout_->setAccessibleName(QStringLiteral("Tempo limite das chamadas"));
    caFile_ = edit(this, settings.caFile(), QStringLiteral("Certificados confiáveis do servidor (arquivo PEM)"));
    caFile_->setPlaceholderText(QStringLiteral("só para https com certificado da empresa"));
    database_ = edit(this, settings.clientDatabase(), QStringLiteral("Banco de dados do cliente"));
    database_->setPlaceholderText(
        QStringLiteral("sqlite:/caminho/rnf.db  ou  postgresql://usuario@servidor/banco  ou  service=nome"));
    // Wide enough for the longest hint, so that the forms a setting takes can be read whole.
    database_->setMinimumWidth(database_->fontMetrics().horizontalAdvance(database_->placeholderText()) + 16);
    reports_ = edit(this, settings.reportsFolder(), QStringLiteral("Pasta das definições de relatório"));
    modules_ = edit(this, settings.modulesFolder(), QStringLiteral("Pasta dos módulos"));
    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b00020"));
    error_->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Ser&vidor:"), server_);  // Alt+S is Salvar's
    form->addRow(QStringLiteral("&Tempo limite:"), timeout_);
    // Alt+C belongs to Cancelar, hence the second letter.
    form->addRow(QStringLiteral("C&ertificados:"), caFile_);
    form->addRow(QStringLiteral("&Banco de dados:"), database_);
    form->addRow(QStringLiteral("&Relatórios:"), reports_);
    form->addRow(QStringLiteral("&Módulos:"), modules_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("&Salvar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancelar"));
    // Save closes the dialog only when save() succeeds; after a fault it stays open with the
    // message shown and the focus in the field at fault.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addWidget(buttons);
}

QString SettingsDialog::errorText() const {
    // isVisibleTo rather than isVisible: the label counts as shown even while the dialog itself is
    // not on the screen, so save() can be called and its fault read without showing the dialog.
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

bool SettingsDialog::save() {
    const QUrl url(server_->text().trimmed());
    // Both checks come before the first setter, so a fault in either leaves the settings as they
    // were.
    if (const QString fault = erp::net::checkServerUrl(server_->text()); !fault.isEmpty()) {
        error_->setText(fault);
        error_->show();
        server_->setFocus();
        return false;
    }
    // An empty field passes, as the certificate file is optional; only a named file has to be
    // readable.
    if (const QString file = caFile_->text().trimmed(); !file.isEmpty() && !QFileInfo(file).isReadable()) {
        error_->setText(QStringLiteral("O arquivo de certificados não existe ou não pode ser lido: %1.").arg(file));
        error_->show();
        caFile_->setFocus();
        return false;
    }
    settings_.setServerUrl(url);
    settings_.setTimeoutSeconds(timeout_->value());
    settings_.setCaFile(caFile_->text());
    settings_.setClientDatabase(database_->text());
    settings_.setReportsFolder(reports_->text());
    settings_.setModulesFolder(modules_->text());
    // Takes away the message of an earlier failed attempt, which also makes errorText() empty
    // again.
    error_->hide();
    return true;
}

bool editSettings(AppSettings& settings, QWidget* parent) {
    SettingsDialog dialog(settings, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Reached only after a save, so the values are read back from the settings and not from the
    // widgets.
    erp::db::dtmDBGeral().setConnectionSetting(settings.clientDatabase());
    erp::report::setDefinitionsFolder(settings.reportsFolder());
    erp::report::setReportData(settings.reportData());
    return true;
}

}  // namespace erp::app
