// Environment and temporary folders for tests that run on Linux and, under
// Wine, on Windows.
#pragma once
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

namespace qvtest {

// Both the C runtime's copy (getenv, localtime) and the process environment
// (GetEnvironmentVariableA, which the library reads on Windows).
inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
    ::SetEnvironmentVariableA(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
    ::SetEnvironmentVariableA(name, nullptr);
#else
    unsetenv(name);
#endif
}

// Makes the C runtime read TZ again.
inline void ResetTimeZone() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

// A new, empty folder under the system's temporary folder.
inline std::string MakeTempFolder(const std::string& prefix) {
    std::random_device rd;
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path p =
            std::filesystem::temp_directory_path(ec) / (prefix + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(p, ec)) return p.string();
    }
    return std::string();
}

}  // namespace qvtest
