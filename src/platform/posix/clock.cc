#include "platform/clock.h"
#include "platform/settings.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace qvplatform {

uint64_t SteadyMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t TickCount() { return static_cast<uint32_t>(SteadyMillis()); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(scaled * 1000)));
    g_nWaitedMicros += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

uint64_t WaitedMicros() { return g_nWaitedMicros.load(); }

std::tm LocalTime() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

}  // namespace qvplatform
