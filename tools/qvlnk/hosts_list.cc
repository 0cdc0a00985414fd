#include "hosts_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "printer_session.h"
#include "qvlnk.h"

namespace qvcli {

namespace {

// Bounds: a hosts file is a list of names, not data.
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxTargets = 100000;

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

}  // namespace

bool HostsList::AddLine(const std::string& source, int number, const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    std::string where = source + ": line " + std::to_string(number) + ": ";
    std::string target;
    if (line[0] == '{') {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("target") || !j["target"].is_string()) {
            m_error = where + "a JSON line without a \"target\" text";
            return false;
        }
        target = j["target"].get<std::string>();
    } else {
        target = line.substr(0, line.find_first_of(" \t"));
    }
    int32_t kind = QVLNK_KIND_NONE;
    qvlnk_result r = qvlnk_check_target(target.c_str(), &kind);
    if (r != QVLNK_OK) {
        m_error = where + ThreadLastError(r);
        return false;
    }
    for (size_t i = 0; i < m_targets.size(); ++i) {
        if (m_targets[i] == target) {
            m_error = where + "'" + target + "' is listed twice (first on line " + std::to_string(m_lines[i]) + ")";
            return false;
        }
    }
    if (m_targets.size() >= kMaxTargets) {
        m_error = where + "more than " + std::to_string(kMaxTargets) + " targets";
        return false;
    }
    m_targets.push_back(target);
    m_lines.push_back(number);
    return true;
}

bool HostsList::Read(const std::string& path) {
    m_targets.clear();
    m_lines.clear();
    bool fromStdin = path == "-";
    std::string source = fromStdin ? "standard input" : path;
    std::FILE* in = fromStdin ? stdin : std::fopen(path.c_str(), "r");
    if (!in) {
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(fromStdin ? nullptr : in, &std::fclose);
    std::string line;
    int number = 1;
    int ch;
    while ((ch = std::fgetc(in)) != EOF) {
        if (ch == '\n') {
            if (!AddLine(source, number, line)) return false;
            line.clear();
            ++number;
            continue;
        }
        if (line.size() >= kMaxLine) {
            m_error = source + ": line " + std::to_string(number) + ": longer than " + std::to_string(kMaxLine) + " bytes";
            return false;
        }
        if (ch == '\0') {
            // A target is a C string further on: it would end here.
            m_error = source + ": line " + std::to_string(number) + ": a NUL byte (a hosts file is text)";
            return false;
        }
        line += static_cast<char>(ch);
    }
    if (std::ferror(in)) {
        m_error = source + ": " + std::strerror(errno);
        return false;
    }
    if (!AddLine(source, number, line)) return false;
    if (m_targets.empty()) {
        m_error = source + ": no targets";
        return false;
    }
    return true;
}

}  // namespace qvcli
