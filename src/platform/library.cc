// What a load checks and keeps: the same on every system.
#include "platform/library.h"

#include "platform/last_error.h"

namespace qvplatform {

Library::~Library() { Unload(); }

int Library::Load(const std::string& nameOrPath) {
    Unload();
    m_error.clear();
    if (nameOrPath.empty()) {
        SetPlatformErrorText("load", nameOrPath, "no library name");
        m_error = LastPlatformError().text;
        return 0;
    }
    m_handle = SystemLoad(nameOrPath);
    if (!m_handle) {
        // The loader's text, with the library's name where the text lacks
        // it (dlerror names it, LoadLibrary's message does not).
        m_error = LastPlatformError().text;
        if (m_error.find(nameOrPath) == std::string::npos) m_error = nameOrPath + ": " + m_error;
        return 0;
    }
    return 1;
}

void Library::Unload() {
    if (!m_handle) return;
    SystemUnload(m_handle);
    m_handle = nullptr;
}

void* Library::Symbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    return SystemSymbol(m_handle, name);
}

}  // namespace qvplatform
