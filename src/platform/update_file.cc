// Positions near the end: the same on every system.
#include "platform/update_file.h"

namespace qvplatform {

bool TUpdateFile::SeekBeforeEnd(uint64_t nBack) {
    const int64_t end = SystemSize();
    if (end < 0) return false;
    // Comparing before subtracting keeps the unsigned difference from wrapping: with 4 bytes and
    // nBack 10 the position is 0.
    return SystemSeek(static_cast<uint64_t>(end) > nBack ? static_cast<uint64_t>(end) - nBack : 0);
}

bool TUpdateFile::ReadBeforeEnd(uint64_t nBack, std::string* tail) {
    if (!tail) return false;
    const int64_t end = SystemSize();
    if (end < 0) return false;
    const uint64_t at = static_cast<uint64_t>(end) > nBack ? static_cast<uint64_t>(end) - nBack : 0;
    tail->assign(static_cast<size_t>(static_cast<uint64_t>(end) - at), '\0');
    // With 100 bytes and nBack 16, bytes 84 to 99 are read; the seek back to 84 makes the next
    // Write replace them.
    return SystemReadAt(at, tail->data(), tail->size()) && SystemSeek(at);
}

}  // namespace qvplatform
