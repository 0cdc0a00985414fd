// PtyFrontEnd: the simulated printer on a serial line. Creates a pseudo-
// terminal in raw mode, and on its own thread feeds what the host writes on
// the terminal side to the model and writes the model's replies back. The
// library opens Path() (through the device map) as if it were a COM port.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <termios.h>
#include <thread>

#include "output_wake.h"
#include "printer_model.h"

namespace qvsim {

class PtyFrontEnd {
public:
    explicit PtyFrontEnd(PrinterModel& model);
    ~PtyFrontEnd();   // Stop()
    PtyFrontEnd(const PtyFrontEnd&) = delete;
    PtyFrontEnd& operator=(const PtyFrontEnd&) = delete;

    // Creates the pty and starts the pump thread. False (and *error set)
    // when the pty cannot be made.
    bool Start(std::string* error = nullptr);
    // Ends the thread and closes the pty. Safe to call twice.
    void Stop();
    // The terminal side's path, e.g. /dev/pts/7 (empty before Start).
    const std::string& Path() const { return m_path; }
    // Paces output at this many bits per second (10 bits a byte); 0 = as fast
    // as the pty takes it. The pty itself never enforces a baud rate.
    void SetPacing(uint32_t baud) { m_pacingBaud = baud; }
    // Paces what the host writes too: its bytes are read at most at this
    // many bits per second (10 bits a byte), so the host's writes back up as
    // on a real line. 0 (the default) reads them as fast as they come.
    void SetInputPacing(uint32_t baud) { m_inputBaud = baud; }
    // While paused the host's bytes stay unread in the pty, so the host's
    // writes back up as they would behind a busy printer.
    void SetPaused(bool paused);
    // The terminal settings the host left on the pty. False before Start.
    bool TerminalSettings(termios* out) const;
    // Sink mode: the host's bytes are counted, not fed to the model
    // (benchmarks of the transport rather than of the parser).
    void SetSink(bool on) { m_sink = on; }
    // Bytes read from the host in all, in either mode.
    uint64_t BytesReceived() const { return m_bytes.load(); }
    // Waits until at least n bytes were read in all; false on time-out.
    bool WaitBytes(uint64_t n, int timeoutMs) const;
    // When the last reply bytes were handed to the pty: the steady clock
    // just before the write (benchmarks time a reader from there).
    std::chrono::steady_clock::time_point LastOutput() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastOutput.load()));
    }

private:
    void Pump();
    void WriteOut();

    PrinterModel& m_model;
    int m_master = -1;
    int m_slaveHold = -1;   // keeps the terminal alive between the host's opens
    OutputWake m_wake{m_model};
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_pacingBaud{0};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_sink{false};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastOutput{0};
    std::atomic<uint32_t> m_inputBaud{0};
    double m_inputCredit = 0;   // bytes the paced input may take now
    std::chrono::steady_clock::time_point m_inputLast{};
    Bytes m_pending;   // reply bytes the pty did not take yet
};

}  // namespace qvsim
