// The C functions of qvlnk.h: argument checks, the call lock of the handle,
// and no C++ exception across the boundary.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>
#include <cstring>
#include <new>
#include <string>

#include "flashwriter/burnix_writer.h"
#include "flashwriter/result_codes.h"
#include "handle/confirmed_send.h"
#include "handle/memory_readers.h"
#include "handle/net_discovery.h"
#include "handle/port_list.h"
#include "handle/printer_handle.h"
#include "handle/result_text.h"
#include "handle/target.h"
#include "handle/thread_error.h"
#include "handle/update_run.h"
#include "handle/upload_file.h"
#include "platform/file_access.h"
#include "platform/last_error.h"
#include "qvlnk.h"
#include "qvlnk_version.h"

namespace {

// Stands in for a timeout_ms of zero or less in the options.
constexpr int32_t kDefaultTimeoutMs = 2000;
// Used when the caller of qvlnk_discover passes a negative time.
constexpr uint32_t kDiscoverWindowMs = 3000;

// Size of the first published form of each record: smaller is refused.
constexpr uint32_t kOptionsMinSize = offsetof(qvlnk_options, reconnect);
// Here the limit is the whole record as built now. A member added later would raise it and refuse
// callers built with the shorter record, unless the limit is then tied to the old end with
// offsetof, as for the options. Larger sizes pass, since the checks refuse only smaller ones.
constexpr uint32_t kStatusMinSize = sizeof(qvlnk_printer_status);
constexpr uint32_t kInfoMinSize = sizeof(qvlnk_printer_info);
constexpr uint32_t kUpdateOptionsMinSize = sizeof(qvlnk_update_options);
constexpr uint32_t kUpdateResultMinSize = sizeof(qvlnk_update_result);
constexpr uint32_t kCustomizeMinSize = sizeof(qvlnk_customize);
constexpr uint32_t kSendResultMinSize = sizeof(qvlnk_send_result);

// For failures with no handle to keep the text: it goes to the thread's store, where
// qvlnk_last_error finds it when called with null. Returns the code so that a check can fail in
// one return statement.
qvlnk_result ThreadFail(qvlnk_result code, const std::string& text) {
    TThreadError::Set(text);
    return code;
}

// Runs f; an exception becomes the code's failure with its reason.
template <typename F>
qvlnk_result NoHandleGuard(const char* what, F&& f) {
    try {
        // Cleared before f runs, so a text found afterwards comes from this call and not from an
        // earlier one.
        TThreadError::Clear();
        return f();
    } catch (const std::bad_alloc&) {
        return ThreadFail(QVLNK_ERR_NO_MEMORY, std::string(what) + ": out of memory");
    } catch (...) {
        return ThreadFail(QVLNK_ERR_INTERNAL, std::string(what) + ": internal error");
    }
}

// Takes the handle's call lock for f.
template <typename F>
qvlnk_result HandleGuard(qvlnk_printer* p, const char* what, F&& f) {
    // Without a handle there is neither a lock nor a place for the text, so this failure goes to
    // the thread's store; the ones below go to the handle.
    if (!p) return ThreadFail(QVLNK_ERR_INVALID_ARGUMENT, std::string(what) + ": no handle");
    try {
        TPrinterHandle::CallLock lock(*p);
        // Checked before f, so a call made from inside a callback cannot disturb the exchange of
        // the call that is still running around it.
        if (lock.Reentered())
            return p->Fail(QVLNK_ERR_BUSY, std::string(what) + ": called from a callback of the same handle");
        // After a successful call the handle no longer shows the reason of an earlier failure.
        p->ClearError();
        return f();
    } catch (const std::bad_alloc&) {
        return p->Fail(QVLNK_ERR_NO_MEMORY, std::string(what) + ": out of memory");
    } catch (...) {
        return p->Fail(QVLNK_ERR_INTERNAL, std::string(what) + ": internal error");
    }
}

}  // namespace

extern "C" {

QVLNK_EXPORT const char* QVLNK_CDECL qvlnk_strerror(qvlnk_result code) { return ResultText(code); }

QVLNK_EXPORT const char* QVLNK_CDECL qvlnk_version(void) { return QVLNK_VERSION_STRING; }

// Zeroes the record, then sets the defaults that are not zero. qvlnk_open starts from the same
// values, so passing no options and passing a freshly initialised record come to the same.
QVLNK_EXPORT void QVLNK_CDECL qvlnk_options_init(qvlnk_options* opts) {
    if (!opts) return;
    std::memset(opts, 0, sizeof *opts);
    opts->size = sizeof *opts;
    opts->timeout_ms = kDefaultTimeoutMs;
    opts->reconnect = 1;
}

// The size must be in place before qvlnk_status is called: a record that is only zeroed has size 0
// and is refused.
QVLNK_EXPORT void QVLNK_CDECL qvlnk_printer_status_init(qvlnk_printer_status* status) {
    if (!status) return;
    std::memset(status, 0, sizeof *status);
    status->size = sizeof *status;
}

QVLNK_EXPORT void QVLNK_CDECL qvlnk_printer_info_init(qvlnk_printer_info* info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->size = sizeof *info;
}

QVLNK_EXPORT void QVLNK_CDECL qvlnk_update_options_init(qvlnk_update_options* opts) {
    if (!opts) return;
    std::memset(opts, 0, sizeof *opts);
    opts->size = sizeof *opts;
    // These switches are on by default and have to be set one by one, as the zeroing has turned
    // them off.
    opts->normal_file = 1;
    opts->check_info03 = 1;
    opts->check_printer_id = 1;
    opts->high_speed = 1;
    opts->negotiation = 1;
}

QVLNK_EXPORT void QVLNK_CDECL qvlnk_update_result_init(qvlnk_update_result* result) {
    if (!result) return;
    std::memset(result, 0, sizeof *result);
    result->size = sizeof *result;
    // -1 keeps a count that was never filled in apart from a true count of 0.
    result->files_written = -1;
    result->files_skipped = -1;
}

QVLNK_EXPORT void QVLNK_CDECL qvlnk_customize_init(qvlnk_customize* values) {
    if (!values) return;
    // The fill also overwrites size, so size has to be set after it.
    std::memset(values, 0xFF, sizeof *values);   // every member -1: not read
    values->size = sizeof *values;
}

// Parses the text only; no handle is made and no port is opened. kind may be null, and it is left
// untouched when the target is refused.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_check_target(const char* target, int32_t* kind) {
    return NoHandleGuard("check target", [&]() -> qvlnk_result {
        TTarget t;
        std::string error;
        if (!TTarget::Parse(target, &t, &error)) return ThreadFail(QVLNK_ERR_INVALID_ARGUMENT, error);
        if (kind) *kind = t.nKind;
        return QVLNK_OK;
    });
}

// Builds the full options, parses the target, then makes the handle and opens it. *out is null
// from the first check on and gets the handle only after Open succeeded, so a failure never leaves
// the caller with a handle to close. The reason is then read with qvlnk_last_error and null.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_open(const char* target, const qvlnk_options* opts, qvlnk_printer** out) {
    return NoHandleGuard("open", [&]() -> qvlnk_result {
        if (!out) return ThreadFail(QVLNK_ERR_INVALID_ARGUMENT, "open: no place for the handle (out is null)");
        *out = nullptr;
        qvlnk_options options;
        qvlnk_options_init(&options);
        if (opts) {
            // The record must reach at least up to reconnect, because everything before that
            // member is copied from the caller without a further check.
            if (opts->size < kOptionsMinSize)
                return ThreadFail(QVLNK_ERR_INVALID_ARGUMENT, "open: options.size " + std::to_string(opts->size) +
                                                                  " is smaller than the options record");
            // An older, smaller record keeps the defaults of what it lacks.
            std::memcpy(&options, opts, std::min<size_t>(opts->size, sizeof options));
            // The copy brought the caller's size along; from here on the record is a complete one.
            // A caller whose record ends before reconnect keeps its default of 1.
            options.size = sizeof options;
            if (options.timeout_ms <= 0) options.timeout_ms = kDefaultTimeoutMs;
            // A negative wait is refused, while a timeout_ms of zero or less merely means the
            // default.
            if (options.reconnect_wait_ms < 0)
                return ThreadFail(QVLNK_ERR_INVALID_ARGUMENT, "open: options.reconnect_wait_ms " +
                                                                  std::to_string(options.reconnect_wait_ms) + " is negative");
            options.reconnect_wait_ms = std::min(options.reconnect_wait_ms, static_cast<int32_t>(QVLNK_TIMEOUT_MAX));
        }
        TTarget t;
        std::string error;
        if (!TTarget::Parse(target, &t, &error)) return ThreadFail(QVLNK_ERR_INVALID_ARGUMENT, error);
        auto* p = new qvlnk_printer(t, options);
        qvlnk_result r;
        {
            // The lock has a block of its own so that it is released before the handle may be
            // deleted below; it refers to *p.
            TPrinterHandle::CallLock lock(*p);
            r = p->Open();
        }
        if (r != QVLNK_OK) {
            // The text is copied to the thread's store before the delete, since it would go away
            // with the handle.
            TThreadError::Set(p->LastError());
            delete p;
            return r;
        }
        *out = p;
        return QVLNK_OK;
    });
}

// Order matters: refuse a call from a callback, cancel, wait for the lock, delete. When it returns
// QVLNK_ERR_BUSY the handle still exists and has to be closed later. After QVLNK_OK the pointer is
// dead, so no other thread may begin a call with it while the close is running.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_close(qvlnk_printer* printer) {
    if (!printer) return QVLNK_OK;
    try {
        // From a callback of the handle's own call: refused before anything
        // happens to that call (it would wait for itself).
        if (printer->InCallOnThisThread()) return printer->Fail(QVLNK_ERR_BUSY, "close: called from a callback of the same handle");
        // Asked before the lock is taken: after it, the request would come only once the call in
        // progress had ended by itself.
        printer->Cancel();
        {
            // Waits for a call in progress to return.
            TPrinterHandle::CallLock lock(*printer);
            if (lock.Reentered()) return printer->Fail(QVLNK_ERR_BUSY, "close: called from a callback of the same handle");
        }
        // The lock's block has ended by now, so the lock does not outlive the handle it belongs
        // to.
        delete printer;
        return QVLNK_OK;
    } catch (...) {
        return QVLNK_ERR_INTERNAL;
    }
}

// Does not go through HandleGuard, which would clear the very text asked for and refuse the
// question inside a callback. With null it gives the thread's text, as left by a failed open,
// discovery or target check.
QVLNK_EXPORT const char* QVLNK_CDECL qvlnk_last_error(const qvlnk_printer* printer) {
    try {
        return TThreadError::Hand(printer ? printer->LastError() : TThreadError::Get());
    } catch (...) {
        // An empty text rather than null, so the result can be printed without a check.
        return "";
    }
}

QVLNK_EXPORT int32_t QVLNK_CDECL qvlnk_kind(const qvlnk_printer* printer) {
    return printer ? printer->Target().nKind : QVLNK_KIND_NONE;
}

// Takes no call lock: the call to be cancelled holds it, and waiting for it would mean waiting for
// the end of that call.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_cancel(qvlnk_printer* printer) {
    if (!printer) return ThreadFail(QVLNK_ERR_INVALID_ARGUMENT, "cancel: no handle");
    printer->Cancel();
    return QVLNK_OK;
}

// Null data is accepted with a length of 0; only null together with a length is refused.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_write(qvlnk_printer* printer, const void* data, size_t len,
                                                 int32_t timeout_ms) {
    return HandleGuard(printer, "write", [&]() -> qvlnk_result {
        if (!data && len > 0) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "write: no data (data is null)");
        return printer->Write(data, len, timeout_ms);
    });
}

QVLNK_EXPORT void QVLNK_CDECL qvlnk_send_result_init(qvlnk_send_result* result) {
    if (!result) return;
    std::memset(result, 0, sizeof *result);
    result->size = sizeof *result;
    // Unknown until shown otherwise. TConfirmedSend::Run clears and fills the record again, so for
    // that call only the size has to be right.
    result->outcome = QVLNK_SEND_UNKNOWN;
}

// QVLNK_OK does not mean printed: a held job and one not confirmed in time return it too, and only
// result->outcome tells them apart. A bound_ms of zero or less lets Run work the bound out from
// len and the link's speed. The call lock is held for the whole wait.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_send_confirmed(qvlnk_printer* printer, const void* data, size_t len,
                                                          int32_t bound_ms, qvlnk_send_result* result) {
    return HandleGuard(printer, "confirmed send", [&]() -> qvlnk_result {
        // Run clears as many bytes as size says and then fills every member, so a size below the
        // full record must not get through.
        if (!result || result->size < kSendResultMinSize)
            return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "confirmed send: no result record, or its size is not set");
        if (!data && len > 0) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "confirmed send: no data (data is null)");
        return TConfirmedSend(*printer).Run(data, len, bound_ms, result);
    });
}

// *undelivered is set before the guard, so it is defined even when the handle is null or busy.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_end_job(qvlnk_printer* printer, int64_t* undelivered) {
    if (undelivered) *undelivered = 0;
    return HandleGuard(printer, "end job", [&]() -> qvlnk_result { return printer->EndJob(undelivered); });
}

// Takes the same lock as a confirmed send, so another thread cannot take away the answer that send
// is waiting for.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_read_response(qvlnk_printer* printer, void* buf, size_t size, size_t* len,
                                                         int32_t* kind, int32_t timeout_ms) {
    return HandleGuard(printer, "read response", [&]() -> qvlnk_result {
        if (!buf || !len) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "read response: buf and len must not be null");
        return printer->ReadResponse(buf, size, len, kind, timeout_ms);
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_read(qvlnk_printer* printer, void* buf, size_t size, size_t* got,
                                                int32_t timeout_ms) {
    return HandleGuard(printer, "read", [&]() -> qvlnk_result {
        if (!buf || !got) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "read: buf and got must not be null");
        return printer->Read(buf, size, got, timeout_ms);
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_set_no_flow(qvlnk_printer* printer, int32_t no_flow) {
    return HandleGuard(printer, "set no flow", [&]() -> qvlnk_result {
        // Other values are refused instead of being read as 1.
        if (no_flow != 0 && no_flow != 1)
            return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "set no flow: no_flow must be 0 or 1, not " + std::to_string(no_flow));
        return printer->SetNoFlow(no_flow);
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_status(qvlnk_printer* printer, qvlnk_printer_status* status) {
    return HandleGuard(printer, "status", [&]() -> qvlnk_result {
        if (!status || status->size < kStatusMinSize)
            return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "status: no status record, or its size is not set");
        return printer->Status(status);
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_info(qvlnk_printer* printer, qvlnk_printer_info* info) {
    return HandleGuard(printer, "info", [&]() -> qvlnk_result {
        if (!info || info->size < kInfoMinSize)
            return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "info: no info record, or its size is not set");
        return printer->Info(info);
    });
}

// The search runs to its end first; the callback then gets the printers one after another. The
// entries belong to d, which goes away on return, so a callback has to copy what it wants to keep.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_discover(int32_t timeout_ms, qvlnk_discover_fn callback, void* user,
                                                    int32_t* found) {
    return NoHandleGuard("discover", [&]() -> qvlnk_result {
        if (found) *found = 0;
        // A negative time gives the default window of 3000 ms, 0 stays 0, and larger values are
        // cut to QVLNK_TIMEOUT_MAX.
        uint32_t ms = timeout_ms < 0 ? kDiscoverWindowMs : static_cast<uint32_t>(std::min(timeout_ms, QVLNK_TIMEOUT_MAX));
        TNetDiscovery d;
        std::string error;
        if (!d.Run(ms, &error)) return ThreadFail(QVLNK_ERR_IO, error);
        int32_t n = 0;
        for (const qvlnk_discovered& p : d.Found()) {
            ++n;
            // Counted before the callback is asked, so the entry it stops at is included: with
            // five printers and a stop at the second, *found is 2. Without a callback all are
            // counted.
            if (callback && callback(&p, user) != 0) break;
        }
        if (found) *found = n;
        return QVLNK_OK;
    });
}

// Works like qvlnk_discover: the list is complete before the first callback, its entries live only
// until the return, and a non-zero answer stops after counting that port.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_list_ports(qvlnk_port_fn callback, void* user, int32_t* found) {
    return NoHandleGuard("list ports", [&]() -> qvlnk_result {
        if (found) *found = 0;
        TPortList list;
        list.Collect();
        int32_t n = 0;
        for (const qvlnk_port& p : list.Ports()) {
            ++n;
            if (callback && callback(&p, user) != 0) break;
        }
        if (found) *found = n;
        return QVLNK_OK;
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_update(qvlnk_printer* printer, const char* const* files, size_t n,
                                                  const qvlnk_update_options* opts, qvlnk_update_result* result) {
    return HandleGuard(printer, "update", [&]() -> qvlnk_result {
        if (!files || n == 0) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "update: no files");
        // opts and result may both be null; their sizes are checked only when they are there.
        if (opts && opts->size < kUpdateOptionsMinSize)
            return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "update: options.size is smaller than the options record");
        if (result && result->size < kUpdateResultMinSize)
            return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "update: result.size is smaller than the result record");
        std::vector<std::string> list;
        for (size_t i = 0; i < n; ++i) {
            // All names are checked and copied before the run is made, so a bad last name refuses
            // the update while the printer is still untouched.
            if (!files[i] || !*files[i]) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "update: file " + std::to_string(i) + " is null or empty");
            list.emplace_back(files[i]);
        }
        TUpdateRun run(*printer, opts, result);
        return run.Update("update", list);
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_compare(qvlnk_printer* printer, const char* file,
                                                   const qvlnk_update_options* opts, qvlnk_update_result* result) {
    return HandleGuard(printer, "compare", [&]() -> qvlnk_result {
        if (!file) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "compare: no file");
        TUpdateRun run(*printer, opts, result);
        // The writer's own code stays in run, which is why the run is kept in a variable: r alone
        // cannot tell an answer of the comparison from a firmware failure. The test below relies
        // on the answers' codes lying together, from RC_VERSION_OLDER to RC_VERSION_UNCOMPARABLE.
        qvlnk_result r = run.Compare(file);
        // The comparison's answers (older, newer, same, not comparable) are not failures.
        if (r == QVLNK_ERR_FIRMWARE && run.Code() >= RC_VERSION_OLDER && run.Code() <= RC_VERSION_UNCOMPARABLE) {
            // QVLNK_OK should not leave a failure text behind on the handle.
            printer->ClearError();
            return QVLNK_OK;
        }
        return r;
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_upload(qvlnk_printer* printer, uint32_t address, uint32_t length,
                                                  const char* path, const qvlnk_update_options* opts,
                                                  qvlnk_update_result* result) {
    return HandleGuard(printer, "upload", [&]() -> qvlnk_result {
        if (!path) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "upload: no file");
        if (length == 0) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "upload: length 0");
        // Any path: the writer writes a name of its own, moved there at the
        // end; a path that cannot be written is refused before the printer is asked.
        TUploadFile file;
        std::string reason;
        if (!file.Prepare(path, &reason)) return printer->Fail(QVLNK_ERR_FILE, "upload: " + reason);
        TUpdateRun run(*printer, opts, result);
        qvlnk_result r = run.Upload(address, length, file.WriterPath());
        // Finish runs only after a successful read, so a failed one does not move its partial
        // output to the caller's path. If Finish itself fails, the call fails although the printer
        // did its part.
        if (r == QVLNK_OK && !file.Finish(&reason))
            return printer->Fail(QVLNK_ERR_FILE, "upload: the flash was read but cannot be saved: " + reason);
        return r;
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_nv_graphic_to_bmp(qvlnk_printer* printer, char kc1, char kc2,
                                                             const char* path, int32_t text_mode, int32_t* multi_tone) {
    return HandleGuard(printer, "NV graphic", [&]() -> qvlnk_result {
        if (!path) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "NV graphic: no file");
        return TMemoryReaders::NvGraphicToBmp(*printer, kc1, kc2, path, text_mode, multi_tone);
    });
}

// values needs its size set beforehand, which qvlnk_customize_init does.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_customize_values(qvlnk_printer* printer, qvlnk_customize* values,
                                                            const char* command_file, int32_t with_watermark) {
    return HandleGuard(printer, "customize values", [&]() -> qvlnk_result {
        if (!values || values->size < kCustomizeMinSize)
            return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "customize values: no record, or its size is not set");
        return TMemoryReaders::Customize(*printer, values, command_file, with_watermark);
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_keycodes(qvlnk_printer* printer, char* buf, size_t size, size_t* len) {
    return HandleGuard(printer, "key codes", [&]() -> qvlnk_result {
        if (!buf || !len) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "key codes: buf and len must not be null");
        return TMemoryReaders::Keycodes(*printer, buf, size, len);
    });
}

QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_backup(qvlnk_printer* printer, const char* path) {
    return HandleGuard(printer, "backup", [&]() -> qvlnk_result {
        if (!path) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "backup: no file");
        return TMemoryReaders::Backup(*printer, path);
    });
}

// Looks at the file first and then picks one of two ways. On the writer's way opts and result are
// handed to the run; on the command file's way they play no part, and result stays as the caller
// set it.
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_restore(qvlnk_printer* printer, const char* path,
                                                   const qvlnk_update_options* opts, qvlnk_update_result* result) {
    return HandleGuard(printer, "restore", [&]() -> qvlnk_result {
        if (!path) return printer->Fail(QVLNK_ERR_INVALID_ARGUMENT, "restore: no file");
        // Backup, logo and memory files go through the writer; anything else
        // is a command file of printer commands, sent as it is (also a
        // backup of ours saved under a writer file's name).
        bool viaWriter = false;
        {
            // A file that cannot be read is named with the system's reason,
            // whichever way it would have gone.
            qvplatform::TReadFile f;
            // f lives only in this block, so it is gone before either way below opens the same
            // path again.
            if (!f.Open(path))
                return printer->Fail(QVLNK_ERR_FILE, "restore: " + qvplatform::DescribePlatformError(qvplatform::LastPlatformError()));
            // Both the name and the content decide: a file with a writer's name that holds printer
            // commands gives false here and is sent as a command file.
            viaWriter = IsBakFileName(path) && !TMemoryReaders::IsCommandFile(f);
        }
        if (viaWriter) {
            TUpdateRun run(*printer, opts, result);
            return run.Update("restore", {path});
        }
        return TMemoryReaders::SendCommandFile(*printer, path);
    });
}

}  // extern "C"
