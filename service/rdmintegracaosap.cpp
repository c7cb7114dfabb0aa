/*
 * Reads the last run of the integration job and words it for display. Unlike the calls that go
 * through CheckResultServ, a failed call, an undecodable packet and an empty one all end as
 * nullopt, so the caller has one case to handle. descreveExecucao then needs only the struct, not
 * the connection.
 */
#include "service/rdmintegracaosap.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/net/netconnection.h"
#include "protocol/rdmintegracaosap.h"

namespace Service {

namespace {

QString text(std::string_view name) {
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

}  // namespace

std::optional<UltimaExecucaoJob> getUltimaExecucaoJob(erp::net::TNetConnection& connection) {
    erp::net::CallOptions options;
    // This call names the integration module itself, since it is not a method of the RNF module.
    options.serverName = text(rnf::protocol::kIntegrationModuleName);
    const auto result = connection.call(text(rnf::protocol::method::kGetUltimaExecucaoJob.name), {}, options);
    if (!result.ok())
        return std::nullopt;
    // The fields are declared from the protocol's description before loading, so the packet is
    // read against them.
    erp::data::ClientDataSet runs;
    for (const auto& field : rnf::protocol::packet::kLastJobRun)
        runs.addField(text(field.name), field.kind, field.size);
    try {
        runs.loadFromJson(result.valueJson());
    } catch (const erp::data::DataError&) {
        return std::nullopt;
    }
    if (runs.isEmpty())
        return std::nullopt;
    // A null instant becomes an invalid QDateTime, which is what descreveExecucao tests to leave
    // out the end.
    const auto instant = [&](const char* name) {
        const auto& field = runs.fieldByName(name);
        return field.isNull() ? QDateTime() : erp::data::dateTimeOf(field.asDateTime());
    };
    return UltimaExecucaoJob{runs.fieldByName("STATUS").asString(), instant("DTINICIO"), instant("DTFIM"),
                             runs.fieldByName("DSMENSAGEM").asString()};
}

QString descreveExecucao(const UltimaExecucaoJob& execucao) {
    QString text = QStringLiteral("Última execução: %1").arg(execucao.inicio.toString("dd/MM/yyyy HH:mm:ss"));
    // The end repeats the date only when it differs: 18/12/2026 10:00:00 to 10:05:00 gives " a
    // 10:05:00", while an end on the next day is written with its full date.
    if (execucao.fim.isValid())
        text += QStringLiteral(" a %1").arg(execucao.fim.toString(execucao.fim.date() == execucao.inicio.date()
                                                                      ? "HH:mm:ss"
                                                                      : "dd/MM/yyyy HH:mm:ss"));
    text += QStringLiteral(" (%1)").arg(execucao.status);
    if (!execucao.mensagem.isEmpty())
        text += QStringLiteral(" — ") + execucao.mensagem;
    return text;
}

}  // namespace Service
