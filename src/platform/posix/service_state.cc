#include "platform/service_state.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/settings.h"

extern char** environ;

namespace qvplatform {
namespace {

constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kSystemdRunDir = "/run/systemd/system";

// Service names are fixed by the callers; refuse anything that is not a
// plain unit name so that nothing odd reaches the child's argument vector.
bool IsPlainName(const char* s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (!std::isalnum(static_cast<unsigned char>(*s)) && *s != '_' && *s != '-') return false;
    return true;
}

int AskSystemd(const std::string& unit) {
    struct stat st{};
    if (stat(kSystemdRunDir, &st) != 0 || access(kSystemctl, X_OK) != 0) return 0;
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return 0;
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string a0 = "systemctl", a1 = "is-active", a2 = "--quiet";
    char* argv[] = {a0.data(), a1.data(), a2.data(), const_cast<char*>(unit.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, kSystemctl, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

}  // namespace

int IsServiceRunning(const char* szName) {
    if (!IsPlainName(szName)) return 0;
    std::string setting = std::string("QVLNK_SERVICE_") + szName;
    std::string forced = GetSetting(setting.c_str());
    if (!forced.empty()) return GetSettingBool(setting.c_str()) ? 1 : 0;
    return AskSystemd(std::string(szName) + ".service");
}

}  // namespace qvplatform
