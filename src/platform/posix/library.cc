#include "platform/library.h"

#include <dlfcn.h>

#include "platform/last_error.h"

namespace qvplatform {

Library::~Library() { Unload(); }

int Library::Load(const std::string& nameOrPath) {
    Unload();
    m_error.clear();
    if (nameOrPath.empty()) {
        m_error = "no library name";
        SetPlatformErrorText("dlopen", nameOrPath, m_error);
        return 0;
    }
    // Local binding: a middleware's "Open" or "Close" must never stand in
    // for another library's symbol of the same name.
    m_handle = ::dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = ::dlerror();
        m_error = e ? e : "cannot load";
        SetPlatformErrorText("dlopen", nameOrPath, m_error);
        return 0;
    }
    return 1;
}

void Library::Unload() {
    if (!m_handle) return;
    ::dlclose(m_handle);
    m_handle = nullptr;
}

void* Library::Symbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    ::dlerror();
    return ::dlsym(m_handle, name);
}

}  // namespace qvplatform
