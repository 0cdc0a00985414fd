/*
 * Gives POSIX systems a millisecond tick, a sleep and the local time.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace qvplatform {

uint32_t TickCount() { return static_cast<uint32_t>(SteadyMillis()); }

void SleepMs(uint32_t ms) {
    // A true result from VirtualSleep means that no real waiting follows.
    if (VirtualSleep(ms)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::tm LocalTime() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

}  // namespace qvplatform
