/*
 * Produces one report from the command line without opening a window. The raw arguments are first
 * asked whether a report is wanted; the parsed options are then checked and normalised into a
 * ReportRequest. runReport picks the module by the report's code, puts a host in place that
 * answers without an operator, and calls the library's RelProc with plain C strings. The outcome
 * becomes the exit code: 0 written, 1 refused, 2 for anything else, including a missing module or
 * entry point.
 */
#include "host/app/reportcommand.h"

#include "host/app/modules.h"
#include "host/framework/desktophost.h"
#include "host/report/batchreport.h"

#include <QCommandLineParser>
#include <QDate>
#include <QDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <cstring>

namespace erp::app {

namespace {

// The flush puts the line out at once, even where stderr is redirected and the process ends soon
// after.
void sayError(const QString& text) {
    std::fprintf(stderr, "erp-client: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// The host of a run without windows: every message goes to stderr, nothing waits for an answer.
class BatchHost : public erp::framework::DesktopHost {
public:
    using DesktopHost::DesktopHost;

    // Only a box whose sole button is Ok is answered Ok; any other set of buttons gets No.
    erp::framework::MsgResult messageDialog(const QString& text, erp::framework::MsgType,
                                            erp::framework::MsgButtons buttons) override {
        sayError(text);  // a question is answered No: nothing goes on without the operator
        return buttons == erp::framework::MsgButtons::Ok ? erp::framework::MsgResult::Ok
                                                         : erp::framework::MsgResult::No;
    }
    void showError(const QString& text) override { sayError(text); }
    // The search finds nothing and leaves the caller's text untouched; likewise no file name is
    // chosen and no screen is shown.
    bool listSearch(erp::data::DataSource*, const QString&, const QString&, bool, QString&) override { return false; }
    QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
    void showScreen(QWidget*) override {}
    // Returns at once as if the operator had cancelled, because running the dialog would block
    // with nobody to close it.
    int execModal(QDialog& dialog) override {
        sayError(QStringLiteral("A janela %1 não pode ser aberta num relatório sem janela.").arg(dialog.windowTitle()));
        return QDialog::Rejected;
    }
};

// "P,I,R" -> "PIR"; a letter other than P, I or R is a fault.
bool statusLetters(const QString& option, QString& letters) {
    // For example "p, i,,R" gives "PIR": empty parts are skipped, blanks trimmed and case ignored.
    // A part made only of blanks is not empty to the split and is refused. An empty option adds no
    // letters and is accepted.
    for (const QString& part : option.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString letter = part.trimmed().toUpper();
        if (letter != QLatin1String("P") && letter != QLatin1String("I") && letter != QLatin1String("R"))
            return false;
        letters += letter;
    }
    return true;
}

// "T", or the codes without the blanks around them.
QString branchList(const QString& option) {
    // Only a capital T alone is the special value; other text is treated as codes, so " 01, 02 "
    // becomes "01,02".
    if (option.trimmed() == QLatin1String("T"))
        return QStringLiteral("T");
    QStringList codes;
    for (const QString& code : option.split(QLatin1Char(',')))
        codes << code.trimmed();
    return codes.join(QLatin1Char(','));
}

}  // namespace

void ReportCommandOptions::addTo(QCommandLineParser& parser) const {
    parser.addOptions({report, output, branches, status, from, to});
}

// Reads the plain arguments, so it can be asked before any Qt application object or parser exists.
// Both "--report X" and "--report=X" count; the nine characters compared include the equals sign,
// so "--reporter" does not match.
bool reportRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--report") == 0 || std::strncmp(argv[i], "--report=", 9) == 0)
            return true;
    return false;
}

// Returns an empty text when the request is good, otherwise the message for the first fault. The
// request is filled along the way, so after a fault it is incomplete and must not be used.
QString readReportRequest(const QCommandLineParser& parser, const ReportCommandOptions& options,
                          ReportRequest& request) {
    request.code = parser.value(options.report).trimmed().toUpper();
    // The code is trimmed and put in capitals before the check, which then wants 1 to 20 plain
    // letters or digits. The message quotes the option as it was typed.
    if (!QRegularExpression(QStringLiteral("^[A-Z0-9]{1,20}$")).match(request.code).hasMatch())
        return QStringLiteral("--report: código de relatório inválido \"%1\".").arg(parser.value(options.report));
    request.output = parser.value(options.output);
    // The suffix alone decides the format, in any case: "rel.PDF" makes a PDF, "rel.txt" a text
    // file, and a name without a suffix is refused.
    const QString suffix = QFileInfo(request.output).suffix().toLower();
    if (request.output.isEmpty() || (suffix != QLatin1String("pdf") && suffix != QLatin1String("txt")))
        return QStringLiteral("--output: informe um arquivo .pdf ou .txt.");
    request.pdf = suffix == QLatin1String("pdf");
    request.branches = branchList(parser.value(options.branches));
    if (!statusLetters(parser.value(options.status), request.statuses))
        return QStringLiteral("--status: use as letras P, I e R separadas por vírgula (\"%1\").")
            .arg(parser.value(options.status));
    for (const auto& [option, target] :
         {std::pair{&options.from, &request.from}, std::pair{&options.to, &request.to}}) {
        *target = parser.value(*option).trimmed();
        // An empty date is allowed and passed on as empty. A given one must exist in the calendar,
        // so 30 February is refused.
        if (!target->isEmpty() && !QDate::fromString(*target, Qt::ISODate).isValid())
            return QStringLiteral("--%1: data inválida \"%2\" (use AAAA-MM-DD).").arg(option->names().first(), *target);
    }
    return {};
}

int runReport(const ReportRequest& request, ModuleRegistry& modules, std::function<QString()> operatorCode,
              std::function<QUrl()> serverUrl) {
    Module* module = nullptr;
    // A report belongs to the module whose first screen shares its first six characters: with the
    // screen SDX35000 the prefix is SDX350, so a report SDX35010 matches. Further screens of the
    // manifest are not looked at.
    for (const auto& candidate : modules.modules())
        if (request.code.startsWith(candidate->manifest().screen.left(6), Qt::CaseInsensitive))
            module = candidate.get();
    if (!module) {
        sayError(QStringLiteral("Nenhum módulo instalado tem o relatório %1.").arg(request.code));
        return 2;
    }
    // Loads the library if needed. A null result covers both a failed load and a missing RelProc,
    // and the module's error text tells which.
    const auto relProc = reinterpret_cast<ErpRelProc>(module->entryPoint("RelProc"));
    if (!relProc) {
        sayError(module->error());
        return 2;
    }
    BatchHost host(std::move(operatorCode), std::move(serverUrl), nullptr);
    // The batch host lives only in this function, so the previous one is remembered and put back
    // before returning; otherwise the framework would be left with a dangling pointer.
    erp::framework::HostServices* previous = erp::framework::currentHost();
    erp::framework::setHost(&host);
    // The C structure below holds only pointers, so these named arrays keep the UTF-8 text alive
    // until relProc returns.
    const QByteArray code = request.code.toUtf8(), output = request.output.toUtf8(),
                     branches = request.branches.toUtf8(), statuses = request.statuses.toUtf8(),
                     from = request.from.toUtf8(), to = request.to.toUtf8();
    const ErpReportRequest plain{ERP_REPORT_REQUEST_VERSION, code.constData(),
                                 output.constData(),         request.pdf ? ErpReportPdf : ErpReportText,
                                 branches.constData(),       statuses.constData(),
                                 from.constData(),           to.constData()};
    const int result = relProc(&plain);
    erp::framework::setHost(previous);
    return result == ErpReportWritten ? 0 : result == ErpReportRefused ? 1 : 2;
}

}  // namespace erp::app
