// Created with mode 0600; a symbolic link at the path is never followed
// (O_NOFOLLOW).
#include "platform/update_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/fd_file.h"

namespace qvplatform {

// Keeps the descriptor type out of the public header.
struct TUpdateFile::Impl {
    FdFile file;
};

TUpdateFile::TUpdateFile() : m(std::make_unique<Impl>()) {}

// The result of this close is lost; a caller that must know whether it succeeded calls Close
// itself.
TUpdateFile::~TUpdateFile() { Close(); }

bool TUpdateFile::Create(const std::string& path) {
    // O_TRUNC empties a file already there, which keeps its old mode: 0600 applies only to a new
    // file. O_NOFOLLOW covers just the last path component.
    return m->file.Open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, false);
}

bool TUpdateFile::OpenExisting(const std::string& path) {
    return m->file.Open(path, O_RDWR | O_NOFOLLOW, 0, true);
}

int64_t TUpdateFile::SystemSize() { return m->file.Size(); }

bool TUpdateFile::SystemSeek(uint64_t offset) { return m->file.SeekTo(offset); }

bool TUpdateFile::SystemReadAt(uint64_t offset, void* buf, size_t n) { return m->file.ReadAt(offset, buf, n); }

bool TUpdateFile::Write(const void* p, size_t n) { return m->file.Write(p, n); }

bool TUpdateFile::Close() { return m->file.Close(); }

bool TUpdateFile::IsOpen() const { return m->file.IsOpen(); }

bool PathExists(const std::string& path) {
    // lstat looks at the link itself, so a dangling symbolic link exists. Any failure, such as a
    // directory without search permission, reads as absent.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qvplatform
