// Compiled into every program that links the layers statically (qvlnkcore:
// tests, benchmarks, fuzz targets, burnix.exe), so that the real transports
// stand behind the port table from the start, as in the shared library. A
// program's own factory still goes in front (PortSetFactory).
#include "api/transport_install.h"

namespace {
const bool g_installed = (InstallTransports(), true);
}  // namespace
