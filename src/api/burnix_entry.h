/*
 * The firmware writer's entry for the burnix program: private to this
 * project, not installed, in its own version node (QVLNK_PRIVATE_0) so that
 * the public node QVLNK_0 stays the applications' interface. burnix links
 * the shared library through it, so a fix of the engine lands once. On
 * Windows burnix.exe links the engine statically and the DLL does not
 * export it.
 */
#ifndef QVLNK_BURNIX_ENTRY_H
#define QVLNK_BURNIX_ENTRY_H

#include "qvlnkapi.h"

#if defined(_WIN32)
#  define QVLNK_PRIVATE_EXPORT
#else
#  define QVLNK_PRIVATE_EXPORT QVLNK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One run of the firmware writer with a console program's arguments
 * (argv[0] ignored); the engine's exit code, 1000 while another run is
 * active, 1002 when the run's objects cannot be made. */
QVLNK_PRIVATE_EXPORT int32_t QVLNK_CDECL qvlnkapi_burnix_main(int argc, const char *const *argv);

/* Asks the run in progress (or the next one) to stop through the failure
 * path of the step it is in; it then ends with 1006. Any thread, and
 * async-signal-safe: a signal handler may call it. */
QVLNK_PRIVATE_EXPORT void QVLNK_CDECL qvlnkapi_burnix_cancel(void);

#ifdef __cplusplus
}
#endif

#endif
