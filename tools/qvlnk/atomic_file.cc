#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qvcli {

namespace {

std::string TempPath(const std::string& path) { return path + ".tmp"; }

std::string Folder(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

#if defined(_WIN32)
std::string SystemReason(DWORD code) {
    char buf[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, sizeof buf, nullptr);
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}
#endif

}  // namespace

bool AtomicFile::Replace(const std::string& path, const std::string& text, std::string* error) {
    std::string temp = TempPath(path);
#if defined(_WIN32)
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = temp + ": cannot be written: " + SystemReason(GetLastError());
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size() &&
              FlushFileBuffers(h);
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (ok) code = GetLastError();
        DeleteFileA(temp.c_str());
        *error = path + ": cannot be written: " + SystemReason(code);
        return false;
    }
    return true;
#else
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = temp + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    int savedErrno = errno;
    bool ok = off == text.size() && ::fsync(fd) == 0;
    if (off == text.size() && !ok) savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (ok) savedErrno = errno;
        ::unlink(temp.c_str());
        *error = path + ": cannot be written: " + std::strerror(savedErrno);
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    int dir = ::open(Folder(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
#endif
}

bool AtomicFile::CanReplace(const std::string& path, std::string* error) {
    std::string temp = TempPath(path);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        *error = path + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    std::remove(temp.c_str());
    return true;
}

}  // namespace qvcli
