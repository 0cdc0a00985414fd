// qvlnk_check_files: the firmware files of an update checked without a port.
#include <new>

#include "handle/file_check.h"
#include "handle/thread_error.h"
#include "qvlnk.h"

// The TFileCheck lives only for this call, so its reason is handed to TThreadError before
// returning. Clearing first keeps a success from leaving an earlier call's text behind. The
// handlers also stop an exception thrown out of a C++ callback.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_check_files(const char* const* files, size_t n, qvlnk_file_fn callback,
                                                       void* user) {
    try {
        TThreadError::Clear();
        TFileCheck check;
        qvlnk_result r = check.Run(files, n, callback, user);
        if (r != QVLNK_OK) TThreadError::Set(check.Reason());
        return r;
    } catch (const std::bad_alloc&) {
        TThreadError::Set("check files: out of memory");
        return QVLNK_ERR_NO_MEMORY;
    } catch (...) {
        TThreadError::Set("check files: internal error");
        return QVLNK_ERR_INTERNAL;
    }
}
