#include "support/zip_archive.h"

#include <minizip/unzip.h>

#include "platform/file_access.h"

namespace {

constexpr size_t kCopyChunk = 64 * 1024;
constexpr uint32_t kHostUnix = 3;
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeLink = 0120000;
constexpr uint32_t kFlagEncrypted = 1;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Reads the current member's directory entry.
bool CurrentMember(unzFile z, ZIP_MEMBER* m) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    std::string name(info.size_filename, '\0');
    if (info.size_filename &&
        unzGetCurrentFileInfo64(z, &info, name.data(), info.size_filename, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    m->Name = std::move(name);
    m->nSize = info.uncompressed_size;
    m->bFolder = !m->Name.empty() && IsSeparator(m->Name.back());
    m->bLink = ((info.version >> 8) & 0xFF) == kHostUnix &&
               ((info.external_fa >> 16) & kModeTypeMask) == kModeLink;
    m->bEncrypted = (info.flag & kFlagEncrypted) != 0;
    return true;
}

// Creates every folder on the way to relative path rel below root (all of
// rel when it names a folder).
bool MakeParents(const std::string& root, const std::string& rel, bool includeLast) {
    size_t pos = 0;
    while (true) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string::npos) {
            if (includeLast && pos < rel.size()) return qvplatform::MakeFolder(root + "/" + rel);
            return true;
        }
        if (!qvplatform::MakeFolder(root + "/" + rel.substr(0, slash))) return false;
        pos = slash + 1;
    }
}

}  // namespace

TZipArchive::~TZipArchive() { Close(); }

bool TZipArchive::Open(const std::string& path) {
    Close();
    hZip = unzOpen64(path.c_str());
    return hZip != nullptr;
}

void TZipArchive::Close() {
    if (hZip) unzClose(static_cast<unzFile>(hZip));
    hZip = nullptr;
}

bool TZipArchive::IsSafeMemberName(const std::string& name) {
    if (name.empty() || IsSeparator(name[0])) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == ':') return false;   // ':' also rules out drive letters
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        std::string part = name.substr(start, end - start);
        bool last = end >= name.size();
        if (part.empty() && !last) return false;      // "a//b"
        if (part == ".." || part == ".") return false;
        if (last) break;
        start = end + 1;
    }
    return true;
}

std::string TZipArchive::LocalName(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == '\\') c = '/';
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool TZipArchive::List(std::vector<ZIP_MEMBER>* out, size_t maxMembers) {
    if (!hZip) return false;
    unzFile z = static_cast<unzFile>(hZip);
    out->clear();
    int rc = unzGoToFirstFile(z);
    while (rc == UNZ_OK) {
        if (out->size() >= maxMembers) return false;
        ZIP_MEMBER m;
        if (!CurrentMember(z, &m)) return false;
        out->push_back(std::move(m));
        rc = unzGoToNextFile(z);
    }
    return rc == UNZ_END_OF_LIST_OF_FILE;
}

TZipArchive::Result TZipArchive::ExtractAll(const std::string& folder, uint64_t maxTotalBytes,
                                            size_t maxMembers, std::string* detail) {
    if (!hZip) return Result::NotOpen;
    unzFile z = static_cast<unzFile>(hZip);
    std::vector<ZIP_MEMBER> members;
    if (!List(&members, maxMembers)) return Result::Damaged;

    // Every name is checked before anything is written.
    uint64_t declared = 0;
    for (const ZIP_MEMBER& m : members) {
        if (!IsSafeMemberName(m.Name) || m.bLink) {
            if (detail) *detail = m.Name;
            return Result::UnsafeName;
        }
        if (m.bEncrypted) {
            if (detail) *detail = m.Name;
            return Result::Damaged;
        }
        declared += m.nSize;
        if (declared > maxTotalBytes) {
            if (detail) *detail = m.Name;
            return Result::TooLarge;
        }
    }

    std::vector<char> buf(kCopyChunk);
    uint64_t total = 0;
    size_t index = 0;
    for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z), ++index) {
        if (index >= members.size()) return Result::Damaged;
        const ZIP_MEMBER& m = members[index];
        if (detail) *detail = m.Name;
        std::string rel = LocalName(m.Name);
        if (m.bFolder) {
            if (!MakeParents(folder, rel, true)) return Result::WriteFailed;
            continue;
        }
        if (!MakeParents(folder, rel, false)) return Result::WriteFailed;
        if (unzOpenCurrentFile(z) != UNZ_OK) return Result::Damaged;
        qvplatform::TWriteFile out;
        if (!out.Create(folder + "/" + rel)) {
            unzCloseCurrentFile(z);
            return Result::WriteFailed;
        }
        uint64_t written = 0;
        for (;;) {
            int n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()));
            if (n < 0) {
                unzCloseCurrentFile(z);
                return Result::Damaged;
            }
            if (n == 0) break;
            total += static_cast<uint64_t>(n);
            written += static_cast<uint64_t>(n);
            if (total > maxTotalBytes) {
                unzCloseCurrentFile(z);
                return Result::TooLarge;
            }
            if (!out.Write(buf.data(), static_cast<size_t>(n))) {
                unzCloseCurrentFile(z);
                return Result::WriteFailed;
            }
        }
        // The CRC is only checked when the member was read to its declared end.
        int closeRc = unzCloseCurrentFile(z);
        if (closeRc != UNZ_OK || written != m.nSize) return Result::Damaged;
        if (!out.Close()) return Result::WriteFailed;
    }
    if (detail) detail->clear();
    return Result::Ok;
}
