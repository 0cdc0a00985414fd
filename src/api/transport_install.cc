#include "api/transport_install.h"

#include "comm/port_table.h"
#include "transports/transport_factory.h"

void InstallTransports() { PortInstallFactory(&CreateTransport); }

namespace {
// At load of the shared library (its objects are all linked in).
const bool g_installed = (InstallTransports(), true);
}  // namespace
