/*
 * Gives the program its file and folder access on Windows. The reading and writing classes each
 * keep a HandleFile behind a private Impl and forward to it, so handle ownership, flushing and
 * failure reasons are settled there. The free functions keep no state between calls: they pass a
 * path to the system's ANSI calls, in the process's code page, and report many of their failures
 * through SetPlatformError. GetPathKind sorts a path by its attributes, and MakeFolder relies on
 * it.
 */
#include "platform/file_access.h"

#include <windows.h>

#include <random>

#include "platform/last_error.h"
#include "platform/win32/handle_file.h"
#include "platform/win32/system_time.h"

namespace qvplatform {
namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

}  // namespace

struct TReadFile::Impl {
    HandleFile file;
};

TReadFile::TReadFile() : m(std::make_unique<Impl>()) {}

TReadFile::~TReadFile() { Close(); }

bool TReadFile::Open(const std::string& path) { return m->file.Open(path, GENERIC_READ, OPEN_EXISTING, true); }

void TReadFile::Close() { m->file.Close(); }

bool TReadFile::IsOpen() const { return m->file.IsOpen(); }

int64_t TReadFile::Size() const { return m->file.Size(); }

bool TReadFile::LastWriteLocal(std::tm* out) const {
    FILETIME written{};
    FILETIME local{};
    SYSTEMTIME st{};
    if (!m->file.IsOpen() || !out || !::GetFileTime(m->file.Handle(), nullptr, nullptr, &written)) return false;
    // The conversion uses the time zone and daylight-saving rule in force now, not the one at the
    // file's date: a file written at 12:00 in winter reads as 13:00 in summer.
    if (!::FileTimeToLocalFileTime(&written, &local) || !::FileTimeToSystemTime(&local, &st)) return false;
    *out = TmFromSystemTime(st);
    return true;
}

bool TReadFile::Seek(uint64_t offset) { return m->file.SeekTo(offset); }

int64_t TReadFile::Read(void* buf, size_t n) { return m->file.Read(buf, n); }

struct TWriteFile::Impl {
    HandleFile file;
};

TWriteFile::TWriteFile() : m(std::make_unique<Impl>()) {}

// The flush result is lost here; a caller who must know that the data reached the disk calls Close
// first and checks it.
TWriteFile::~TWriteFile() { Close(); }

// CREATE_ALWAYS empties an existing file. Unlike TReadFile::Open, this passes false for
// regularOnly, so a device is not turned away.
bool TWriteFile::Create(const std::string& path) { return m->file.Open(path, GENERIC_WRITE, CREATE_ALWAYS, false); }

bool TWriteFile::Write(const void* p, size_t n) { return m->file.Write(p, n); }

bool TWriteFile::Close() { return m->file.Close(); }

PathKind GetPathKind(const std::string& path, bool followLinks) {
    DWORD attrs = ::GetFileAttributesA(path.c_str());
    // Attributes that cannot be read for another reason, such as denied access, also count as
    // Missing.
    if (attrs == kNoAttributes) return PathKind::Missing;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !followLinks) return PathKind::Link;
    // Access 0 is enough to query attributes, and backup semantics are required to open a folder.
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through the link to its target.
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

// Creates only the last part of the path; its parents must exist. A link to a folder is not
// accepted as the folder, since GetPathKind answers Link when told not to follow.
bool MakeFolder(const std::string& path) {
    if (::CreateDirectoryA(path.c_str(), nullptr)) return true;
    SetPlatformError("CreateDirectoryA", path);
    return ::GetLastError() == ERROR_ALREADY_EXISTS && GetPathKind(path, false) == PathKind::Folder;
}

bool MakeTempFolder(const std::string& prefix, std::string* out) {
    char base[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof base, base);
    // A result above MAX_PATH is the size needed, and base then holds no usable path.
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
        // Subtracting 1 leaves out the terminating NUL, so the index runs from 0 to 35.
        for (int i = 0; i < 6; ++i) name += kLetters[rd() % (sizeof kLetters - 1)];
        // The folder inherits the user's temporary folder's access rights.
        if (::CreateDirectoryA(name.c_str(), nullptr)) {
            if (out) *out = name;
            return true;
        }
        // Creation itself tests whether the name is free, so no other process can slip in between.
        // Only a taken name is worth another try.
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

// Between volumes the move becomes a copy followed by a delete, so it is not one atomic step
// there.
bool MoveFileReplacing(const std::string& from, const std::string& to) {
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return true;
    SetPlatformError("MoveFileExA", to);
    return false;
}

// The system removes only an empty folder, so the contents must go first.
bool RemoveFolder(const std::string& path) {
    if (::RemoveDirectoryA(path.c_str())) return true;
    SetPlatformError("RemoveDirectoryA", path);
    return false;
}

// Found names are added after what the list already holds; names may be null.
bool ListFolder(const std::string& path, std::vector<std::string>* names) {
    // No name is no folder: the pattern "*" alone would list the current one.
    if (path.empty()) return false;
    WIN32_FIND_DATAA fd{};
    std::string pattern = path;
    // "C:\Temp" becomes "C:\Temp\*", while "C:\" gains no second separator.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    HANDLE h = ::FindFirstFileA(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        SetPlatformError("FindFirstFileA", path);
        // An empty drive root lacks even the "." entry, so there a search can match nothing
        // although the folder exists.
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
    // A longer path makes n the size needed instead of the length, and the answer is then empty.
    return (n > 0 && n <= MAX_PATH) ? std::string(buf, n) : std::string();
}

}  // namespace qvplatform
