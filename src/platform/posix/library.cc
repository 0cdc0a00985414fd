/*
 * Loads shared libraries through dlopen and builds their file names and paths. A failed load or
 * lookup returns null and records dlerror's text.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include "platform/last_error.h"

namespace qvplatform {

void* Library::SystemLoad(const std::string& nameOrPath) {
    // Local binding: a middleware's "Open" or "Close" must never stand in
    // for another library's symbol of the same name.
    void* h = ::dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        SetPlatformErrorText("dlopen", nameOrPath, e ? e : "cannot load");
    }
    return h;
}

void Library::SystemUnload(void* handle) { ::dlclose(handle); }

// The first dlerror call discards any older message, so the text read after a failed dlsym belongs
// to this lookup.
void* Library::SystemSymbol(void* handle, const char* name) {
    ::dlerror();
    void* p = ::dlsym(handle, name);
    if (!p) {
        const char* e = ::dlerror();
        SetPlatformErrorText("dlsym", name, e ? e : "no such entry point");
    }
    return p;
}

std::string LibraryFileName(const char* stem) { return "lib" + std::string(stem) + ".so"; }

// Folders {"opt", "x"} with stem "y" give /opt/x/liby.so; an empty list gives /liby.so.
std::string LibraryPathUnder(std::initializer_list<const char*> folders, const char* stem) {
    std::string path;
    for (const char* folder : folders) path += std::string("/") + folder;
    return path + "/" + LibraryFileName(stem);
}

}  // namespace qvplatform
