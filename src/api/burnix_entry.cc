// The burnix program's entry into the shared library's engine.
#include "api/burnix_entry.h"

#include "api/export_guard.h"
#include "api/transport_install.h"
#include "flashwriter/burnix_writer.h"

extern "C" int32_t QVLNK_CDECL qvlnkapi_burnix_main(int argc, const char* const* argv) {
    return ExportGuard(kEngineNotCreated, [&] {
        InstallTransports();
        return BurnixWriterMain(argc, argv);
    });
}

// No guard: it is called from signal handlers, and one atomic store cannot throw.
extern "C" void QVLNK_CDECL qvlnkapi_burnix_cancel(void) { BurnixWriterCancel(); }
