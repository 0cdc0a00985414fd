/*
 * Holds the two process-wide objects the exports share, each made on first need and made again
 * once its pointer is back to null.
 */
#include "api/globals.h"

#include <cinttypes>
#include <cstdio>

#include "api/export_guard.h"
#include "api/transport_install.h"
#include "comm/qvcomm.h"
#include "support/debug.h"

TQVComm* g_QVComm = nullptr;
TDebug* g_Debug = nullptr;

namespace {
template <typename T>
bool Ensure(T*& global, const char* name) {
    if (!global) {
        global = NewOrNull<T>();
        // A failed creation is printed too, with the address 0.
        std::printf("%s = new %" PRIxPTR "\n", name, reinterpret_cast<uintptr_t>(global));
        std::fflush(stdout);
    }
    return global != nullptr;
}
}  // namespace

bool EnsureGlobalComm() {
    InstallTransports();
    return Ensure(g_QVComm, "g_QVComm");
}
bool EnsureGlobalDebug() { return Ensure(g_Debug, "g_Debug"); }
