// FileAccess: reading and writing whole files, folders and the private
// temporary folders that archive expansion uses. Paths are 8-bit names as the
// caller gives them. Every failure leaves its reason in LastPlatformError
// (last_error.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace qvplatform {

// A file open for reading; closed on destruction.
class TReadFile {
public:
    TReadFile();
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    // Opens path for reading. False when it cannot be opened or is not a regular file.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const;
    // Size in bytes, or -1 when unknown.
    int64_t Size() const;
    // Last-write time in local time. False when unknown.
    bool LastWriteLocal(std::tm* out) const;
    // Moves the read position to offset from the start. False on failure.
    bool Seek(uint64_t offset);
    // Reads up to n bytes. Returns the count read (short only at the end of the
    // file), or -1 on a read error.
    int64_t Read(void* buf, size_t n);

private:
    // The system's handle of the file, defined beside the system's code.
    struct Impl;
    std::unique_ptr<Impl> m;
};

// A file created for writing (a new file, or an existing regular file
// truncated; a link at the path is refused, never written through),
// readable by this user only where files carry their own access rights.
class TWriteFile {
public:
    TWriteFile();
    ~TWriteFile();
    TWriteFile(const TWriteFile&) = delete;
    TWriteFile& operator=(const TWriteFile&) = delete;

    // False when the file cannot be created.
    bool Create(const std::string& path);
    // Writes all n bytes. False on any failure.
    bool Write(const void* p, size_t n);
    // False when closing reports an error (data may not have reached the disk).
    bool Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

enum class PathKind { Missing, File, Folder, Link, Other };

// What is at path. With followLinks false a symbolic link is reported as Link.
PathKind GetPathKind(const std::string& path, bool followLinks);
// Creates the folder, for this user only where folders carry their own
// access rights. True when created or already a real folder (not a link to
// one).
bool MakeFolder(const std::string& path);
// Creates a fresh folder below the user's temporary folder, named prefix +
// random characters, that other users cannot enter. False on failure.
bool MakeTempFolder(const std::string& prefix, std::string* out);
// Deletes one file (or link).
bool RemoveFile(const std::string& path);
// Moves the file at from to to, replacing a file or link there (a link is
// replaced, never written through). False when the system cannot move it
// there in one step (another file system on POSIX, for one): the caller
// may copy instead.
bool MoveFileReplacing(const std::string& from, const std::string& to);
// Removes one empty folder.
bool RemoveFolder(const std::string& path);
// The names inside folder (without "." and ".."). False when it cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>* names);
// The current working folder, or an empty string.
std::string CurrentFolder();
// The whole content of a small file (a settings or map file) into *out.
// False when it cannot be read or holds more than maxBytes.
bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string* out);

}  // namespace qvplatform
