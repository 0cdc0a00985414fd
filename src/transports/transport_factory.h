// The transport class of each interface kind, for the port table's factory
// (installed by src/api, see api/transport_install.h).
#pragma once
#include <cstdint>

class TQVLNK;

// A new transport of `kind` for port-table index `index`; null for a kind
// whose class is not built.
TQVLNK* CreateTransport(int32_t kind, int32_t index);
