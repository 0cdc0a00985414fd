// The record and its text; the OS's part is in posix/ and win32/.
#include "platform/last_error.h"

namespace qvplatform {
namespace {
thread_local PlatformError t_error;
}  // namespace

void SetPlatformError(const char* call, const std::string& object, int32_t code) {
    t_error.code = code;
    t_error.call = call ? call : "";
    t_error.object = object;
    t_error.text = PlatformErrorText(code);
}

void SetPlatformErrorText(const char* call, const std::string& object, const std::string& text) {
    t_error.code = 0;
    t_error.call = call ? call : "";
    t_error.object = object;
    t_error.text = text;
}

// Refers to this thread's live record, which the next failure overwrites; a caller that needs the
// reason across further calls must take a copy.
const PlatformError& LastPlatformError() { return t_error; }

void ClearPlatformError() { t_error = PlatformError{}; }

void RestorePlatformError(const PlatformError& e) { t_error = e; }

std::string DescribePlatformError(const PlatformError& e) {
    // An object alone is not a failure. Separators appear only between parts that are there: call
    // "load", no object and text "no library name" give "load: no library name".
    if (e.call.empty() && e.text.empty()) return "";
    std::string s = e.call;
    if (!e.object.empty()) s += (s.empty() ? "" : " ") + e.object;
    if (!e.text.empty()) s += (s.empty() ? "" : ": ") + e.text;
    return s;
}

}  // namespace qvplatform
