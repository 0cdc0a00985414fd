/*
 * Finds, opens and writes to the Unix-domain socket of a local listener. DeploymentChannelOpen
 * takes the address from DeploymentChannelPath, connects, and hands out the descriptor only once
 * the peer's user has been checked; the caller then passes it to DeploymentChannelWrite and ends
 * with DeploymentChannelClose. The descriptor is not kept here, so the caller owns it.
 */
#include "platform/deployment_channel.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/last_error.h"
#include "platform/settings.h"

namespace qvplatform {

namespace {
constexpr const char* kChannelName = "VantoPrinterDeployment";
}

std::string DeploymentChannelPath() {
    std::string path = GetSetting("QVLNK_DEPLOYMENT_SOCKET");
    if (!path.empty()) return path;
    std::string dir = GetSetting("XDG_RUNTIME_DIR");
    if (dir.empty()) return "";
    return dir + "/" + kChannelName;
}

int DeploymentChannelOpen() {
    std::string path = DeploymentChannelPath();
    sockaddr_un addr{};
    // The path needs room for its closing zero, hence >=: with the 108 bytes Linux gives sun_path,
    // 107 characters fit.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        SetPlatformError("connect", path, path.empty() ? ENOENT : ENAMETOOLONG);
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetPlatformError("socket", path);
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        SetPlatformError("connect", path);
        close(fd);
        return -1;
    }
    // Only a listener of this user (or the system) gets the report.
    ucred cred{};
    socklen_t len = sizeof cred;
    // Done before the descriptor is returned, so a refused listener gets no data; a failed query
    // counts as a refusal.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != getuid() && cred.uid != 0)) {
        SetPlatformErrorText("connect", path, "the listener belongs to another user");
        close(fd);
        return -1;
    }
    return fd;
}

int DeploymentChannelWrite(int hChannel, const void* pData, size_t n) {
    if (hChannel < 0) return 0;
    const char* p = static_cast<const char*>(pData);
    while (n > 0) {
        // Without MSG_NOSIGNAL a listener that has gone away would raise SIGPIPE, which by default
        // ends the process.
        ssize_t w = send(hChannel, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            SetPlatformError("send", DeploymentChannelPath(), w < 0 ? errno : EPIPE);
            return 0;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

void DeploymentChannelClose(int hChannel) {
    if (hChannel >= 0) close(hChannel);
}

}  // namespace qvplatform
