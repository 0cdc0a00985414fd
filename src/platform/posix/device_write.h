// WriteDevice: the bounded write to a non-blocking device descriptor that
// SerialPort and ParallelPort share on POSIX.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace qvplatform {

// Writes n bytes to fd (opened O_NONBLOCK), waiting for room at most
// totalMs in all (0 = no bound), looking at *abort every few milliseconds.
// *written = count. 1, or 0 with the reason in LastPlatformError (naming
// path) when the device failed, the time ran out or *abort became nonzero.
int WriteDevice(int fd, const std::string& path, const void* buf, uint32_t n, uint64_t totalMs, uint32_t* written,
                const std::atomic<int32_t>* abort);

}  // namespace qvplatform
