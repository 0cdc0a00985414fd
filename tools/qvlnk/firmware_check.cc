#include "firmware_check.h"

#include <cstdlib>

#include "printer_session.h"
#include "text_format.h"

namespace qvcli {

namespace {

int QVLNK_CDECL CollectFile(const qvlnk_file_info* f, void* user) {
    auto* self = static_cast<std::vector<CheckedFile>*>(user);
    // Entries with a non-zero code are left out, so they appear neither in the ID comparison nor
    // in the JSON.
    if (f->code != 0) return 0;
    CheckedFile c;
    c.path = f->path ? f->path : "";
    c.name = f->name ? f->name : c.path;
    c.kind = f->kind;
    c.version = f->version;
    c.printerId = f->printer_id;
    c.firmwareType = f->firmware_type;
    c.fileBytes = f->file_bytes;
    self->push_back(std::move(c));
    return 0;
}

bool IsArchive(const std::string& path) {
    std::string ext;
    size_t dot = path.find_last_of('.');
    if (dot != std::string::npos) ext = path.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return ext == "zip" || ext == "exe" || ext == "vfu";
}

struct VersionParts {
    std::string suffix;
    int32_t number = 0;
};

// "3.10 ESC/POS": major 3, minor 10, word ESC/POS; the number 3*100+10.
VersionParts SplitVersion(const std::string& text) {
    std::vector<std::string> tokens(1);
    for (char c : text) {
        if (c == '.' || c == ' ') tokens.emplace_back();
        else tokens.back() += c;
    }
    VersionParts v;
    v.number = std::atoi(tokens[0].c_str()) * 100 + (tokens.size() > 1 ? std::atoi(tokens[1].c_str()) : 0);
    if (tokens.size() > 2) v.suffix = tokens[2];
    return v;
}

}  // namespace

VersionOrder CompareVersions(const std::string& printer, const std::string& file) {
    if (printer == file) return VersionOrder::kSame;
    VersionParts p = SplitVersion(printer), f = SplitVersion(file);
    if (p.suffix != f.suffix) return VersionOrder::kUncomparable;
    if (p.number < f.number) return VersionOrder::kNewer;
    if (p.number == f.number) return VersionOrder::kSame;
    return VersionOrder::kOlder;
}

std::string FirmwareCheck::MainVersion() const {
    for (const CheckedFile& f : m_files)
        if (f.firmwareType == 'M' && !f.version.empty()) return f.version;
    return "";
}

bool FirmwareCheck::Run(const std::vector<std::string>& paths) {
    m_files.clear();
    m_reason.clear();
    std::vector<const char*> list;
    for (const std::string& p : paths) list.push_back(p.c_str());
    m_result = qvlnk_check_files(list.data(), list.size(), &CollectFile, &m_files);
    if (m_result != QVLNK_OK) {
        m_reason = ThreadLastError(m_result);
        return false;
    }
    return true;
}

std::string FirmwareCheck::MismatchWith(int32_t printerId) const {
    for (const CheckedFile& f : m_files) {
        // A negative ID on either side leaves nothing to compare, so the file is passed over; the
        // first real difference is the one returned.
        if (f.printerId < 0 || printerId < 0 || f.printerId == printerId) continue;
        bool archive = IsArchive(f.path);
        return Format("%s: %s is for printer ID %s, the printer is %s", BaseName(f.path).c_str(),
                      archive ? "package" : "file", Hex2(f.printerId).c_str(), Hex2(printerId).c_str());
    }
    return "";
}

Json FirmwareCheck::ToJson() const {
    Json files = Json::array();
    for (const CheckedFile& f : m_files) {
        Json j = Json::object();
        j["path"] = f.path;
        j["name"] = f.name;
        j["kind"] = f.kind;
        j["version"] = f.version;
        j["printer_id"] = f.printerId < 0 ? Json(nullptr) : Json(f.printerId);
        // The type is a character code: 77 becomes the string M, a negative value becomes null.
        j["firmware_type"] = f.firmwareType < 0 ? Json(nullptr) : Json(std::string(1, static_cast<char>(f.firmwareType)));
        j["file_bytes"] = f.fileBytes;
        files.push_back(j);
    }
    return files;
}

}  // namespace qvcli
