#include "hosts_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "printer_session.h"
#include "qvlnk.h"
#include "target_key.h"

namespace qvcli {

namespace {

// Bounds: a hosts file is a list of names, not data.
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxTargets = 100000;
constexpr size_t kMaxLabels = 32;
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Cutting "\r" too makes files with Windows line ends read the same.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

}  // namespace

bool HostsList::ValidLabelKey(const std::string& key) {
    if (key.empty()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && (i == 0 || c < '0' || c > '9')) return false;
    }
    return true;
}

bool HostsList::AddLine(const std::string& source, int number, const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    std::string where = source + ": line " + std::to_string(number) + ": ";
    HostEntry entry;
    entry.line = number;
    auto addLabel = [&](const std::string& key, const std::string& value, const std::string& word) {
        if (!ValidLabelKey(key)) {
            m_error = where + "label \"" + word + "\": the key must be letters, digits and _, not starting with a digit";
            return false;
        }
        for (const auto& [k, v] : entry.labels)
            if (k == key) {
                m_error = where + "label \"" + key + "\" given twice";
                return false;
            }
        if (entry.labels.size() >= kMaxLabels) {
            m_error = where + "more than " + std::to_string(kMaxLabels) + " labels";
            return false;
        }
        entry.labels.emplace_back(key, value);
        return true;
    };
    if (line[0] == '{') {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("target") || !j["target"].is_string()) {
            m_error = where + "a JSON line without a \"target\" text";
            return false;
        }
        entry.target = j["target"].get<std::string>();
        if (j.contains("labels")) {
            if (!j["labels"].is_object()) {
                m_error = where + "\"labels\" is not an object";
                return false;
            }
            for (const auto& [k, v] : j["labels"].items()) {
                if (!v.is_string()) {
                    m_error = where + "label \"" + k + "\" is not a text";
                    return false;
                }
                if (!addLabel(k, v.get<std::string>(), k)) return false;
            }
        }
    } else {
        std::vector<std::string> words = Words(line);
        entry.target = words[0];
        for (size_t i = 1; i < words.size(); ++i) {
            size_t eq = words[i].find('=');
            if (eq == std::string::npos) continue;   // a word of discover's lines
            if (!addLabel(words[i].substr(0, eq), words[i].substr(eq + 1), words[i])) return false;
        }
    }
    int32_t kind = QVLNK_KIND_NONE;
    qvlnk_result r = qvlnk_check_target(entry.target.c_str(), &kind);
    if (r != QVLNK_OK) {
        m_error = where + ThreadLastError(r);
        return false;
    }
    std::string key = TargetKey(entry.target);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_keys[i] != key) continue;
        const HostEntry& first = m_entries[i];
        m_error = where + "'" + entry.target + "' is the printer of line " + std::to_string(first.line) + " ('" +
                  first.target + "'): listed twice";
        return false;
    }
    if (m_entries.size() >= kMaxTargets) {
        m_error = where + "more than " + std::to_string(kMaxTargets) + " targets";
        return false;
    }
    m_targets.push_back(entry.target);
    m_keys.push_back(std::move(key));
    m_entries.push_back(std::move(entry));
    return true;
}

bool HostsList::Read(const std::string& path) {
    m_entries.clear();
    m_targets.clear();
    m_keys.clear();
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
    bool first = true;
    while ((ch = std::fgetc(in)) != EOF) {
        if (ch == '\n') {
            if (first && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, 3);
            first = false;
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
    if (first && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, 3);
    if (!AddLine(source, number, line)) return false;
    if (m_entries.empty()) {
        m_error = source + ": no targets";
        return false;
    }
    return true;
}

}  // namespace qvcli
