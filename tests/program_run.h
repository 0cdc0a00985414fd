// This build's programs run from a test as a user runs them: where burnix
// is (beside the test program), and a shell command's output and exit code.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qvtest {

inline std::filesystem::path BurnixPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "burnix";
}

// Runs command through the shell, appending its standard output to *text;
// its exit code, or -1 when it could not be run or did not exit.
inline int RunCommand(const std::string& command, std::string* text) {
    FILE* out = popen(command.c_str(), "r");
    if (!out) return -1;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text->append(buf, n);
    int status = pclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qvtest
