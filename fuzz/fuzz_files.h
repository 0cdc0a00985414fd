// Shared by the file-parser and reader fuzz targets: a private scratch
// folder for the bytes each input is written to and the files the readers
// write.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzfiles {

constexpr const char* kNames[] = {"main.mot", "main.mox", "unit.bak", "pkg.zip", "QV", "cv.bin", "nv.bmp", "hosts"};

inline const std::string& Scratch();

inline void RemoveScratch() {
    for (const char* n : kNames) unlink((Scratch() + "/" + n).c_str());
    rmdir(Scratch().c_str());
}

inline const std::string& Scratch() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        const char* t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/qvfuzz-XXXXXX";
        char* made = mkdtemp(tmpl.data());
        if (made) atexit(&RemoveScratch);
        return std::string(made ? made : "/tmp");
    }());
    return dir;
}

// Writes the input to Scratch()/name and returns the path.
inline std::string Put(const char* name, const uint8_t* data, size_t size) {
    std::string path = Scratch() + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace fuzzfiles
