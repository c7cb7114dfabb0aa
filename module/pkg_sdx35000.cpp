// Unit Pkg_sdx35000: the module's entry point. Loading the library runs only the units' start-up steps
// (their static initialisers); no screen and no connection exist until the host calls IniProc.

#include "generation/cli_sdx35000.h"
#include "pendencias/cli_sdx35030.h"
#include "reports/cli_sdx35020.h"

#include <QtGlobal>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {
// The screens reach the ones above them only through hooks, installed here, in the one unit that knows them
// all, when the module is loaded.
void installHooks() {
    Cli_sdx35000::abreRelatorio = &Cli_sdx35020::criaRelatorio;
    Cli_sdx35000::abrePendencias = &Cli_sdx35030::criaPendenciaRNF;
}
}  // namespace
Q_CONSTRUCTOR_FUNCTION(installHooks)

// Called by the host when the operator opens "Resumo de Notas Fiscais (SAP)". An error raised while the
// screen is being opened passes to the host unchanged.
extern "C" Q_DECL_EXPORT void IniProc() {
    Cli_sdx35000::criaGeraRNF();
}

// Called by the host for the further screens of the manifest: SDX35030, the Pendências screen.
extern "C" Q_DECL_EXPORT void AbreTela(const char* screen) {
    if (screen && std::strcmp(screen, "SDX35030") == 0)
        return Cli_sdx35030::criaPendenciaRNF();
    throw std::runtime_error("O módulo não tem a tela " + std::string(screen ? screen : "") + ".");
}

// Called by the host to write one report to a file without a window (erp-client --report); see
// host/report/batchreport.h. The reason of a refusal has been shown through the host services.
extern "C" Q_DECL_EXPORT int RelProc(const ErpReportRequest* request) {
    if (!request || request->version != ERP_REPORT_REQUEST_VERSION ||
        (request->target != ErpReportText && request->target != ErpReportPdf))
        return ErpReportBadRequest;
    return Cli_sdx35020::relatorioEmArquivo(*request);
}
