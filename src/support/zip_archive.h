// TZipArchive: lists and extracts the members of a ZIP archive, also one with
// a program stub in front (self-extracting exe/vfu). Extraction writes only
// below the folder it is given: names that are absolute, carry a drive letter,
// climb with "..", or are symbolic links are refused, and the total number of
// bytes written is bounded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_access.h"

struct ZIP_MEMBER {
    std::string Name;        // as stored in the archive
    uint64_t nSize = 0;      // uncompressed size the directory declares
    bool bFolder = false;    // a folder entry (name ends with / or \)
    bool bLink = false;      // a symbolic link (Unix-made entry)
    bool bEncrypted = false;
};

class TZipArchive {
public:
    enum class Result { Ok, NotOpen, Damaged, UnsafeName, TooLarge, WriteFailed };

    TZipArchive() = default;
    ~TZipArchive();
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    // Opens the archive. False when the file is missing or holds no readable
    // ZIP directory.
    bool Open(const std::string& path);
    void Close();

    // Every member in directory order. False on a damaged directory or when
    // the archive has more than maxMembers members.
    bool List(std::vector<ZIP_MEMBER>* out, size_t maxMembers);

    // Extracts every member below folder (which must exist). Refuses the whole
    // archive before writing anything when a member is unsafe; stops with
    // TooLarge once more than maxTotalBytes would be written; Damaged on a
    // CRC or size mismatch or an encrypted member. detail names the member.
    Result ExtractAll(const std::string& folder, uint64_t maxTotalBytes, size_t maxMembers,
                      std::string* detail);

    // True when a member may be extracted under this name.
    static bool IsSafeMemberName(const std::string& name);
    // The relative path a member is written to: backslashes become slashes.
    static std::string LocalName(const std::string& name);

private:
    struct ENTRY;   // one central-directory record with what extraction needs

    bool ReadDirectory(std::vector<ENTRY>* out, size_t maxMembers);
    Result ExtractMember(const ENTRY& e, const std::string& path, uint64_t maxTotalBytes, uint64_t* total);
    bool ReadAt(uint64_t offset, void* buf, size_t n);

    qvplatform::TReadFile File;
    bool bOpen = false;
    uint64_t nFileSize = 0;
    uint64_t nDirStart = 0;   // where the central directory is in the file
    uint64_t nDirSize = 0;
    uint64_t nEntries = 0;
    uint64_t nShift = 0;      // stub length: added to every offset the directory gives
};
