#include "platform/clock.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/settings.h"

namespace qvplatform {

// The performance counter, not GetTickCount64: the tick count moves in
// steps of the system timer (about 16 ms), too coarse to measure waits by.
uint64_t SteadyMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t TickCount() { return ::GetTickCount(); }

void SleepMs(uint32_t ms) { ::Sleep(ms); }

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

namespace {
std::atomic<uint64_t> g_nWaitedMicros{0};
}

void Wait(uint32_t ms) {
    double scaled = ms * WaitScale();
    auto start = std::chrono::steady_clock::now();
    // Sleep has millisecond steps; a scaled pause below one is still a pause.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(scaled * 1000)));
    g_nWaitedMicros += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

uint64_t WaitedMicros() { return g_nWaitedMicros.load(); }

std::tm LocalTime() {
    SYSTEMTIME st{};
    ::GetLocalTime(&st);
    std::tm out{};
    out.tm_year = st.wYear - 1900;
    out.tm_mon = st.wMonth - 1;
    out.tm_mday = st.wDay;
    out.tm_hour = st.wHour;
    out.tm_min = st.wMinute;
    out.tm_sec = st.wSecond;
    out.tm_wday = st.wDayOfWeek;
    out.tm_isdst = -1;
    return out;
}

}  // namespace qvplatform
