/*
 * Carries out file and folder services with POSIX calls. The reading and writing classes pass
 * their work to an FdFile, which holds the descriptor from opening to closing and reports its own
 * failures. The free functions work on paths and keep no state between calls; those that create,
 * move, remove or list record the failing call before they return false.
 */
#include "platform/file_access.h"
#include "platform/last_error.h"
#include "platform/posix/fd_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qvplatform {

// Files are created with mode 0600 and folders with 0700; a symbolic link
// at a path that is written is never followed (O_NOFOLLOW). Temporary
// folders go below $TMPDIR, or /tmp.
struct TReadFile::Impl {
    FdFile file;
};

// Impl is complete only in this file, so construction and destruction live here. The methods use m
// unchecked because it is set from the start.
TReadFile::TReadFile() : m(std::make_unique<Impl>()) {}

TReadFile::~TReadFile() { Close(); }

// A folder also opens with O_RDONLY, so the last argument is needed to refuse it. The mode is 0
// because nothing is created.
bool TReadFile::Open(const std::string& path) { return m->file.Open(path, O_RDONLY, 0, true); }

void TReadFile::Close() { m->file.Close(); }

bool TReadFile::IsOpen() const { return m->file.IsOpen(); }

int64_t TReadFile::Size() const { return m->file.Size(); }

bool TReadFile::LastWriteLocal(std::tm* out) const {
    struct stat st;
    if (!m->file.IsOpen() || !out || ::fstat(m->file.Fd(), &st) != 0) return false;
    time_t t = st.st_mtime;
    return ::localtime_r(&t, out) != nullptr;
}

bool TReadFile::Seek(uint64_t offset) { return m->file.SeekTo(offset); }

int64_t TReadFile::Read(void* buf, size_t n) { return m->file.Read(buf, n); }

struct TWriteFile::Impl {
    FdFile file;
};

TWriteFile::TWriteFile() : m(std::make_unique<Impl>()) {}

// The result of Close is lost here; a caller that must know whether closing failed calls Close
// itself first.
TWriteFile::~TWriteFile() { Close(); }

bool TWriteFile::Create(const std::string& path) {
    return m->file.Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, false);
}

bool TWriteFile::Write(const void* p, size_t n) { return m->file.Write(p, n); }

bool TWriteFile::Close() { return m->file.Close(); }

PathKind GetPathKind(const std::string& path, bool followLinks) {
    struct stat st;
    int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    // A link whose target is gone is Missing when links are followed, but Link when they are not.
    if (r != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    if (S_ISLNK(st.st_mode)) return PathKind::Link;
    return PathKind::Other;
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    SetPlatformError("mkdir", path);
    // Relies on SetPlatformError leaving errno as mkdir set it. lstat is used so that a link to a
    // folder does not count.
    return errno == EEXIST && GetPathKind(path, false) == PathKind::Folder;
}

bool MakeTempFolder(const std::string& prefix, std::string* out) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = (base && *base) ? base : "/tmp";
    if (tmpl.back() != '/') tmpl += '/';
    tmpl += prefix + "XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated copy.
    // With TMPDIR=/var/tmp and prefix "ab", the template is /var/tmp/abXXXXXX.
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

bool MoveFileReplacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    SetPlatformError("rename", to);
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
        // Names are appended in the system's order, without clearing the vector; a null vector
        // only tests that the folder opens.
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
