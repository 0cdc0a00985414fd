/*
 * Tries a path by opening it rather than by judging its permissions, closes it where only the
 * answer is wanted, and turns the system's error number into one reported failure.
 */
#include "file_args.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "exit_codes.h"

namespace qvcli {

bool CheckOutputFile(Reporter& reporter, const std::string& path) {
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::status(path, ec);
    // Taken before the probe, which creates a missing file: only a file made by the probe is
    // removed again.
    bool existed = std::filesystem::exists(st);
    int err = 0;
    if (std::filesystem::is_directory(st)) {
        err = EISDIR;
    } else if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
        // Appending leaves an existing file as it is, for the library to replace.
        std::fclose(f);
        if (!existed) std::remove(path.c_str());
    } else {
        err = errno;
    }
    if (err == 0) return true;
    reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE, path + ": cannot be written: " + std::strerror(err));
    return false;
}

std::FILE* OpenInputFile(Reporter& reporter, const std::string& path) {
    std::error_code ec;
    // fopen takes a folder for reading; its reads would fail later.
    std::FILE* f = nullptr;
    // fopen is skipped for a folder, so EISDIR stands as the reason; otherwise errno replaces it,
    // and counts only when f is null.
    int err = EISDIR;
    if (!std::filesystem::is_directory(path, ec)) {
        f = std::fopen(path.c_str(), "rb");
        err = errno;
    }
    if (!f) reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE, path + ": " + std::strerror(err));
    return f;
}

bool CheckInputFile(Reporter& reporter, const std::string& path) {
    std::FILE* f = OpenInputFile(reporter, path);
    if (f) std::fclose(f);
    return f != nullptr;
}

bool IsWriterFile(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Only A to Z are lowered, whatever the locale: LOGO.TLG counts as .tlg.
    for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return ext == ".bak" || ext == ".tlg" || ext == ".qvm";
}

}  // namespace qvcli
