/*
 * Copies SYSTEMTIME fields into a std::tm, whose years count from 1900 and months from 0: March
 * 2024 becomes 124, 2.
 */
#include "platform/win32/system_time.h"

namespace qvplatform {

std::tm TmFromSystemTime(const SYSTEMTIME& st) {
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
