// Sha256: the SHA-256 digest (FIPS 180-4) of the files a rollout writes,
// their identity in the state journal and the report. Our own few lines,
// so that every build (the Windows one too) names files the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvcli {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t len);
    // The digest as 64 lowercase hex digits; the object is spent after it.
    std::string HexDigest();

    // The digest of a file's bytes; false with *error naming the file and
    // the system's reason.
    static bool OfFile(const std::string& path, std::string* hex, std::string* error);

private:
    void Block(const uint8_t* p);

    uint32_t m_h[8];
    uint8_t m_buf[64];
    size_t m_used = 0;
    uint64_t m_bytes = 0;
};

}  // namespace qvcli
