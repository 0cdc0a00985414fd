// HandleFile: the file handle behind the file services (TReadFile,
// TWriteFile, TUpdateFile) on Windows, with the calls they share. Every
// failure leaves its reason in LastPlatformError, naming the file opened.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvplatform {

class HandleFile {
public:
    HandleFile() = default;
    ~HandleFile() { Close(); }
    HandleFile(const HandleFile&) = delete;
    HandleFile& operator=(const HandleFile&) = delete;

    // CreateFileA with access and disposition. A file opened for writing is
    // not shared, and a link (reparse point) or folder at its path is
    // refused, never written through; one opened for reading only is shared
    // with other readers. With regularOnly, what opens but is no disk file
    // (a device such as NUL, a folder) is closed again and refused. False on
    // failure; an open file is closed first.
    bool Open(const std::string& path, DWORD access, DWORD disposition, bool regularOnly);
    // Closes, first flushing a file opened for writing. False when the flush
    // fails (data may not have reached the disk).
    bool Close();
    bool IsOpen() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return h_; }

    // Reads up to n bytes from the position. The count read (short only at
    // the end of the file), or -1 on a read error.
    int64_t Read(void* buf, size_t n);
    // Reads n bytes at offset (the position ends past them). False when
    // the file fails or ends first.
    bool ReadAt(uint64_t offset, void* buf, size_t n);
    // Writes all n bytes at the position. False on any failure.
    bool Write(const void* p, size_t n);
    // The file's size, or -1 (reason set).
    int64_t Size();
    // Moves the position to offset from the start. False on failure.
    bool SeekTo(uint64_t offset);

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    bool writing_ = false;
    std::string path_;   // for failure reports
};

}  // namespace qvplatform
