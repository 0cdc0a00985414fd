// FdFile: the descriptor behind the file services (TReadFile, TWriteFile,
// TUpdateFile) on POSIX, with the calls they share. Every failure leaves
// its reason in LastPlatformError, naming the file opened.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvplatform {

class FdFile {
public:
    FdFile() = default;
    ~FdFile() { Close(); }
    FdFile(const FdFile&) = delete;
    FdFile& operator=(const FdFile&) = delete;

    // open(2) with flags (O_CLOEXEC added) and mode. With regularOnly, what
    // opens but is no regular file (a folder, a device, a FIFO) is closed
    // again and refused. False on failure; an open file is closed first.
    bool Open(const std::string& path, int flags, mode_t mode, bool regularOnly);
    // False when closing reports an error (data may not have reached the disk).
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Reads up to n bytes from the position. The count read (short only at
    // the end of the file), or -1 on a read error.
    int64_t Read(void* buf, size_t n);
    // Reads n bytes at offset without moving the position. False when the
    // file fails or ends first.
    bool ReadAt(uint64_t offset, void* buf, size_t n);
    // Writes all n bytes at the position. False on any failure.
    bool Write(const void* p, size_t n);
    // The file's size, or -1 (reason set).
    int64_t Size();
    // Moves the position to offset from the start. False on failure.
    bool SeekTo(uint64_t offset);

private:
    int fd_ = -1;
    std::string path_;   // for failure reports
};

}  // namespace qvplatform
