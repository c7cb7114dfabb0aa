#pragma once
// SIGTERM and SIGINT end the client the orderly way (screens closed, logout, modules unloaded),
// not in the middle of whatever it was doing.

namespace erp::app {

// Installs the handlers; a signal then turns down the open dialogs (the login among them) and quits the
// application's event loop, from the event loop.
void quitOnTermination();

}  // namespace erp::app
