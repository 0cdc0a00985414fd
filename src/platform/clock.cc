// The parts of the clock that need no system call: the same on every system.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/settings.h"

namespace qvplatform {
namespace {
std::atomic<uint64_t> g_nWaitedMicros{0};
std::atomic<bool> g_fVirtualSleeps{false};
std::atomic<uint64_t> g_nVirtualMs{0};
}  // namespace

void SetVirtualSleeps(bool on) { g_fVirtualSleeps = on; }

bool VirtualSleep(uint32_t ms) {
    if (!g_fVirtualSleeps.load(std::memory_order_relaxed)) return false;
    g_nVirtualMs += ms > 0 ? ms : 1;
    return true;
}

// The steady clock (on Windows the performance counter, not GetTickCount64:
// the tick count moves in steps of the system timer, about 16 ms, too
// coarse to measure waits by).
uint64_t SteadyMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + g_nVirtualMs.load();
}

double WaitScale() {
    static const double scale = [] {
        std::string v = GetSetting("QVLNK_WAIT_SCALE");
        if (v.empty()) return 1.0;
        char* end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || d < 0) return 1.0;
        return d > 100 ? 100.0 : d;
    }();
    return scale;
}

void Wait(uint32_t ms) { WaitScaled(ms, WaitScale()); }

void WaitScaled(uint32_t ms, double scale) {
    double scaled = ms * scale;
    if (VirtualSleep(static_cast<uint32_t>(scaled))) return;
    auto start = std::chrono::steady_clock::now();
    // In microseconds: a scaled pause below one millisecond is still a pause.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(scaled * 1000)));
    g_nWaitedMicros += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

uint64_t WaitedMicros() { return g_nWaitedMicros.load(); }

}  // namespace qvplatform
