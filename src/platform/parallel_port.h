// ParallelPort: one open parallel-port device (an LPT name's target: /dev/lpN,
// or whatever the device map names, e.g. a pty in tests), with the time-out
// record and the status query of a Windows parallel-port handle. One object
// per open port; Read and Write may run on different threads at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qvplatform {

// The time-out record, in milliseconds (the parallel subset of a
// communications time-out record).
struct ParallelTimeouts {
    uint32_t readInterval = 0xFFFFFFFFu;
    uint32_t readMultiplier = 5;
    uint32_t readConstant = 50;
    uint32_t writeMultiplier = 5;
    uint32_t writeConstant = 2000;
};

// Bits of the status byte QueryStatus answers (the Windows parallel status).
constexpr uint8_t kParallelPaperEmpty = 0x04;
constexpr uint8_t kParallelOffLine = 0x08;
constexpr uint8_t kParallelPowerOff = 0x10;
constexpr uint8_t kParallelBusy = 0x40;
constexpr uint8_t kParallelSelected = 0x80;

// The Windows-style status byte of a Linux lp status register (LPGETSTATUS).
// The lp lines cannot tell "switched off" apart directly; a printer that is
// neither selected nor free of a fault is taken for one that has no power.
uint8_t ParallelStatusFromLp(int lpStatus);

class ParallelPort {
public:
    ParallelPort();
    ~ParallelPort();   // closes
    ParallelPort(const ParallelPort&) = delete;
    ParallelPort& operator=(const ParallelPort&) = delete;

    // Opens an existing device for reading and writing, not shared (a second
    // opener is refused). 1, or 0 when it cannot be opened or is held.
    int Open(const std::string& path);
    // Closes the device. Safe when closed; the caller ends Read/Write first.
    void Close();
    bool IsOpen() const;
    // The system's handle of the device as a number, or -1.
    intptr_t Handle() const;

    // Stores the time-out record used by Read and Write. 1, or 0 when closed.
    int SetTimeouts(const ParallelTimeouts& t);
    // The record in force. 1, or 0 when closed.
    int GetTimeouts(ParallelTimeouts* t) const;

    // Waits for input up to the total read time-out (multiplier x n +
    // constant), then returns at once with what is there (at most n).
    // Gives up early when *abort becomes nonzero. *got = count. 1 unless the
    // device failed.
    int Read(void* buf, uint32_t n, uint32_t* got, const std::atomic<int32_t>* abort = nullptr);
    // Writes n bytes, bounded by the total write time-out (multiplier x n +
    // constant; 0 = no bound). Gives up early when *abort becomes nonzero.
    // *written = count. 1 unless the device failed or the time-out ran out.
    int Write(const void* buf, uint32_t n, uint32_t* written, const std::atomic<int32_t>* abort = nullptr);

    // The printer's status byte (kParallel* bits). 1 with *status set, 0 when
    // closed or when the device has no status query (a pty, a FIFO).
    int QueryStatus(uint8_t* status) const;

private:
    // The system's handle, the device's name and the time-outs, defined
    // beside the system's code (posix/, win32/).
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace qvplatform
