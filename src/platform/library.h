// Library: a shared library loaded at run time (a middleware's interface
// library), and the addresses of its entry points by name.
#pragma once
#include <initializer_list>
#include <string>

namespace qvplatform {

// The file name of shared library `stem` on this system ("libVantoPH.so",
// "VantoPH.dll"), to load by name.
std::string LibraryFileName(const char* stem);
// The same under `folders` below an install folder, each part after the
// system's separator ("/VANTO/Orvel/libOrvel.so", "\\VANTO\\Orvel\\Orvel.dll"):
// what a caller appends to the folder.
std::string LibraryPathUnder(std::initializer_list<const char*> folders, const char* stem);

class Library {
public:
    Library() = default;
    ~Library();   // unloads
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads `nameOrPath`: a bare name goes through the system's search order,
    // a path is loaded as it is. 1, or 0 (Error() and LastPlatformError say
    // why; Error() names the library). A library already loaded here is
    // unloaded first.
    int Load(const std::string& nameOrPath);
    // Unloads; entry points taken from it are invalid afterwards. Safe twice.
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }
    // The address of entry point `name`, or null when it is missing (the
    // reason in LastPlatformError).
    void* Symbol(const char* name) const;
    // The entry point cast to its declared type, or null.
    template <typename F>
    F Entry(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }
    // Why the last Load failed (empty after a success).
    const std::string& Error() const { return m_error; }

private:
    // The system's calls, defined in posix/ and win32/. Load and Symbol
    // leave the reason of a failure in LastPlatformError.
    static void* SystemLoad(const std::string& nameOrPath);
    static void SystemUnload(void* handle);
    static void* SystemSymbol(void* handle, const char* name);

    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace qvplatform
