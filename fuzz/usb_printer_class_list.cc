// The USB printer-class device listing on any names: each input line is the
// name of one listed device (as the system names them; the test backend's
// folder, $QVLNK_USBPRN_DIR, holds them as sockets nobody serves). The list
// is read, each path's bus-address parsed, the port list built from it, and
// the first bus-address looked up by the handle interface's usbprn:BUS-ADDRESS
// target: a parsed bus-address is the path's own, every open fails cleanly
// (no device answers), and nothing waits.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "platform/usb_printer_class_device.h"
#include "qvlnk.h"

namespace {

std::string Folder() { return fuzzfiles::Scratch() + "/usbprn"; }

// At most this many devices an input: the listing's own bound is the 64
// printer-class indexes.
constexpr size_t kMaxNames = 70;

void MakeSocket(const std::string& path) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return;
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return;
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::close(fd);
}

int CountPort(const qvlnk_port* port, void* user) {
    if (port->kind == QVLNK_KIND_USBPRN) ++*static_cast<int*>(user);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::mkdir(Folder().c_str(), 0700);
    ::setenv("QVLNK_USBPRN_DIR", Folder().c_str(), 1);
    // Only the printer class: no serial, vendor-driver or middleware ports.
    ::setenv("QVLNK_DEVICE_MAP", (fuzzfiles::Scratch() + "/QV").c_str(), 1);
    ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
    ::setenv("QVLNK_QVUSB_DIR", (fuzzfiles::Scratch() + "/no-qvusb").c_str(), 1);
    ::setenv("QVLNK_PROGRAM_FILES_DIR", (fuzzfiles::Scratch() + "/no-middleware").c_str(), 1);
    ::setenv("QVLNK_ORVEL_INSTALL_LOCATION", (fuzzfiles::Scratch() + "/no-middleware").c_str(), 1);
    ::setenv("QVLNK_PH_LIBRARY", (fuzzfiles::Scratch() + "/no-middleware/ph.so").c_str(), 1);
    fuzzfiles::Put("QV", nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::set<std::string> names;
    for (size_t pos = 0; pos <= text.size() && names.size() < kMaxNames;) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(pos, end - pos);
        pos = end + 1;
        // A name the file system can hold: no NUL or '/', not "." or "..".
        if (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos || name == "." ||
            name == "..")
            continue;
        names.insert(name);
    }
    std::vector<std::string> made;
    for (const std::string& n : names) {
        MakeSocket(Folder() + "/" + n);
        made.push_back(Folder() + "/" + n);
    }

    std::vector<std::string> listed = qvplatform::UsbPrinterClassList();
    std::string firstBusAddress;
    for (const std::string& path : listed) {
        int32_t bus = -1, address = -1;
        if (!qvplatform::UsbPrinterClassBusAddress(path, &bus, &address)) continue;
        if (bus < 0 || bus > 999 || address < 0 || address > 999) __builtin_trap();
        // The numbers are the name's own: it begins "usb:BUS:ADDRESS:".
        const std::string name = path.substr(path.rfind('/') + 1);
        unsigned b = 0, a = 0;
        if (std::sscanf(name.c_str(), "usb:%u:%u:", &b, &a) != 2 || b != static_cast<unsigned>(bus) ||
            a != static_cast<unsigned>(address))
            __builtin_trap();
        if (firstBusAddress.empty()) firstBusAddress = std::to_string(bus) + "-" + std::to_string(address);
    }

    int ports = 0;
    int32_t found = -1;
    if (qvlnk_list_ports(&CountPort, &ports, &found) != QVLNK_OK) __builtin_trap();
    if (ports != static_cast<int>(listed.size() < 64 ? listed.size() : 64)) __builtin_trap();

    // No device behind any socket: an open by bus-address finds it or says
    // which are present, and fails either way.
    const std::string target = "usbprn:" + (firstBusAddress.empty() ? std::string("1-2") : firstBusAddress);
    qvlnk_options o;
    qvlnk_options_init(&o);
    o.open_timeout_ms = 50;
    o.timeout_ms = 50;
    qvlnk_printer* p = nullptr;
    if (qvlnk_open(target.c_str(), &o, &p) == QVLNK_OK) __builtin_trap();

    for (const std::string& m : made) ::unlink(m.c_str());
    return 0;
}
