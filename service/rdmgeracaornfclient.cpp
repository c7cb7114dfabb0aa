/*
 * Turns each typed call of the RNF service into a named remote call and its answer into packets.
 * The methods build an argument list and hand it to packetOf, which goes through checked for the
 * call and the failure check and then decodes one packet; getResumoRNF uses checked directly
 * because it takes five packets, and setGeraRNFSAP because it takes none. A selection goes by
 * reference, so the caller's string may differ after the call.
 */
#include "service/rdmgeracaornfclient.h"

#include "host/framework/hostservices.h"
#include "host/net/netconnection.h"

#include <utility>

namespace Service {

using erp::data::Packet;
using erp::net::CallArg;
namespace method = rnf::protocol::method;

namespace {

// packetOf decodes a value without copying it, and the decoder may read up to kJsonPadding bytes
// past the end; a smaller padding in the result must stop the build.
static_assert(erp::net::RemoteResult::kValuePadding >= erp::data::kJsonPadding,
              "a result's value must be decodable in place");

// Shared path of every call here: a failure the server reports ends the action inside
// CheckResultServ, so code after checked runs only with a result that passed.
erp::net::RemoteResult checked(erp::net::TNetConnection& connection, const rnf::protocol::Method& method,
                               std::vector<CallArg> args, erp::net::CallOptions options = {}) {
    // The count may fall short of method.arguments by at most method.optional: with 7 arguments of
    // which 1 is optional, 6 and 7 pass. It must be tested before args is moved into the call.
    Q_ASSERT(args.size() <= method.arguments && args.size() + method.optional >= method.arguments);
    const QString name = QString::fromLatin1(method.name.data(), qsizetype(method.name.size()));
    return erp::framework::CheckResultServ(connection.call(name, std::move(args), options), true, 0);
}

// The result is held in a local so that its text outlives the decoding that reads it in place.
Packet packetOf(erp::net::TNetConnection& connection, const rnf::protocol::Method& method, std::vector<CallArg> args) {
    const auto result = checked(connection, method, std::move(args));
    return erp::data::decodePaddedPacket(result.valueJson());
}

}  // namespace

// Only a reference is kept, so the connection must outlive this object.
RdmGeracaoRNF::RdmGeracaoRNF(erp::net::TNetConnection& connection) : connection_(connection) {}

Packet RdmGeracaoRNF::getFilial(const QString& operador) {
    return packetOf(connection_, method::kGetFilial, {operador});
}

std::optional<ResumoPackets> RdmGeracaoRNF::getResumoRNF(QString& selecao, const QString& operador,
                                                         const QDate& dataInicial, const QDate& dataFinal,
                                                         const QString& numeroInicial, const QString& numeroFinal,
                                                         QString& versao) {
    // The largest answer of the service: decoded as it arrives, and the operator may cancel it.
    const bool holdsAnswer = !versao.isEmpty();
    // holdsAnswer had to be read before this call: versao goes by reference and may come back
    // filled, which would make a caller without an answer look like one that holds it.
    auto result = checked(
        connection_, method::kGetResumoRNF,
        {CallArg::byRef(selecao), operador, dataInicial, dataFinal, numeroInicial, numeroFinal, CallArg::byRef(versao)},
        {5, true});
    // A null value answers only a caller that holds an answer; otherwise the decoder refuses it.
    if (holdsAnswer && result.isNull())
        return std::nullopt;
    // The 5 must agree with the call options above and with the size of ResumoPackets, which
    // bounds the loop below.
    auto packets = result.takePackets(5);
    ResumoPackets resumo;
    for (std::size_t level = 0; level < resumo.size(); ++level)
        resumo[level] = std::move(packets[level]);
    return resumo;
}

Packet RdmGeracaoRNF::getValidaGeracao(QString& selecao, const QString& operador, const QDate& dataInicial,
                                       const QDate& dataFinal) {
    return packetOf(connection_, method::kGetValidaGeracao,
                    {CallArg::byRef(selecao), operador, dataInicial, dataFinal});
}

Packet RdmGeracaoRNF::getVdVendaDup(QString& selecao, const QDate& dataInicial, const QDate& dataFinal) {
    return packetOf(connection_, method::kGetVdVendaDup, {CallArg::byRef(selecao), dataInicial, dataFinal});
}

void RdmGeracaoRNF::setGeraRNFSAP(QString& selecao, const QString& operador, const QDate& dataInicial,
                                  const QDate& dataFinal) {
    // The result is dropped, but a reported failure still ends the action in checked.
    checked(connection_, method::kSetGeraRNFSAP, {CallArg::byRef(selecao), operador, dataInicial, dataFinal});
}

Packet RdmGeracaoRNF::getRNFGerada(QString& selecao, const QString& operador, const QDate& dataInicial,
                                   const QDate& dataFinal) {
    return packetOf(connection_, method::kGetRNFGerada, {CallArg::byRef(selecao), operador, dataInicial, dataFinal});
}

Packet RdmGeracaoRNF::getRelVdRNF(QString& selecao, const QString& operador, const QDate& dataInicial,
                                  const QDate& dataFinal) {
    return packetOf(connection_, method::kGetRelVdRNF, {CallArg::byRef(selecao), operador, dataInicial, dataFinal});
}

Packet RdmGeracaoRNF::getStatusJob() {
    return packetOf(connection_, method::kGetStatusJob, {});
}

Packet RdmGeracaoRNF::getPendenciaRNF(QString& selecao, const QString& operador, const QDate& dataInicial,
                                      const QDate& dataFinal) {
    return packetOf(connection_, method::kGetPendenciaRNF,
                    {CallArg::byRef(selecao), operador, dataInicial, dataFinal});
}

}  // namespace Service
