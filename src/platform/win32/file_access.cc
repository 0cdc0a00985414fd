// Files are opened with CreateFileA and kept as C runtime descriptors
// (_open_osfhandle), which is what the class holds.
#include "platform/file_access.h"

#include <windows.h>
#include <io.h>
#include <fcntl.h>

#include <random>

#include "platform/last_error.h"

namespace qvplatform {
namespace {

HANDLE H(int fd) { return fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE; }

int Adopt(HANDLE h, int flags) {
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) ::CloseHandle(h);
    return fd;
}

std::tm ToLocalTm(const FILETIME& utc) {
    FILETIME local{};
    SYSTEMTIME st{};
    ::FileTimeToLocalFileTime(&utc, &local);
    ::FileTimeToSystemTime(&local, &st);
    std::tm out{};
    out.tm_year = st.wYear - 1900;
    out.tm_mon = st.wMonth - 1;
    out.tm_mday = st.wDay;
    out.tm_hour = st.wHour;
    out.tm_min = st.wMinute;
    out.tm_sec = st.wSecond;
    out.tm_wday = st.wDayOfWeek;
    out.tm_isdst = -1;
    return out;
}

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

}  // namespace

TReadFile::~TReadFile() { Close(); }

bool TReadFile::Open(const std::string& path) {
    Close();
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetPlatformError("CreateFileA", path);
        return false;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        SetPlatformErrorText("CreateFileA", path, "not a regular file");
        ::CloseHandle(h);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return false;
    }
    fd_ = Adopt(h, _O_RDONLY | _O_BINARY);
    return fd_ >= 0;
}

void TReadFile::Close() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

int64_t TReadFile::Size() const {
    LARGE_INTEGER size{};
    if (fd_ < 0 || !::GetFileSizeEx(H(fd_), &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

bool TReadFile::LastWriteLocal(std::tm* out) const {
    FILETIME written{};
    if (fd_ < 0 || !out || !::GetFileTime(H(fd_), nullptr, nullptr, &written)) return false;
    *out = ToLocalTm(written);
    return true;
}

bool TReadFile::Seek(uint64_t offset) {
    if (fd_ < 0) return false;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    LARGE_INTEGER now{};
    return ::SetFilePointerEx(H(fd_), to, &now, FILE_BEGIN) && static_cast<uint64_t>(now.QuadPart) == offset;
}

int64_t TReadFile::Read(void* buf, size_t n) {
    if (fd_ < 0) return -1;
    size_t done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
        DWORD want = static_cast<DWORD>(n - done > 0x40000000u ? 0x40000000u : n - done);
        DWORD got = 0;
        if (!::ReadFile(H(fd_), p + done, want, &got, nullptr)) {
            SetPlatformError("ReadFile", "");
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

TWriteFile::~TWriteFile() { Close(); }

bool TWriteFile::Create(const std::string& path) {
    Close();
    // A link (reparse point) at the path is refused, not written through.
    DWORD attrs = ::GetFileAttributesA(path.c_str());
    if (attrs != kNoAttributes && (attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        SetPlatformErrorText("CreateFileA", path, "a link or folder is in the way");
        return false;
    }
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) SetPlatformError("CreateFileA", path);
    fd_ = Adopt(h, _O_WRONLY | _O_BINARY);
    return fd_ >= 0;
}

bool TWriteFile::Write(const void* p, size_t n) {
    if (fd_ < 0) return false;
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        DWORD chunk = static_cast<DWORD>(n > 0x40000000u ? 0x40000000u : n);
        DWORD written = 0;
        if (!::WriteFile(H(fd_), c, chunk, &written, nullptr) || written == 0) {
            SetPlatformError("WriteFile", "");
            return false;
        }
        c += written;
        n -= written;
    }
    return true;
}

bool TWriteFile::Close() {
    if (fd_ < 0) return true;
    bool flushed = ::FlushFileBuffers(H(fd_)) != 0;
    if (!flushed) SetPlatformError("FlushFileBuffers", "");
    int r = ::_close(fd_);
    fd_ = -1;
    return flushed && r == 0;
}

PathKind GetPathKind(const std::string& path, bool followLinks) {
    DWORD attrs = ::GetFileAttributesA(path.c_str());
    if (attrs == kNoAttributes) return PathKind::Missing;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !followLinks) return PathKind::Link;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Followed: what the link leads to, or Missing when it leads nowhere.
        HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return PathKind::Missing;
        BY_HANDLE_FILE_INFORMATION info{};
        bool ok = ::GetFileInformationByHandle(h, &info) != 0;
        ::CloseHandle(h);
        if (!ok) return PathKind::Other;
        attrs = info.dwFileAttributes;
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
    if (attrs & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::File;
}

bool MakeFolder(const std::string& path) {
    if (::CreateDirectoryA(path.c_str(), nullptr)) return true;
    SetPlatformError("CreateDirectoryA", path);
    return ::GetLastError() == ERROR_ALREADY_EXISTS && GetPathKind(path, false) == PathKind::Folder;
}

bool MakeTempFolder(const std::string& prefix, std::string* out) {
    char base[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) {
        SetPlatformError("GetTempPathA", "");
        return false;
    }
    std::string root(base, n);
    if (root.back() != '\\' && root.back() != '/') root += '\\';
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = root + prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[rd() % (sizeof kLetters - 1)];
        // The folder inherits the user's temporary folder's access rights.
        if (::CreateDirectoryA(name.c_str(), nullptr)) {
            if (out) *out = name;
            return true;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            SetPlatformError("CreateDirectoryA", name);
            return false;
        }
    }
    return false;
}

bool RemoveFile(const std::string& path) {
    if (::DeleteFileA(path.c_str())) return true;
    SetPlatformError("DeleteFileA", path);
    return false;
}

bool RemoveFolder(const std::string& path) {
    if (::RemoveDirectoryA(path.c_str())) return true;
    SetPlatformError("RemoveDirectoryA", path);
    return false;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
    // No name is no folder: the pattern "*" alone would list the current one.
    if (path.empty()) return false;
    WIN32_FIND_DATAA fd{};
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    HANDLE h = ::FindFirstFileA(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        SetPlatformError("FindFirstFileA", path);
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        if (std::string(fd.cFileName) == "." || std::string(fd.cFileName) == "..") continue;
        if (names) names->emplace_back(fd.cFileName);
    } while (::FindNextFileA(h, &fd));
    ::FindClose(h);
    return true;
}

std::string CurrentFolder() {
    char buf[MAX_PATH + 1];
    DWORD n = ::GetCurrentDirectoryA(sizeof buf, buf);
    return (n > 0 && n <= MAX_PATH) ? std::string(buf, n) : std::string();
}

}  // namespace qvplatform
