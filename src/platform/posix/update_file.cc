#include "platform/update_file.h"
#include "platform/last_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvplatform {

TUpdateFile::~TUpdateFile() { Close(); }

bool TUpdateFile::Create(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) SetPlatformError("open", path);
    return fd_ >= 0;
}

bool TUpdateFile::OpenExisting(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        SetPlatformError("open", path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetPlatformErrorText("open", path, "not a regular file");
        Close();
        return false;
    }
    return true;
}

bool TUpdateFile::SeekBeforeEnd(uint64_t nBack) {
    if (fd_ < 0) return false;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        SetPlatformError("lseek", "");
        return false;
    }
    off_t at = static_cast<uint64_t>(end) > nBack ? end - static_cast<off_t>(nBack) : 0;
    if (::lseek(fd_, at, SEEK_SET) == at) return true;
    SetPlatformError("lseek", "");
    return false;
}

bool TUpdateFile::ReadBeforeEnd(uint64_t nBack, std::string* tail) {
    if (fd_ < 0 || !tail) return false;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    off_t at = static_cast<uint64_t>(end) > nBack ? end - static_cast<off_t>(nBack) : 0;
    tail->assign(static_cast<size_t>(end - at), '\0');
    size_t have = 0;
    while (have < tail->size()) {
        ssize_t r = ::pread(fd_, &(*tail)[have], tail->size() - have, at + static_cast<off_t>(have));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        have += static_cast<size_t>(r);
    }
    return ::lseek(fd_, at, SEEK_SET) == at;
}

bool TUpdateFile::Write(const void* p, size_t n) {
    if (fd_ < 0) return false;
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t w = ::write(fd_, c, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            SetPlatformError("write", "");
            return false;
        }
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool TUpdateFile::Close() {
    if (fd_ < 0) return true;
    int r = ::close(fd_);
    if (r != 0) SetPlatformError("close", "");
    fd_ = -1;
    return r == 0;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qvplatform
