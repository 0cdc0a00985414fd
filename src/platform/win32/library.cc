/*
 * Loads DLLs, looks up their symbols and builds their file names for the Library class, passing
 * module handles as opaque pointers and reporting failed loads and lookups through
 * SetPlatformError.
 */
#include "platform/library.h"

#include <windows.h>

#include <vector>

#include "platform/last_error.h"

namespace qvplatform {
namespace {

std::wstring Widen(const std::string& s) {
    // Length -1 makes the count include the terminator: "ab" gives 3.
    int n = ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> buf(static_cast<size_t>(n));
    ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, buf.data(), n);
    return std::wstring(buf.data());
}

}  // namespace

void* Library::SystemLoad(const std::string& nameOrPath) {
    std::wstring wide = Widen(nameOrPath);
    // An empty name also ends here, because its conversion holds just the terminator.
    if (wide.empty()) {
        SetPlatformErrorText("LoadLibraryW", nameOrPath, "library name not in the system code page");
        return nullptr;
    }
    HMODULE h = ::LoadLibraryW(wide.c_str());
    if (!h) SetPlatformError("LoadLibraryW", nameOrPath);
    return reinterpret_cast<void*>(h);
}

// The system counts loads per module; once the last is released, pointers from SystemSymbol are no
// longer valid.
void Library::SystemUnload(void* handle) { ::FreeLibrary(reinterpret_cast<HMODULE>(handle)); }

void* Library::SystemSymbol(void* handle, const char* name) {
    void* p = reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
    if (!p) SetPlatformError("GetProcAddress", name);
    return p;
}

std::string LibraryFileName(const char* stem) { return std::string(stem) + ".dll"; }

// The result starts with a separator, to be appended to a root that has none at its end: folders
// "A" and "B" with stem "x" give "\A\B\x.dll".
std::string LibraryPathUnder(std::initializer_list<const char*> folders, const char* stem) {
    std::string path;
    for (const char* folder : folders) path += std::string("\\") + folder;
    return path + "\\" + LibraryFileName(stem);
}

}  // namespace qvplatform
