#pragma once
// The remote data module the generation screen asks for the last run of the SAP integration job in full (its
// times and message), beside getStatusJob, whose answer stays as it is.

#include "protocol/rdmgeracaornfcontract.h"

namespace rnf::protocol {

inline constexpr std::string_view kIntegrationModuleName = "SDX35000.rdmIntegracaoSAP";

namespace method {
inline constexpr Method kGetUltimaExecucaoJob{"getUltimaExecucaoJob", 0};
}  // namespace method

// getUltimaExecucaoJob: the last run recorded (none: no row); times in the server's local time.
#define RNF_PACKET_LAST_JOB_RUN(X, c) \
    X(c, STATUS, Text, 30)            \
    X(c, DTINICIO, DateTime, 0)       \
    X(c, DTFIM, DateTime, 0)          \
    X(c, DSMENSAGEM, Text, 2000)

namespace packet {
inline constexpr std::array kLastJobRun = {RNF_PACKET_LAST_JOB_RUN(RNF_PROTOCOL_FIELD, )};
}  // namespace packet

}  // namespace rnf::protocol
