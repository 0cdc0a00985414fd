/*
 * Forwards the operations of a read-write file to a HandleFile held in an Impl defined here.
 * Create or OpenExisting comes first, the offset and write calls follow, and the destructor closes
 * the file.
 */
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
    // CREATE_ALWAYS empties a file that already exists; OpenExisting keeps its contents and fails
    // when there is none.
    return m->file.Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, true);
}

bool TUpdateFile::OpenExisting(const std::string& path) {
    return m->file.Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, true);
}

int64_t TUpdateFile::SystemSize() { return m->file.Size(); }

bool TUpdateFile::SystemSeek(uint64_t offset) { return m->file.SeekTo(offset); }

bool TUpdateFile::SystemReadAt(uint64_t offset, void* buf, size_t n) { return m->file.ReadAt(offset, buf, n); }

bool TUpdateFile::Write(const void* p, size_t n) { return m->file.Write(p, n); }

bool TUpdateFile::Close() { return m->file.Close(); }

bool TUpdateFile::IsOpen() const { return m->file.IsOpen(); }

// True for folders as well as files; a path whose attributes cannot be read counts as missing.
bool PathExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace qvplatform
