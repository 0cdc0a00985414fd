// PrinterSession: one open handle for one command, closed at the end. The
// target is checked first (a malformed one never opens anything), and
// every failure is told through the command's Reporter.
#pragma once
#include <cstdint>
#include <string>

#include "qvlnk.h"
#include "reporter.h"

namespace qvcli {

class PrinterSession {
public:
    PrinterSession() = default;
    ~PrinterSession();
    PrinterSession(const PrinterSession&) = delete;
    PrinterSession& operator=(const PrinterSession&) = delete;

    // Checks the target text without opening it: false after a usage
    // failure reported (exit 2) naming the bad target.
    static bool CheckTarget(Reporter& reporter, const std::string& target, int32_t* kind = nullptr);

    // Opens the target; on failure reports it and returns the exit code
    // through *exitCode. timeoutMs: the handle's default wait (-1 the
    // library's own).
    bool Open(Reporter& reporter, const std::string& target, int32_t timeoutMs, int* exitCode);

    qvlnk_printer* Get() const { return m_printer; }
    int32_t Kind() const { return m_kind; }
    const std::string& Target() const { return m_target; }
    // The reason of the handle's last failure (result's own text when the
    // library gave none).
    std::string Reason(qvlnk_result result) const;
    // Reports the failed call `what` ("read the status") with the handle's
    // reason and returns the exit code.
    int Fail(Reporter& reporter, qvlnk_result result, const std::string& what) const;
    void Close();

private:
    qvlnk_printer* m_printer = nullptr;
    int32_t m_kind = QVLNK_KIND_NONE;
    std::string m_target;
};

// The reason text of printer's last failure (null: of the calling thread's
// last call without a handle), result's own text when the library gave none.
std::string LastErrorOf(qvlnk_printer* printer, qvlnk_result result);
// The same for a failure that had no handle (qvlnk_open, ...).
std::string ThreadLastError(qvlnk_result result);
// qvlnk_open of target, timeoutMs the handle's default wait (-1 the
// library's own); an open that gave no handle is QVLNK_ERR_INTERNAL.
qvlnk_result OpenPrinter(const std::string& target, int32_t timeoutMs, qvlnk_printer** printer);
// The text of a failed qvlnk_open of target.
std::string OpenFailure(const std::string& target, qvlnk_result result);

}  // namespace qvcli
