// UpdateFile: a file written in place, either created afresh or an existing
// regular file continued from a position near its end (an upload file that
// grows by later uploads). A link at the path is refused, never written
// through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qvplatform {

class TUpdateFile {
public:
    TUpdateFile();
    ~TUpdateFile();
    TUpdateFile(const TUpdateFile&) = delete;
    TUpdateFile& operator=(const TUpdateFile&) = delete;

    // Creates the file (or empties an existing one), readable by this user
    // only where files carry their own access rights. False on failure.
    bool Create(const std::string& path);
    // Opens an existing regular file for reading and writing. False on failure.
    bool OpenExisting(const std::string& path);
    // Places the write position nBack bytes before the end (at the start
    // when the file is shorter). False on failure.
    bool SeekBeforeEnd(uint64_t nBack);
    // Reads the last nBack bytes (all of a shorter file) into *tail and
    // places the write position where they begin. False on failure.
    bool ReadBeforeEnd(uint64_t nBack, std::string* tail);
    // Writes all n bytes at the write position. False on any failure.
    bool Write(const void* p, size_t n);
    // False when closing reports an error.
    bool Close();
    bool IsOpen() const;

private:
    // The system's calls on the open file, defined in posix/ and win32/:
    // the size (-1 on failure), a move of the position, and n bytes read at
    // offset (all of them, or false). Each leaves a failure's reason.
    int64_t SystemSize();
    bool SystemSeek(uint64_t offset);
    bool SystemReadAt(uint64_t offset, void* buf, size_t n);

    // The system's handle of the file, defined beside the system's code.
    struct Impl;
    std::unique_ptr<Impl> m;
};

// True when a file (or anything else) exists at path.
bool PathExists(const std::string& path);

}  // namespace qvplatform
