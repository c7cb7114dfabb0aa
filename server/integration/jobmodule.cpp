/*
 * Answers the module's one remote method with the newest row of JOBSAP, as a field list followed
 * by at most one row of values. The answer is streamed to the sink within the read transaction,
 * and the values are written by hand in the order of the SELECT, which must stay that of the field
 * layout.
 */
#include "server/integration/jobmodule.h"

#include "server/rdm/jsonout.h"
#include "server/rdm/packetwriter.h"
#include "server/rdm/params.h"

#include <QDateTime>

namespace rnf::server::integration {

namespace {

constexpr auto kFields = rdm::fieldsOf(protocol::packet::kLastJobRun);

// Turns epoch seconds into the server's local time, without an offset in the text; NULL stays
// null.
void localTime(rdm::JsonOut& out, const db::Query& row, int column) {
    if (row.isNull(column))
        return out.null();
    out.string(QDateTime::fromSecsSinceEpoch(row.integer(column)).toString("yyyy-MM-ddTHH:mm:ss"));
}

}  // namespace

bool RdmIntegracaoSAP::hasMethod(std::string_view method) const {
    return method == protocol::method::kGetUltimaExecucaoJob.name;
}

void RdmIntegracaoSAP::call(const rpc::CallContext&, std::string_view method, const boost::json::array& params,
                            rpc::JsonSink& sink) {
    if (!hasMethod(method))
        throw rpc::RpcError(rpc::code::kMethodNotFound,
                            "Método desconhecido: " + std::string(method).substr(0, 40) + ".");
    const rdm::Params checked(method, params, 0, 0);
    databases_.local().read([&](db::Database& tx) {
        // The highest NRSEQJOB is the last run, whatever its start and end times say.
        db::Query last =
            tx.prepare("SELECT STATUS, NRINICIO, NRFIM, DSMENSAGEM FROM JOBSAP ORDER BY NRSEQJOB DESC LIMIT 1");
        last.exec();
        rdm::JsonOut out(sink);
        out.raw("{\"value\":");
        rdm::writeFields(out, kFields);
        // When no run is recorded the row is left out, and the answer still carries the field
        // list. The "]}" below closes what writeFields left open.
        if (last.next()) {
            out.raw("[");
            out.string(last.text(0));
            out.raw(",");
            localTime(out, last, 1);
            out.raw(",");
            localTime(out, last, 2);
            out.raw(",");
            last.isNull(3) ? out.null() : out.string(last.text(3));
            out.raw("]");
            out.countRows(1);
        }
        out.raw("]},\"out\":[]}");
        out.flush();
    });
}

}  // namespace rnf::server::integration
