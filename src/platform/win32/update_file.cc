// Kept as a C runtime descriptor over a CreateFileA handle, as TReadFile is.
#include "platform/update_file.h"

#include <windows.h>
#include <io.h>
#include <fcntl.h>

#include "platform/last_error.h"

namespace qvplatform {
namespace {

HANDLE H(int fd) { return fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE; }

// A link (reparse point) or folder at the path is refused, never written through.
bool IsLinkOrFolder(const std::string& path) {
    DWORD attrs = ::GetFileAttributesA(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

int OpenAs(const std::string& path, DWORD disposition) {
    if (IsLinkOrFolder(path)) {
        SetPlatformErrorText("CreateFileA", path, "a link or folder is in the way");
        return -1;
    }
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetPlatformError("CreateFileA", path);
        return -1;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        SetPlatformErrorText("CreateFileA", path, "not a regular file");
        ::CloseHandle(h);
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) ::CloseHandle(h);
    return fd;
}

}  // namespace

TUpdateFile::~TUpdateFile() { Close(); }

bool TUpdateFile::Create(const std::string& path) {
    Close();
    fd_ = OpenAs(path, CREATE_ALWAYS);
    return fd_ >= 0;
}

bool TUpdateFile::OpenExisting(const std::string& path) {
    Close();
    fd_ = OpenAs(path, OPEN_EXISTING);
    return fd_ >= 0;
}

bool TUpdateFile::SeekBeforeEnd(uint64_t nBack) {
    if (fd_ < 0) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(H(fd_), &size)) {
        SetPlatformError("GetFileSizeEx", "");
        return false;
    }
    uint64_t end = static_cast<uint64_t>(size.QuadPart);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(end > nBack ? end - nBack : 0);
    if (::SetFilePointerEx(H(fd_), at, nullptr, FILE_BEGIN) != 0) return true;
    SetPlatformError("SetFilePointerEx", "");
    return false;
}

bool TUpdateFile::ReadBeforeEnd(uint64_t nBack, std::string* tail) {
    if (fd_ < 0 || !tail) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(H(fd_), &size)) return false;
    uint64_t end = static_cast<uint64_t>(size.QuadPart);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(end > nBack ? end - nBack : 0);
    tail->assign(static_cast<size_t>(end - static_cast<uint64_t>(at.QuadPart)), '\0');
    if (!::SetFilePointerEx(H(fd_), at, nullptr, FILE_BEGIN)) return false;
    size_t have = 0;
    while (have < tail->size()) {
        DWORD got = 0;
        if (!::ReadFile(H(fd_), &(*tail)[have], static_cast<DWORD>(tail->size() - have), &got, nullptr) || got == 0)
            return false;
        have += got;
    }
    return ::SetFilePointerEx(H(fd_), at, nullptr, FILE_BEGIN) != 0;
}

bool TUpdateFile::Write(const void* p, size_t n) {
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

bool TUpdateFile::Close() {
    if (fd_ < 0) return true;
    bool flushed = ::FlushFileBuffers(H(fd_)) != 0;
    if (!flushed) SetPlatformError("FlushFileBuffers", "");
    int r = ::_close(fd_);
    fd_ = -1;
    return flushed && r == 0;
}

bool PathExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace qvplatform
