#include "platform/ini_file.h"

#include <fstream>
#include <strings.h>

namespace qvplatform {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Cut(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

}  // namespace

std::string GetProfileString(const char* szSection, const char* szKey, const char* szDefault,
                             size_t nMaxChars, const char* szPath) {
    std::string fallback = Cut(szDefault ? szDefault : "", nMaxChars);
    if (!szSection || !szKey || !szPath) return fallback;
    std::ifstream in(szPath);
    if (!in) return fallback;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // A second section of the same name is not searched once the first ended.
            if (inSection) return fallback;
            inSection = strcasecmp(name.c_str(), szSection) == 0;
            continue;
        }
        if (!inSection) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (strcasecmp(Trim(t.substr(0, eq)).c_str(), szKey) != 0) continue;
        std::string value = Trim(t.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return Cut(value, nMaxChars);
    }
    return fallback;
}

}  // namespace qvplatform
