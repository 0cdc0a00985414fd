/*
 * Makes one complete visit to a printer and returns what it learned, failures included, as a plain
 * result. The steps run in order, open, status, identity, close, and each depends on the one
 * before. The result records the first failure, while the have flags tell which parts were read.
 */
#include "printer_probe.h"

#include <chrono>

#include "printer_session.h"

namespace qvcli {

// Several result codes may share "other", which keeps the set of words fixed when the library
// returns a code not listed here.
const char* ProbeErrorWord(qvlnk_result result) {
    switch (result) {
    case QVLNK_OK: return "none";
    case QVLNK_ERR_TIMEOUT: return "timeout";
    case QVLNK_ERR_REFUSED: return "refused";
    case QVLNK_ERR_NOT_FOUND: return "not_found";
    case QVLNK_ERR_BUSY: return "in_use";
    case QVLNK_ERR_DISCONNECTED: return "disconnected";
    case QVLNK_ERR_PROTOCOL: return "protocol";
    case QVLNK_ERR_PERMISSION: return "permission";
    case QVLNK_ERR_INVALID_ARGUMENT: return "invalid_target";
    default: return "other";
    }
}

ProbeResult PrinterProbe::Run(const std::string& target, bool withInfo) const {
    ProbeResult out;
    auto start = std::chrono::steady_clock::now();
    // Both ways out go through this, so `seconds` is set for failed probes too. On the path with a
    // handle it runs after the close, whose time is therefore counted.
    auto finish = [&] {
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return out;
    };
    qvlnk_printer* printer = nullptr;
    qvlnk_result r = OpenPrinter(target, m_timeoutMs, &printer);
    if (r != QVLNK_OK) {
        out.result = r;
        out.error = OpenFailure(target, r);
        // In use: the interface answered, so the printer is there.
        out.reachable = out.inUse = r == QVLNK_ERR_BUSY;
        return finish();
    }
    out.reachable = true;
    qvlnk_printer_status_init(&out.status);
    r = qvlnk_status(printer, &out.status);
    if (r == QVLNK_OK) {
        out.haveStatus = true;
    } else {
        out.result = r;
        // The reason is taken from the handle, so it must be read before the close and before
        // another call on it.
        out.error = target + ": cannot read the status: " + LastErrorOf(printer, r);
        // The port opened but the printer went quiet: as good as gone.
        if (r == QVLNK_ERR_TIMEOUT || r == QVLNK_ERR_DISCONNECTED) out.reachable = false;
    }
    // The identity is asked only after a good status, so a silent printer does not cost a second
    // wait. If it fails, haveStatus stays true although `result` holds the failure: check the
    // flags, not `result`, before using a part.
    if (withInfo && out.haveStatus) {
        qvlnk_printer_info_init(&out.info);
        r = qvlnk_info(printer, &out.info);
        if (r == QVLNK_OK) {
            out.haveInfo = true;
        } else if (out.result == QVLNK_OK) {
            out.result = r;
            out.error = target + ": cannot read the identity: " + LastErrorOf(printer, r);
        }
    }
    qvlnk_close(printer);
    return finish();
}

}  // namespace qvcli
