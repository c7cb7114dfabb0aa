#pragma once
// The client's settings: server URL, call timeout, trusted certificates, client database, report
// definitions and modules folders.

#include "host/app/appsettings.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QSpinBox;

namespace erp::app {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(AppSettings& settings, QWidget* parent = nullptr);

    // Checks and saves; false (nothing saved, the reason shown) when a value cannot be used.
    bool save();
    QString errorText() const;

    QLineEdit* serverEdit() const { return server_; }
    QSpinBox* timeoutEdit() const { return timeout_; }
    QLineEdit* caFileEdit() const { return caFile_; }
    QLineEdit* databaseEdit() const { return database_; }
    QLineEdit* reportsEdit() const { return reports_; }
    QLineEdit* modulesEdit() const { return modules_; }

private:
    AppSettings& settings_;
    QLineEdit* server_;
    QSpinBox* timeout_;
    QLineEdit* caFile_;
    QLineEdit* database_;
    QLineEdit* reports_;
    QLineEdit* modules_;
    QLabel* error_;
};

// Runs the dialog; saved settings take effect at once (the client database connection is reopened
// from the new setting at its next use). Returns whether the operator saved.
bool editSettings(AppSettings& settings, QWidget* parent);

}  // namespace erp::app
