// The named pipe \\.\pipe\VantoPrinterDeployment, one message per
// connection. Kept in the descriptor-sized handle the interface gives:
// kernel handle values fit in 32 bits.
#include "platform/deployment_channel.h"

#include <windows.h>

#include <vector>

#include "platform/last_error.h"
#include "platform/settings.h"

namespace qvplatform {
namespace {

constexpr const char* kPipePath = "\\\\.\\pipe\\VantoPrinterDeployment";

// Reverses the narrowing done in DeploymentChannelOpen, going through intptr_t so that the int is
// widened to pointer size before it becomes a handle.
HANDLE H(int h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

// The user a process runs as, copied out of its token.
bool ProcessUser(HANDLE process, std::vector<BYTE>* sid) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    // This first call has no buffer and is expected to fail; it only reports the size needed. If
    // size stays 0, the second call is skipped and the function returns false.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size ? size : 1);
    bool ok = size && ::GetTokenInformation(token, TokenUser, info.data(), size, &size);
    ::CloseHandle(token);
    if (!ok) return false;
    PSID s = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    // The SID that s points to lies inside info, which is freed on return, so its bytes are copied
    // out by length.
    DWORD len = ::GetLengthSid(s);
    sid->assign(static_cast<BYTE*>(s), static_cast<BYTE*>(s) + len);
    return true;
}

// Only a listener of this user (or the system) gets the report.
bool ServerIsOurs(HANDLE pipe) {
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &pid)) return false;
    HANDLE server = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!server) return false;
    std::vector<BYTE> theirs, ours;
    bool known = ProcessUser(server, &theirs) && ProcessUser(::GetCurrentProcess(), &ours);
    ::CloseHandle(server);
    // When either user cannot be determined the server is refused, so a failed lookup never counts
    // as a match.
    if (!known) return false;
    if (::EqualSid(theirs.data(), ours.data())) return true;
    return ::IsWellKnownSid(theirs.data(), WinLocalSystemSid) != 0;
}

}  // namespace

std::string DeploymentChannelPath() {
    std::string path = GetSetting("QVLNK_DEPLOYMENT_SOCKET");
    return path.empty() ? std::string(kPipePath) : path;
}

int DeploymentChannelOpen() {
    std::string path = DeploymentChannelPath();
    // The identification level lets the pipe's server learn who the client is but not act in the
    // client's name. OPEN_EXISTING means the call fails when no such pipe exists.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetPlatformError("CreateFileA", path);
        return -1;
    }
    // The path may come from the setting and name something other than a pipe, so the type is
    // checked before the server's user. Both checks come before the handle is returned, hence
    // before a byte is written.
    if (::GetFileType(h) != FILE_TYPE_PIPE || !ServerIsOurs(h)) {
        SetPlatformErrorText("CreateFileA", path, "not a pipe of this user's");
        ::CloseHandle(h);
        return -1;
    }
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

int DeploymentChannelWrite(int hChannel, const void* pData, size_t n) {
    if (hChannel < 0) return 0;
    const char* p = static_cast<const char*>(pData);
    while (n > 0) {
        // Long data goes out in pieces of at most 65536 bytes: 150000 bytes take writes of 65536,
        // 65536 and 18928 when each is taken whole.
        DWORD chunk = static_cast<DWORD>(n > 0x10000u ? 0x10000u : n);
        DWORD written = 0;
        // A successful write of 0 bytes counts as failure too, since n would not shrink and the
        // loop would not end.
        if (!::WriteFile(H(hChannel), p, chunk, &written, nullptr) || written == 0) {
            SetPlatformError("WriteFile", DeploymentChannelPath());
            return 0;
        }
        // Advancing by what was written, not by chunk, makes the next round resend the rest of a
        // short write.
        p += written;
        n -= written;
    }
    return 1;
}

void DeploymentChannelClose(int hChannel) {
    if (hChannel >= 0) ::CloseHandle(H(hChannel));
}

}  // namespace qvplatform
