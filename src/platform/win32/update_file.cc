#include "platform/update_file.h"

#include <windows.h>

#include "platform/win32/handle_file.h"

namespace qvplatform {

struct TUpdateFile::Impl {
    HandleFile file;
};

TUpdateFile::TUpdateFile() : m(std::make_unique<Impl>()) {}

TUpdateFile::~TUpdateFile() { Close(); }

bool TUpdateFile::Create(const std::string& path) {
    return m->file.Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, true);
}

bool TUpdateFile::OpenExisting(const std::string& path) {
    return m->file.Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, true);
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
    return m->file.SeekTo(at) && m->file.Read(tail->data(), tail->size()) == static_cast<int64_t>(tail->size()) &&
           m->file.SeekTo(at);
}

bool TUpdateFile::Write(const void* p, size_t n) { return m->file.Write(p, n); }

bool TUpdateFile::Close() { return m->file.Close(); }

bool TUpdateFile::IsOpen() const { return m->file.IsOpen(); }

bool PathExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace qvplatform
