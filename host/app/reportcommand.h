#pragma once
// erp-client --report: one report of an installed module written to a PDF or text file, without a window,
// for nightly jobs and scripts.
//
//   erp-client --server URL --operator DEMO --password-stdin
//              --report SDX35001 --output rnf.pdf --branches 0001,0002 --status P,I --from 2026-12-01 --to 2026-12-07

#include <QCommandLineOption>
#include <QString>
#include <QUrl>

#include <functional>

class QCommandLineParser;

namespace erp::app {

class ModuleRegistry;

struct ReportCommandOptions {
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("Grava o relatório deste código em --output, sem janela (ex.: SDX35001); "
                                             "exige --operator e --password-stdin."),
                              QStringLiteral("CÓDIGO")};
    QCommandLineOption output{QStringLiteral("output"), QStringLiteral("Arquivo do relatório: .pdf ou .txt."),
                              QStringLiteral("ARQUIVO")};
    QCommandLineOption branches{QStringLiteral("branches"),
                                QStringLiteral("Filiais do relatório: T (todas, o padrão) ou códigos separados por "
                                               "vírgula."),
                                QStringLiteral("T|0001,0002"), QStringLiteral("T")};
    QCommandLineOption status{QStringLiteral("status"),
                              QStringLiteral("Status das RNF, entre P, I e R separados por vírgula (padrão: os "
                                             "três; \"\" para nenhum)."),
                              QStringLiteral("P,I,R"), QStringLiteral("P,I,R")};
    QCommandLineOption from{QStringLiteral("from"), QStringLiteral("Primeiro dia do período."),
                            QStringLiteral("AAAA-MM-DD")};
    QCommandLineOption to{QStringLiteral("to"), QStringLiteral("Último dia do período."), QStringLiteral("AAAA-MM-DD")};

    void addTo(QCommandLineParser& parser) const;
};

// True when the command line asks for a report (looked at before the application object exists, so that
// such a run needs no display).
bool reportRequested(int argc, char** argv);

// The checked request of a report run.
struct ReportRequest {
    QString code, output, branches, statuses, from, to;
    bool pdf = false;
};

// Reads the options; a fault is a Portuguese text naming the option (empty when none).
QString readReportRequest(const QCommandLineParser& parser, const ReportCommandOptions& options,
                          ReportRequest& request);

// Runs the request through the module whose screen code starts the report code (its plain entry point
// RelProc), with host services that print every message on stderr. Returns the exit status: 0 when the
// file was written, 1 when the module refused (the reason printed), 2 when no module can run it.
int runReport(const ReportRequest& request, ModuleRegistry& modules, std::function<QString()> operatorCode,
              std::function<QUrl()> serverUrl);

}  // namespace erp::app
