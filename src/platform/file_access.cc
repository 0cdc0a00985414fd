// Built on the file services alone: the same on every system.
#include "platform/file_access.h"

#include "platform/last_error.h"

namespace qvplatform {

bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string* out) {
    TReadFile f;
    if (!f.Open(path)) return false;
    const int64_t size = f.Size();
    if (size < 0) return false;
    if (static_cast<uint64_t>(size) > maxBytes) {
        SetPlatformErrorText("read", path, "larger than " + std::to_string(maxBytes) + " bytes");
        return false;
    }
    // One byte more than the size tells whether the file grew meanwhile.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    const int64_t got = f.Read(text.data(), text.size());
    if (got < 0) return false;
    if (static_cast<uint64_t>(got) > maxBytes) {
        SetPlatformErrorText("read", path, "larger than " + std::to_string(maxBytes) + " bytes");
        return false;
    }
    text.resize(static_cast<size_t>(got));
    if (out) *out = std::move(text);
    return true;
}

}  // namespace qvplatform
