/*
 * Opens printers with the command's timeouts and turns the library's failures into readable
 * reasons. The free functions do this without a Reporter and serve probes as well; PrinterSession
 * adds ownership of one handle and reports failures for a command. A reason has to be fetched
 * straight after the failed call, before another library call can replace it.
 */
#include "printer_session.h"

#include "exit_codes.h"

namespace qvcli {

std::string LastErrorOf(qvlnk_printer* printer, qvlnk_result result) {
    const char* text = qvlnk_last_error(printer);
    // Copied into a string here, so the caller does not depend on the library's buffer.
    if (text && *text) return text;
    return qvlnk_strerror(result);
}

std::string ThreadLastError(qvlnk_result result) { return LastErrorOf(nullptr, result); }

std::string OpenFailure(const std::string& target, qvlnk_result result) {
    // Reads the calling thread's last error, so it must run on the thread that tried the open.
    std::string reason = ThreadLastError(result);
    // The library's reason names the port already ("open /dev/ttyUSB0: ...").
    if (reason.rfind("open ", 0) == 0) return reason;
    return "cannot open " + target + ": " + reason;
}

qvlnk_result OpenPrinter(const std::string& target, int32_t timeoutMs, qvlnk_printer** printer) {
    qvlnk_options options;
    // The defaults come first, then only the given waits replace them. With 3000 all three become
    // 3000 ms; with 0 the write wait keeps its default; with -1 all do.
    qvlnk_options_init(&options);
    // The answers to the network's open queries are the printer's answers too.
    if (timeoutMs >= 0) options.timeout_ms = options.open_timeout_ms = timeoutMs;
    // Taking what is written, up to the end of a job, is waiting for the printer too.
    if (timeoutMs > 0) options.write_timeout_ms = timeoutMs;
    *printer = nullptr;
    qvlnk_result r = qvlnk_open(target.c_str(), &options, printer);
    // Makes QVLNK_OK a promise of a non-null handle, so callers need to test only the result.
    if (r == QVLNK_OK && !*printer) r = QVLNK_ERR_INTERNAL;
    return r;
}

PrinterSession::~PrinterSession() { Close(); }

// May be called repeatedly: the pointer is cleared, so the destructor does not close the handle a
// second time.
void PrinterSession::Close() {
    if (m_printer) qvlnk_close(m_printer);
    m_printer = nullptr;
}

bool PrinterSession::CheckTarget(Reporter& reporter, const std::string& target, int32_t* kind) {
    int32_t k = QVLNK_KIND_NONE;
    qvlnk_result r = qvlnk_check_target(target.c_str(), &k);
    if (r != QVLNK_OK) {
        reporter.SetTarget(target);
        reporter.FailUsage(ThreadLastError(r));
        return false;
    }
    // Written only on success; after a failure the caller's value is unchanged.
    if (kind) *kind = k;
    return true;
}

bool PrinterSession::Open(Reporter& reporter, const std::string& target, int32_t timeoutMs, int* exitCode) {
    // Set before anything can fail, so a failure's JSON names the target.
    reporter.SetTarget(target);
    int32_t kind = QVLNK_KIND_NONE;
    if (!CheckTarget(reporter, target, &kind)) {
        *exitCode = kExitUsage;
        return false;
    }
    qvlnk_printer* printer = nullptr;
    qvlnk_result r = OpenPrinter(target, timeoutMs, &printer);
    if (r != QVLNK_OK) {
        *exitCode = reporter.Fail(r, OpenFailure(target, r), kind);
        return false;
    }
    // The former handle is closed only once the new one is open. After a failed open the session
    // still has its old handle, kind and target.
    Close();
    m_printer = printer;
    m_kind = kind;
    m_target = target;
    return true;
}

std::string PrinterSession::Reason(qvlnk_result result) const { return LastErrorOf(m_printer, result); }

int PrinterSession::Fail(Reporter& reporter, qvlnk_result result, const std::string& what) const {
    return reporter.Fail(result, m_target + ": cannot " + what + ": " + Reason(result), m_kind);
}

}  // namespace qvcli
