#include "platform/library.h"

#include <windows.h>

#include <vector>

#include "platform/last_error.h"

namespace qvplatform {
namespace {

std::wstring Widen(const std::string& s) {
    int n = ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> buf(static_cast<size_t>(n));
    ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, buf.data(), n);
    return std::wstring(buf.data());
}

}  // namespace

Library::~Library() { Unload(); }

int Library::Load(const std::string& nameOrPath) {
    Unload();
    m_error.clear();
    if (nameOrPath.empty()) {
        m_error = "no library name";
        SetPlatformErrorText("LoadLibraryW", nameOrPath, m_error);
        return 0;
    }
    std::wstring wide = Widen(nameOrPath);
    if (wide.empty()) {
        m_error = "library name not in the system code page";
        SetPlatformErrorText("LoadLibraryW", nameOrPath, m_error);
        return 0;
    }
    HMODULE h = ::LoadLibraryW(wide.c_str());
    if (!h) {
        SetPlatformError("LoadLibraryW", nameOrPath);
        m_error = LastPlatformError().text;
        return 0;
    }
    m_handle = reinterpret_cast<void*>(h);
    return 1;
}

void Library::Unload() {
    if (!m_handle) return;
    ::FreeLibrary(reinterpret_cast<HMODULE>(m_handle));
    m_handle = nullptr;
}

void* Library::Symbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(m_handle), name));
}

}  // namespace qvplatform
