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
// A fixed pause of ms x scale (an engine context's own wait scale).
void WaitScaled(uint32_t ms, double scale);
// The factor Wait applies (QVLNK_WAIT_SCALE, default 1, clamped to 0..100).
double WaitScale();
// Microseconds spent in Wait by the whole process so far (benchmarks take
// the fixed pauses out of a run's wall time with it).
uint64_t WaitedMicros();
// For single-threaded drivers without a real device (fuzz targets): with
// it on, SleepMs and Wait do not sleep but move SteadyMillis on by their
// time, so every time-out passes at once. Off by default; never in the
// library's own use.
void SetVirtualSleeps(bool on);
// True (and the clock moved on by ms) when sleeps are virtual.
bool VirtualSleep(uint32_t ms);
// Local calendar time now.
std::tm LocalTime();

}  // namespace qvplatform
