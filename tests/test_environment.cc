// Linked into every test program: the test build's settings, unless the
// caller's environment already chose (QVLNK_WAIT_SCALE=1 to run at real
// pauses). Runs before main, so before anything reads a setting.
#include <cstdlib>

#include "portable_env.h"

namespace {

void SetDefault(const char* name, const char* value) {
    const char* now = std::getenv(name);
    if (!now || !*now) qvtest::SetEnv(name, value);
}

struct TestEnvironment {
    TestEnvironment() {
        SetDefault("QVLNK_LOOPBACK_ONLY", "1");
        SetDefault("QVLNK_WAIT_SCALE", "0.1");
    }
} const g_testEnvironment;

}  // namespace
