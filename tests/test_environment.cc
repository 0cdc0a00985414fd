// Linked into every test program: the test build's settings, unless the
// caller's environment already chose (QVLNK_WAIT_SCALE=1 to run at real
// pauses). Runs before main, so before anything reads a setting.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        setenv("QVLNK_LOOPBACK_ONLY", "1", 0);
        setenv("QVLNK_WAIT_SCALE", "0.1", 0);
    }
} const g_testEnvironment;
}  // namespace
