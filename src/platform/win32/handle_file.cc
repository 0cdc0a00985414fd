/*
 * Wraps one Win32 file handle with synchronous reads, writes and seeks that share the system's
 * file position. Open takes ownership of the handle only after its checks pass, and the other
 * operations test IsOpen or the handle before using it. Close flushes written data before
 * releasing the handle. The path stored by Open names the file in later failure reports.
 */
#include "platform/win32/handle_file.h"

#include "platform/last_error.h"

namespace qvplatform {
namespace {

// The most one ReadFile or WriteFile call is given.
constexpr size_t kMaxChunk = 0x40000000u;

// A path whose attributes cannot be read answers false, which lets Open go on to create a new file
// there.
bool IsLinkOrFolder(const std::string& path) {
    const DWORD attrs = ::GetFileAttributesA(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace

bool HandleFile::Open(const std::string& path, DWORD access, DWORD disposition, bool regularOnly) {
    Close();
    const bool writing = (access & GENERIC_WRITE) != 0;
    // This must come before CreateFileA, since CREATE_ALWAYS would already have emptied an
    // existing file by the time a handle could be examined.
    if (writing && IsLinkOrFolder(path)) {
        SetPlatformErrorText("CreateFileA", path, "a link or folder is in the way");
        return false;
    }
    // Opening for reading also fails while another program holds the file open for writing,
    // because write sharing is not granted.
    const DWORD share = writing ? 0 : FILE_SHARE_READ;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (writing ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetPlatformError("CreateFileA", path);
        return false;
    }
    // These checks work on the open handle rather than the path, so they describe exactly what was
    // opened.
    if (regularOnly) {
        BY_HANDLE_FILE_INFORMATION info{};
        bool regular = false;
        if (::GetFileType(h) != FILE_TYPE_DISK) SetPlatformErrorText("CreateFileA", path, "not a regular file");
        else if (!::GetFileInformationByHandle(h, &info)) SetPlatformError("GetFileInformationByHandle", path);
        else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) SetPlatformErrorText("CreateFileA", path, "a folder");
        else regular = true;
        if (!regular) {
            ::CloseHandle(h);
            return false;
        }
    }
    // The members change only here, so a failed Open leaves the object closed.
    h_ = h;
    writing_ = writing;
    path_ = path;
    return true;
}

bool HandleFile::Close() {
    // Closing twice is harmless, which lets the destructor run after an explicit Close.
    if (h_ == INVALID_HANDLE_VALUE) return true;
    bool ok = true;
    if (writing_ && !::FlushFileBuffers(h_)) {
        SetPlatformError("FlushFileBuffers", path_);
        ok = false;
    }
    // CloseHandle stands first in the condition so that it runs even after a failed flush; testing
    // ok second keeps the flush's reason from being overwritten.
    if (!::CloseHandle(h_) && ok) {
        SetPlatformError("CloseHandle", path_);
        ok = false;
    }
    h_ = INVALID_HANDLE_VALUE;
    return ok;
}

int64_t HandleFile::Read(void* buf, size_t n) {
    if (!IsOpen()) return -1;
    size_t done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
        // A request of 2.5 GiB becomes calls of 1, 1 and 0.5 GiB, each of which fits a DWORD.
        const DWORD want = static_cast<DWORD>(n - done > kMaxChunk ? kMaxChunk : n - done);
        DWORD got = 0;
        if (!::ReadFile(h_, p + done, want, &got, nullptr)) {
            SetPlatformError("ReadFile", path_);
            return -1;
        }
        // Success with zero bytes marks the end of the file. Without this exit the loop would
        // never finish on a short file.
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

bool HandleFile::ReadAt(uint64_t offset, void* buf, size_t n) {
    if (!SeekTo(offset)) return false;
    const int64_t got = Read(buf, n);
    if (got < 0) return false;
    // A short count is not an error to Read, so the reason for it is set here; a negative count
    // already has one from ReadFile.
    if (static_cast<uint64_t>(got) == n) return true;
    SetPlatformErrorText("ReadFile", path_, "the file ended early");
    return false;
}

bool HandleFile::Write(const void* p, size_t n) {
    if (!IsOpen()) return false;
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const DWORD chunk = static_cast<DWORD>(n > kMaxChunk ? kMaxChunk : n);
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as failure, as the loop would otherwise
        // repeat it forever.
        if (!::WriteFile(h_, c, chunk, &written, nullptr) || written == 0) {
            SetPlatformError("WriteFile", path_);
            return false;
        }
        c += written;
        n -= written;
    }
    return true;
}

int64_t HandleFile::Size() {
    if (!IsOpen()) return -1;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h_, &size)) {
        SetPlatformError("GetFileSizeEx", path_);
        return -1;
    }
    return static_cast<int64_t>(size.QuadPart);
}

bool HandleFile::SeekTo(uint64_t offset) {
    if (!IsOpen()) return false;
    LARGE_INTEGER to{};
    // An offset above the signed 64-bit maximum turns negative here, and the system refuses to
    // seek before the start. Seeking past the end succeeds.
    to.QuadPart = static_cast<LONGLONG>(offset);
    LARGE_INTEGER now{};
    if (::SetFilePointerEx(h_, to, &now, FILE_BEGIN) && static_cast<uint64_t>(now.QuadPart) == offset) return true;
    SetPlatformError("SetFilePointerEx", path_);
    return false;
}

}  // namespace qvplatform
