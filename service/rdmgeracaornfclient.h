#pragma once
// The remote RNF service "SDX35000.rdmGeracaoRNF" as the screens call it: its methods, typed.
// Every result passes the host's result checker (CheckResultServ with flag true and number 0): a failure
// the server reports is shown and ends the action (the framework's abort). A packet that cannot be
// decoded ends the action with erp::data::DataError. A by-reference branch selection is replaced by what
// the service hands back. Dates travel as dates.
//
//   Service::RdmGeracaoRNF rdm(*frmGeraRNF->netGeraRNF);
//   frmGeraRNF->cdsFilial->loadPacket(rdm.getFilial(erp::framework::Operador()));

#include "host/data/packet.h"
#include "protocol/rdmgeracaornfcontract.h"

#include <QDate>
#include <QString>

#include <array>
#include <optional>

namespace erp::net {
class TNetConnection;
}

namespace Service {

// The remote data module every connection of the module talks to.
inline const QString kServerName =
    QString::fromLatin1(rnf::protocol::kModuleName.data(), qsizetype(rnf::protocol::kModuleName.size()));

// getResumoRNF's five packets, in the order branches, headers, notes, items, taxes.
using ResumoPackets = std::array<erp::data::Packet, 5>;

// A thin, stateless view of one connection; make one where it is needed.
class RdmGeracaoRNF {
public:
    explicit RdmGeracaoRNF(erp::net::TNetConnection& connection);

    // The branches the operator may choose.
    erp::data::Packet getFilial(const QString& operador);
    // Branches, headers, notes, items and taxes of the selection, the period and the optional number range
    // (texts as typed; both empty when no range is wanted). The packets are decoded as the answer
    // arrives; the operator may cancel the call (the action then ends without a message). `versao` is the
    // version of the answer the caller holds (empty when none) and is replaced by the version of the data the
    // server read; no packets when that is the version sent: nothing the search reads has changed, the
    // caller's answer is still the answer.
    std::optional<ResumoPackets> getResumoRNF(QString& selecao, const QString& operador, const QDate& dataInicial,
                                              const QDate& dataFinal, const QString& numeroInicial,
                                              const QString& numeroFinal, QString& versao);
    // Inconsistencies of the period, one row each.
    erp::data::Packet getValidaGeracao(QString& selecao, const QString& operador, const QDate& dataInicial,
                                       const QDate& dataFinal);
    // Duplicated sales of the period.
    erp::data::Packet getVdVendaDup(QString& selecao, const QDate& dataInicial, const QDate& dataFinal);
    // Orders the generation; the service's answer carries nothing the screens use.
    void setGeraRNFSAP(QString& selecao, const QString& operador, const QDate& dataInicial, const QDate& dataFinal);
    // The RNF the last generation produced.
    erp::data::Packet getRNFGerada(QString& selecao, const QString& operador, const QDate& dataInicial,
                                   const QDate& dataFinal);
    // Report rows of the period.
    erp::data::Packet getRelVdRNF(QString& selecao, const QString& operador, const QDate& dataInicial,
                                  const QDate& dataFinal);
    // State of the SAP integration job.
    erp::data::Packet getStatusJob();
    // What is left to do per branch and day of the period (rnf::protocol::packet::kPendingDays).
    erp::data::Packet getPendenciaRNF(QString& selecao, const QString& operador, const QDate& dataInicial,
                                      const QDate& dataFinal);

private:
    erp::net::TNetConnection& connection_;
};

}  // namespace Service
