// The C calendar record of a Windows SYSTEMTIME, for the clock and the
// file services.
#pragma once
#include <windows.h>

#include <ctime>

namespace qvplatform {

// The fields as they stand (no zone conversion); daylight saving unknown.
std::tm TmFromSystemTime(const SYSTEMTIME& st);

}  // namespace qvplatform
