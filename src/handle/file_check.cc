/*
 * Loads each file with the same loader an update uses and turns the outcome into a callback for
 * each file read, or into one refusal with a one-line reason. Run walks the caller's list and
 * hands each name to CheckOne, which tests in a fixed order: the file opens, its extension is
 * known, the loader takes it, and it yielded at least one firmware file. A failure at any of these
 * steps goes through Refuse, which stores the text in m_reason and tells the callback. Run clears
 * m_reason at its start, so the text belongs to the latest run. For S-record files the text comes
 * from a second reading by FirstBadLine, because the loader itself gives only a code.
 */
#include "handle/file_check.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

#include "flashwriter/files/firmware_file_list.h"
#include "flashwriter/result_codes.h"
#include "platform/file_access.h"
#include "platform/last_error.h"
#include "support/debug.h"

namespace {

// A diagnosis reads at most this much of a broken file.
constexpr size_t kMaxScanBytes = 64u * 1024 * 1024;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 0x7F can have in a file name.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares against lower-case names without a dot, so the extension has to go through Lower first.
bool KindKnown(const std::string& ext) {
    for (const char* k : {"mot", "mox", "tlg", "qvm", "bak", "zip", "exe", "vfu"})
        if (ext == k) return true;
    return false;
}

// Returns -1 for a character that is no digit, so a caller can tell it from the value 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The buffer is sized to the limit first and then cut to what gcount says was read, so reaching
// the end of a short file is no failure. An empty file gives true and an empty text.
bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->resize(kMaxScanBytes);
    in.read(text->data(), static_cast<std::streamsize>(text->size()));
    text->resize(static_cast<size_t>(in.gcount()));
    return true;
}

// Why a file the loader refused with `code` was refused, without its name.
std::string Why(const std::string& location, const std::string& ext, int32_t code) {
    switch (code) {
    // The file is opened once more only to learn the system's reason. If that works, the trouble
    // lies in the content, and for a package that means it could not be expanded.
    case RC_FILE_OPEN: {
        std::FILE* f = std::fopen(location.c_str(), "rb");
        if (!f) return std::strerror(errno);
        std::fclose(f);
        if (ext == "zip" || ext == "exe" || ext == "vfu") return "not a package that can be expanded";
        return "cannot be read";
    }
    case RC_FILE_FORMAT: return "not in a format the writer takes";
    case RC_FILE_CONTENTS: {
        std::string text, what;
        if (ext == "mot" && ReadText(location, &text)) {
            size_t line = TFileCheck::FirstBadLine(text, &what);
            // CheckOne recognises a located fault by the opening "line ", so this wording and the
            // test there must change together. When the scan finds no bad line, the general
            // sentence below is used.
            if (line) return "line " + std::to_string(line) + ": " + what;
        }
        return "its records are not sound";
    }
    case RC_FILE_KIND: return "S1 records (16-bit addresses) are not taken";
    case RC_APP_MEMORY: return "too large to load";
    default: return "cannot be loaded (writer code " + std::to_string(code) + ")";
    }
}

}  // namespace

// Checks each record by form, byte count and checksum, and stops at the first fault. *what is
// written only when a line number is returned. For "S9030000FC" the bytes are 03 00 00 FC: the
// count 3 plus itself makes 4 bytes, and the sum 3 inverted is FC, so the line is sound.
size_t TFileCheck::FirstBadLine(const std::string& text, std::string* what) {
    size_t number = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed is still checked; start then moves past the end of the
        // text and the loop finishes.
        if (end == std::string::npos) end = text.size();
        // Counted before any line is skipped, so the number matches what an editor shows.
        ++number;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // Lines that do not begin with S and a digit are passed over, not reported.
        if (line.size() < 2 || (line[0] != 'S' && line[0] != 's') || !std::isdigit(static_cast<unsigned char>(line[1])))
            continue;
        std::vector<int> bytes;
        for (size_t i = 2; i < line.size(); i += 2) {
            int hi = HexDigit(line[i]);
            // A missing second digit counts as -1, so a line with an odd number of digits is
            // reported here and never reaches the length test.
            int lo = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
                *what = "not a hexadecimal digit";
                return number;
            }
            bytes.push_back(hi * 16 + lo);
        }
        // The count byte covers all that follows it but not itself, hence the + 1. The empty test
        // comes first because a bare "S1" has no bytes[0] to read.
        if (bytes.empty() || static_cast<size_t>(bytes[0]) + 1 != bytes.size()) {
            *what = "record length does not match its count";
            return number;
        }
        unsigned sum = 0;
        for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += static_cast<unsigned>(bytes[i]);
        // The checksum is the ones' complement of the low byte of the sum over all bytes before
        // it, the count included. The mask drops the higher bits that the inversion sets.
        if (static_cast<unsigned>(bytes.back()) != (~sum & 0xFFu)) {
            *what = "bad checksum";
            return number;
        }
    }
    return 0;
}

// Sets m_reason before the callback, since info.reason points into it. The pointers in info refer
// to strings that end with this file's check, so a callback has to copy what it wants to keep. Its
// return value is ignored, as the run ends here anyway.
qvlnk_result TFileCheck::Refuse(const std::string& path, const std::string& name, int32_t code,
                                const std::string& reason, qvlnk_file_fn callback, void* user) {
    m_reason = reason;
    if (callback) {
        qvlnk_file_info info;
        std::memset(&info, 0, sizeof info);
        info.size = sizeof info;
        info.path = path.c_str();
        info.name = name.c_str();
        info.code = code;
        info.reason = m_reason.c_str();
        // -1 marks both fields as not known, because the zeros from memset could be taken for real
        // values.
        info.printer_id = -1;
        info.firmware_type = -1;
        callback(&info, user);
    }
    return QVLNK_ERR_FILE;
}

// Returns QVLNK_OK also when the callback asked to stop; that wish travels back to Run through
// *stop.
qvlnk_result TFileCheck::CheckOne(const std::string& path, qvlnk_file_fn callback, void* user, bool* stop) {
    // Named as the caller named it.
    const std::string& shown = path;
    // A file that cannot be read (missing, a folder, forbidden) is named
    // with the system's reason, whatever its name says it holds.
    if (qvplatform::TReadFile f; !f.Open(path))
        return Refuse(path, shown, RC_FILE_OPEN, shown + ": " + qvplatform::LastPlatformError().text, callback, user);
    std::string ext = Lower(FileExtensionPart(path));
    if (!KindKnown(ext)) {
        return Refuse(path, shown, RC_FILE_FORMAT,
                      shown + ": not a firmware, logo, memory, backup or package file (mot, mox, tlg, qvm, bak, zip, exe, vfu)",
                      callback, user);
    }
    // The writer's own loader, quiet: its log lines go nowhere.
    TDebug quiet;
    quiet.SetLevel(-1);
    TFirmwareFileList list(&quiet);
    int32_t code = list.AddFile(path);
    if (code != RC_UPDATE_OK) {
        std::string location = path, member;
        if (ext == "zip" || ext == "exe" || ext == "vfu") {
            // The member that failed: the first one whose text shows a fault.
            for (const TFirmwareFileList::NAME_ENTRY& e : list.NameList) {
                std::string why = Why(e.Location, Lower(FileExtensionPart(e.Name)), code);
                if (why.rfind("line ", 0) == 0) {
                    member = FileNamePart(e.Name);
                    return Refuse(path, member, code, shown + ": " + member + ": " + why, callback, user);
                }
            }
        }
        return Refuse(path, shown, code, shown + ": " + Why(location, ext, code), callback, user);
    }
    // The loader can succeed and still leave an empty list, for instance when nothing in a package
    // was taken, so this is refused separately.
    if (list.Count() == 0) return Refuse(path, shown, RC_FILE_OPEN, shown + ": holds no firmware file", callback, user);
    for (uint32_t i = 0; i < list.Count() && !*stop; ++i) {
        const TFirmwareFile* f = list.File(i);
        if (!f || !callback) continue;
        qvlnk_file_info info;
        std::memset(&info, 0, sizeof info);
        info.size = sizeof info;
        info.path = path.c_str();
        info.name = f->Name.c_str();
        info.code = 0;
        info.reason = "";
        // Only three characters are kept, and the comparison below relies on the lower-case form.
        std::snprintf(info.kind, sizeof info.kind, "%s", Lower(f->Extension).substr(0, 3).c_str());
        bool firmware = info.kind == std::string("mot") || info.kind == std::string("mox");
        info.printer_id = firmware ? f->PrinterID : -1;
        // The cast keeps type bytes above 0x7F positive, so that they cannot be mistaken for the
        // -1 that stands for no type.
        info.firmware_type = f->FirmwareType ? static_cast<unsigned char>(f->FirmwareType) : -1;
        std::snprintf(info.version, sizeof info.version, "%s", f->VersionString.c_str());
        info.file_bytes = f->DataSize;
        if (callback(&info, user) != 0) *stop = true;
    }
    return QVLNK_OK;
}

qvlnk_result TFileCheck::Run(const char* const* files, size_t n, qvlnk_file_fn callback, void* user) {
    m_reason.clear();
    if (!files && n) {
        m_reason = "check files: no file list";
        return QVLNK_ERR_INVALID_ARGUMENT;
    }
    if (n == 0) {
        m_reason = "check files: no files";
        return QVLNK_ERR_INVALID_ARGUMENT;
    }
    bool stop = false;
    // Files are checked one after another, so those before a failing or unnamed entry have already
    // gone to the callback. A stop from the callback ends the run with QVLNK_OK, although the
    // later files were not looked at.
    for (size_t i = 0; i < n && !stop; ++i) {
        if (!files[i] || !*files[i]) {
            // The position is given counting from 1.
            m_reason = "check files: file " + std::to_string(i + 1) + " has no name";
            return QVLNK_ERR_INVALID_ARGUMENT;
        }
        qvlnk_result r = CheckOne(files[i], callback, user, &stop);
        if (r != QVLNK_OK) return r;
    }
    return QVLNK_OK;
}
