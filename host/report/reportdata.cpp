/*
 * Keeps the process-wide choice of where report queries run and fetches rows by a call to the
 * application server. serverRows does not look at that choice; its caller decides when to use it.
 */
#include "host/report/reportdata.h"

#include "host/framework/hostservices.h"
#include "host/net/netconnection.h"
#include "host/report/definition.h"
#include "host/report/reportparams.h"
#include "protocol/reportdata.h"

#include <QDate>
#include <QDateTime>

#include <atomic>

namespace erp::report {

namespace {

// Atomic, so threads can read and set the choice without a lock.
std::atomic<ReportData> road{ReportData::Database};

// A parameter's value as a call argument; a value the handler did not set goes as null (an invalid date).
erp::net::CallArg argumentOf(const QVariant& value) {
    // A null value takes the first case whatever its type. The integer types are all widened to
    // qint64, and types not listed travel as text.
    switch (value.isNull() ? QMetaType::UnknownType : value.typeId()) {
        case QMetaType::UnknownType:
            return QDate();
        case QMetaType::QDate:
            return value.toDate();
        case QMetaType::QDateTime:
            return value.toDateTime();
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return qint64(value.toLongLong());
        case QMetaType::Bool:
            return value.toBool();
        default:
            return value.toString();
    }
}

}  // namespace

void setReportData(ReportData value) {
    road = value;
}

ReportData reportData() {
    return road;
}

std::optional<ReportData> reportDataOf(const QString& setting) {
    // " Server " becomes "server" and matches; an empty setting gives nullopt, leaving the default
    // to the caller.
    const QString word = setting.trimmed().toLower();
    if (word == QLatin1String("server"))
        return ReportData::Server;
    if (word == QLatin1String("database"))
        return ReportData::Database;
    return std::nullopt;
}

erp::data::Packet serverRows(const ReportDefinition& definition, const TReportParams& params) {
    namespace report = rnf::protocol::report;
    erp::net::TNetConnection connection;
    connection.ServerName = QString::fromUtf8(report::kModuleName.data(), qsizetype(report::kModuleName.size()));
    // Must be set before setConnected, which needs the host and port filled in here.
    connection.BeforeConnect = [](erp::net::TNetConnection& sender) {
        sender.Host = erp::framework::WebURL();
        sender.Port = erp::framework::WebPort();
    };
    connection.setConnected(true);
    // The arguments form a flat list: the report code, then a name and a value for each parameter,
    // so two parameters make five arguments.
    std::vector<erp::net::CallArg> args{definition.code};
    for (const QString& name : params.names()) {
        args.emplace_back(name);
        args.push_back(argumentOf(params.value(name)));
    }
    erp::net::RemoteResult result = erp::framework::CheckResultServ(
        connection.call(QString::fromUtf8(report::kGetDadosRelatorio.data(), qsizetype(report::kGetDadosRelatorio.size())),
                        std::move(args), {1, true}),
        true, 0);
    // Reached only when CheckResultServ has accepted the result, since a refusal ends the action
    // there.
    return std::move(result.takePackets(1).front());
}

}  // namespace erp::report
