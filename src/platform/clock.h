// Clock: the library's one source of time.
#pragma once
#include <cstdint>
#include <ctime>

namespace qvplatform {

// Milliseconds since an arbitrary start, monotonic (the GetTickCount role).
uint32_t TickCount();
// Monotonic milliseconds, 64-bit, for measuring durations.
uint64_t SteadyMillis();
// Sleeps exactly ms milliseconds; for response time-outs and polling, never scaled.
void SleepMs(uint32_t ms);
// A fixed pause waiting for a printer to restart or settle: ms x QVLNK_WAIT_SCALE.
void Wait(uint32_t ms);
// The factor Wait applies (QVLNK_WAIT_SCALE, default 1, clamped to 0..100).
double WaitScale();
// Microseconds spent in Wait by the whole process so far (benchmarks take
// the fixed pauses out of a run's wall time with it).
uint64_t WaitedMicros();
// Local calendar time now.
std::tm LocalTime();

}  // namespace qvplatform
