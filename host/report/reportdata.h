#pragma once
// Where the queries of report definitions run. On the server (the installed client's default): the
// application server runs the definition installed there under the report's code, with the parameters the
// screen set, and checks the operator and the branches against the session; the desktop needs no database
// connection. On the database: the query runs on the client's own connection (dtmDBGeral), for sites that
// give their desktops database access.

#include "host/data/packet.h"

#include <QString>

#include <optional>

namespace erp::report {

class TReportParams;
struct ReportDefinition;

enum class ReportData { Server, Database };

// Process-wide; the library starts on Database, the client sets it from its settings at start-up.
void setReportData(ReportData road);
ReportData reportData();
// "server" or "database" (case-insensitive, blanks around ignored); nothing for another text.
std::optional<ReportData> reportDataOf(const QString& setting);

// The rows of the definition's query as the server runs them (getDadosRelatorio of ERP.rdmRelatorio, with the
// server's host and port from the host services), decoded while they arrive under the busy layer. A refusal or a
// failed call is shown and ends the action (CheckResultServ).
erp::data::Packet serverRows(const ReportDefinition& definition, const TReportParams& params);

}  // namespace erp::report
