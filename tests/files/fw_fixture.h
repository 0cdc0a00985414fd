// Test helpers over the firmware builders: files, a temporary folder that
// removes itself, and a scoped change of the current folder.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../tools/mkfirmware/firmware_maker.h"
#include "portable_env.h"

namespace fwfix {

using namespace fwmake;

inline void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline void WriteFile(const std::string& path, const std::string& s) { WriteFile(path, Text(s)); }

inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A fresh folder below the system's temporary folder, removed with its contents.
struct TempDir {
    std::string path;
    TempDir() : path(qvtest::MakeTempFolder("qvfiles-test")) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Runs the scope with the current folder changed, restoring it afterwards.
struct ChangeDir {
    std::filesystem::path old;
    explicit ChangeDir(const std::string& to) : old(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ChangeDir() { std::filesystem::current_path(old); }
};

}  // namespace fwfix
