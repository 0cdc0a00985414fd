// Linked into every test program: the test build's settings, unless the
// caller's environment already chose (QVLNK_WAIT_SCALE=1 to run at real
// pauses). Every other setting of the library is cleared, so each test
// starts from the defaults and sets what it relies on itself: a user's
// QVLNK_BROADCAST_ADDRESS or Japanese locale must not turn a test red.
// Runs before main, so before anything reads a setting.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "portable_env.h"

#ifdef _WIN32
#define QVTEST_ENVIRON _environ
#else
extern char** environ;
#define QVTEST_ENVIRON environ
#endif

namespace {

// What the caller may choose for a test run: the test build's settings and
// the tests' own switches.
constexpr const char* kKept[] = {"QVLNK_LOOPBACK_ONLY", "QVLNK_WAIT_SCALE", "QVLNK_UPDATE_GOLDEN",
                                 "QVLNK_HOSTILE_MEASURE"};
// Read by the library beside its own settings (the language of its texts).
constexpr const char* kAlsoCleared[] = {"LC_ALL", "LANG"};

bool Kept(const std::string& name) {
    for (const char* k : kKept)
        if (name == k) return true;
    return false;
}

void SetDefault(const char* name, const char* value) {
    const char* now = std::getenv(name);
    if (!now || !*now) qvtest::SetEnv(name, value);
}

void ClearCallersSettings() {
    std::vector<std::string> names;
    for (char** e = QVTEST_ENVIRON; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
        if (name.compare(0, 6, "QVLNK_") == 0 && !Kept(name)) names.push_back(name);
    }
    for (const char* n : kAlsoCleared) names.emplace_back(n);
    for (const std::string& n : names) qvtest::UnsetEnv(n.c_str());
}

struct TestEnvironment {
    TestEnvironment() {
        ClearCallersSettings();
        SetDefault("QVLNK_LOOPBACK_ONLY", "1");
        SetDefault("QVLNK_WAIT_SCALE", "0.1");
    }
};

// Before every other static object: the classic exports' engine context is
// built while the library's statics are, and it reads the wait scale then.
#if defined(__GNUC__)
const TestEnvironment g_testEnvironment __attribute__((init_priority(101)));
#else
const TestEnvironment g_testEnvironment;
#endif

}  // namespace
