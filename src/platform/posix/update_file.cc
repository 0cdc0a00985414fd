// Created with mode 0600; a symbolic link at the path is never followed
// (O_NOFOLLOW).
#include "platform/update_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/fd_file.h"

namespace qvplatform {

struct TUpdateFile::Impl {
    FdFile file;
};

TUpdateFile::TUpdateFile() : m(std::make_unique<Impl>()) {}

TUpdateFile::~TUpdateFile() { Close(); }

bool TUpdateFile::Create(const std::string& path) {
    return m->file.Open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, false);
}

bool TUpdateFile::OpenExisting(const std::string& path) {
    return m->file.Open(path, O_RDWR | O_NOFOLLOW, 0, true);
}

bool TUpdateFile::SeekBeforeEnd(uint64_t nBack) {
    const int64_t end = m->file.Size();
    if (end < 0) return false;
    return m->file.SeekTo(static_cast<uint64_t>(end) > nBack ? static_cast<uint64_t>(end) - nBack : 0);
}

bool TUpdateFile::ReadBeforeEnd(uint64_t nBack, std::string* tail) {
    if (!tail) return false;
    const int64_t end = m->file.Size();
    if (end < 0) return false;
    const uint64_t at = static_cast<uint64_t>(end) > nBack ? static_cast<uint64_t>(end) - nBack : 0;
    tail->assign(static_cast<size_t>(static_cast<uint64_t>(end) - at), '\0');
    return m->file.ReadAt(at, tail->data(), tail->size()) && m->file.SeekTo(at);
}

bool TUpdateFile::Write(const void* p, size_t n) { return m->file.Write(p, n); }

bool TUpdateFile::Close() { return m->file.Close(); }

bool TUpdateFile::IsOpen() const { return m->file.IsOpen(); }

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qvplatform
