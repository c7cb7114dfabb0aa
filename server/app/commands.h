#pragma once
// What each rnf-server command does once its command line is parsed. Each returns the exit status.

#include "server/app/cli.h"

namespace rnf::server::app {

int serve(const CliOptions& options);
int init(const CliOptions& options);
int passwd(const CliOptions& options);
int jobStatus(const CliOptions& options);
int operators(const CliOptions& options);
int branches(const CliOptions& options);
int auditTrail(const CliOptions& options);
int integrationKey(const CliOptions& options);
int exportRnf(const CliOptions& options);
int importAck(const CliOptions& options);

}  // namespace rnf::server::app
