#include "platform/clock.h"

#include <windows.h>

namespace qvplatform {

uint32_t TickCount() { return ::GetTickCount(); }

void SleepMs(uint32_t ms) {
    if (VirtualSleep(ms)) return;
    ::Sleep(ms);
}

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
