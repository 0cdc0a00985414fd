/*
 * Takes the tick count and local time from Windows, while a sleep goes to VirtualSleep first and
 * reaches the system's Sleep only when that returns false.
 */
#include "platform/clock.h"

#include <windows.h>

#include "platform/win32/system_time.h"

namespace qvplatform {

uint32_t TickCount() { return ::GetTickCount(); }

void SleepMs(uint32_t ms) {
    if (VirtualSleep(ms)) return;
    ::Sleep(ms);
}

std::tm LocalTime() {
    SYSTEMTIME st{};
    ::GetLocalTime(&st);
    return TmFromSystemTime(st);
}

}  // namespace qvplatform
