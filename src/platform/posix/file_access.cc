#include "platform/file_access.h"
#include "platform/last_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qvplatform {

TReadFile::~TReadFile() { Close(); }

bool TReadFile::Open(const std::string& path) {
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetPlatformError("open", path);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) SetPlatformError("open", path, EISDIR);
        else SetPlatformErrorText("open", path, "not a regular file");
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void TReadFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int64_t TReadFile::Size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool TReadFile::LastWriteLocal(std::tm* out) const {
    struct stat st;
    if (fd_ < 0 || !out || ::fstat(fd_, &st) != 0) return false;
    time_t t = st.st_mtime;
    return ::localtime_r(&t, out) != nullptr;
}

bool TReadFile::Seek(uint64_t offset) {
    if (fd_ < 0) return false;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t TReadFile::Read(void* buf, size_t n) {
    if (fd_ < 0) return -1;
    size_t done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
        ssize_t r = ::read(fd_, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetPlatformError("read", "");
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

TWriteFile::~TWriteFile() { Close(); }

bool TWriteFile::Create(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) SetPlatformError("open", path);
    return fd_ >= 0;
}

bool TWriteFile::Write(const void* p, size_t n) {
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

bool TWriteFile::Close() {
    if (fd_ < 0) return true;
    int r = ::close(fd_);
    if (r != 0) SetPlatformError("close", "");
    fd_ = -1;
    return r == 0;
}

PathKind GetPathKind(const std::string& path, bool followLinks) {
    struct stat st;
    int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    if (S_ISLNK(st.st_mode)) return PathKind::Link;
    return PathKind::Other;
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    SetPlatformError("mkdir", path);
    return errno == EEXIST && GetPathKind(path, false) == PathKind::Folder;
}

bool MakeTempFolder(const std::string& prefix, std::string* out) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = (base && *base) ? base : "/tmp";
    if (tmpl.back() != '/') tmpl += '/';
    tmpl += prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        SetPlatformError("mkdtemp", tmpl);
        return false;
    }
    std::string made = buf.data();
    // A relative TMPDIR would make the folder move with the current folder.
    if (made[0] != '/') made = CurrentFolder() + "/" + made;
    if (out) *out = made;
    return true;
}

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    SetPlatformError("unlink", path);
    return false;
}

bool RemoveFolder(const std::string& path) {
    if (::rmdir(path.c_str()) == 0) return true;
    SetPlatformError("rmdir", path);
    return false;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
    DIR* d = ::opendir(path.c_str());
    if (!d) {
        SetPlatformError("opendir", path);
        return false;
    }
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (names) names->emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
}

std::string CurrentFolder() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace qvplatform
