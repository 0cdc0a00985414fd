// The stub middleware libraries (sim/stub_*.cc) for the port-handler and
// relay-service transport tests: where the build put them, a folder tree
// that the transports' library settings point at, and the stub's control
// entry points.
#pragma once
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "transports/net_sim_fixture.h"

namespace qvtest {

// bin/<test> -> lib/libqvstub_<name>.so of the same build.
inline std::string StubLibraryPath(const std::string& name) {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string();
    exe[n] = 0;
    std::filesystem::path p = std::filesystem::path(exe).parent_path().parent_path() / "lib" /
                              ("libqvstub_" + name + ".so");
    return p.string();
}

// The stub loaded by the test itself: the same library (and state) the
// transport loads through its settings.
class Stub {
public:
    explicit Stub(const std::string& name) : m_path(StubLibraryPath(name)) {
        m_handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(m_handle, nullptr) << "stub " << m_path << " missing: build target qvstub_" << name;
        if (!m_handle) return;
        m_control = reinterpret_cast<int (*)(const char*)>(::dlsym(m_handle, "QvStubControl"));
        m_count = reinterpret_cast<int (*)(const char*)>(::dlsym(m_handle, "QvStubCount"));
        m_last = reinterpret_cast<int (*)(const char*, char*, int)>(::dlsym(m_handle, "QvStubLast"));
        m_sent = reinterpret_cast<int (*)(const char*, void*, int)>(::dlsym(m_handle, "QvStubSent"));
        m_deliver = reinterpret_cast<int (*)(const char*, const void*, int)>(::dlsym(m_handle, "QvStubDeliver"));
        Control("reset");
    }
    ~Stub() {
        if (!m_handle) return;
        Control("reset");
        ::dlclose(m_handle);
    }
    bool Loaded() const { return m_handle && m_control; }
    const std::string& Path() const { return m_path; }

    void Control(const std::string& line) { ASSERT_EQ(m_control ? m_control(line.c_str()) : 0, 1) << line; }
    int Count(const char* entry) { return m_count ? m_count(entry) : -1; }
    std::string Last(const char* entry) {
        char buf[512] = {};
        if (m_last) m_last(entry, buf, sizeof buf);
        return buf;
    }
    std::vector<uint8_t> Sent(const std::string& port) {
        std::vector<uint8_t> b(65536);
        int n = m_sent ? m_sent(port.c_str(), b.data(), static_cast<int>(b.size())) : 0;
        b.resize(n < 0 ? 0 : static_cast<size_t>(n) > b.size() ? b.size() : static_cast<size_t>(n));
        return b;
    }
    bool Deliver(const std::string& port, const std::vector<uint8_t>& bytes) {
        return m_deliver && m_deliver(port.c_str(), bytes.data(), static_cast<int>(bytes.size())) == 1;
    }

private:
    std::string m_path;
    void* m_handle = nullptr;
    int (*m_control)(const char*) = nullptr;
    int (*m_count)(const char*) = nullptr;
    int (*m_last)(const char*, char*, int) = nullptr;
    int (*m_sent)(const char*, void*, int) = nullptr;
    int (*m_deliver)(const char*, const void*, int) = nullptr;
};

// A temporary folder standing for "Program Files" or an install location:
// Link(relative path, target) places a library where a transport looks.
class LibraryTree {
public:
    LibraryTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvlnk-mw-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = ::mkdtemp(buf.data());
        EXPECT_NE(made, nullptr);
        m_dir = made ? made : "";
    }
    ~LibraryTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    void Link(const std::string& relative, const std::string& target) {
        std::filesystem::path p = m_dir / relative;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }
    std::string Dir() const { return m_dir.string(); }

private:
    std::filesystem::path m_dir;
};

// Reads back everything written to a temporary stream.
inline std::string StreamText(FILE* fp) {
    std::fflush(fp);
    std::rewind(fp);
    std::string s;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    return s;
}

// A middleware settings record: port number, synchro, dotted address.
inline COMM_SETTING MiddlewareSetting(int32_t kind, int32_t comPort, int32_t synchro, const uint8_t ip[4]) {
    COMM_SETTING s{};
    s.IF = kind;
    s.Synchro = synchro;
    s.ComPort = comPort;
    for (int i = 0; i < 4; ++i) s.IP[i] = ip[i];
    s.WriteTimeoutMultiplier = 0;
    s.WriteTimeoutConstant = 2000;
    return s;
}

}  // namespace qvtest
