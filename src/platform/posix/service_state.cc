// The systemd unit "<name>.service", when systemd runs; "not running"
// otherwise.
#include "platform/system_service_state.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/last_error.h"

// POSIX leaves this declaration to the program; the child gets the caller's environment through
// it.
extern char** environ;

namespace qvplatform {
namespace {

constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kSystemdRunDir = "/run/systemd/system";

}  // namespace

// Returns 1 only when systemctl exits with status 0. A failed check also gives 0, but leaves a
// platform error behind, while an inactive unit sets none here. The name must not be null.
int SystemServiceRunning(const char* name) {
    const std::string unit = std::string(name) + ".service";
    struct stat st{};
    // This directory exists only when systemd is the running init, so an installed but idle
    // systemctl is not asked.
    if (::stat(kSystemdRunDir, &st) != 0) {
        SetPlatformError("stat", kSystemdRunDir);
        return 0;
    }
    if (::access(kSystemctl, X_OK) != 0) {
        SetPlatformError("access", kSystemctl);
        return 0;
    }
    posix_spawn_file_actions_t fa;
    int rc = posix_spawn_file_actions_init(&fa);
    if (rc != 0) {
        SetPlatformError("posix_spawn", unit, rc);
        return 0;
    }
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string a0 = "systemctl", a1 = "is-active", a2 = "--quiet";
    char* argv[] = {a0.data(), a1.data(), a2.data(), const_cast<char*>(unit.c_str()), nullptr};
    pid_t pid = 0;
    rc = posix_spawn(&pid, kSystemctl, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns its error number instead of setting errno, hence the explicit rc.
    if (rc != 0) {
        SetPlatformError("posix_spawn", kSystemctl, rc);
        return 0;
    }
    int status = 0;
    // Waiting also reaps the child; a signal merely restarts the wait.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            SetPlatformError("waitpid", kSystemctl);
            return 0;
        }
    }
    // A child killed by a signal has no exit status and counts as not running.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

}  // namespace qvplatform
