/*
 * Wraps one descriptor together with the path it was opened with, so that failing calls can be
 * reported under that path. Open closes the old descriptor first and stores the new one only after
 * the checks have passed, so a failed Open leaves the object closed. Read, Write and SeekTo work
 * on the kernel's file position, while ReadAt leaves it alone. The transfer loops carry on after
 * short counts and signals.
 */
#include "platform/posix/fd_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace qvplatform {

bool FdFile::Open(const std::string& path, int flags, mode_t mode, bool regularOnly) {
    Close();
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        SetPlatformError("open", path);
        return false;
    }
    if (regularOnly) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) SetPlatformError("fstat", path);
        else if (S_ISDIR(st.st_mode)) SetPlatformError("open", path, EISDIR);
        else if (!S_ISREG(st.st_mode)) SetPlatformErrorText("open", path, "not a regular file");
        // st starts zeroed, so a failed fstat also counts as not regular here, and the descriptor
        // is closed instead of leaking.
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    path_ = path;
    return true;
}

bool FdFile::Close() {
    if (fd_ < 0) return true;
    const int r = ::close(fd_);
    if (r != 0) SetPlatformError("close", path_);
    // Forgotten even when close fails: Linux has released the number by then, and a second close
    // could hit a descriptor opened since.
    fd_ = -1;
    return r == 0;
}

int64_t FdFile::Read(void* buf, size_t n) {
    if (fd_ < 0) return -1;
    size_t done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
        const ssize_t r = ::read(fd_, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetPlatformError("read", path_);
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

bool FdFile::ReadAt(uint64_t offset, void* buf, size_t n) {
    if (fd_ < 0) return false;
    size_t have = 0;
    char* p = static_cast<char*>(buf);
    while (have < n) {
        // Buffer and file offset advance together: a request for 10 bytes at 100 that gets 4 goes
        // on with 6 bytes at 104.
        const ssize_t r = ::pread(fd_, p + have, n - have, static_cast<off_t>(offset + have));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            SetPlatformError("pread", path_);
            return false;
        }
        if (r == 0) {
            SetPlatformErrorText("pread", path_, "the file ended early");
            return false;
        }
        have += static_cast<size_t>(r);
    }
    return true;
}

bool FdFile::Write(const void* p, size_t n) {
    if (fd_ < 0) return false;
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd_, c, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            SetPlatformError("write", path_);
            return false;
        }
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int64_t FdFile::Size() {
    struct stat st {};
    if (fd_ < 0) return -1;
    if (::fstat(fd_, &st) != 0) {
        SetPlatformError("fstat", path_);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool FdFile::SeekTo(uint64_t offset) {
    if (fd_ < 0) return false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset)) return true;
    SetPlatformError("lseek", path_);
    return false;
}

}  // namespace qvplatform
