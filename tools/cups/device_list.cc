/*
 * Prints one stdout line per device for CUPS: the local ports first, then the network printers
 * that discovery reports. Each callback formats and flushes its own line, so the ports are out
 * before the network wait begins. A failure of either step becomes a DEBUG line on stderr and
 * changes neither the other step nor the exit code.
 */
#include "device_list.h"

#include <cstdio>
#include <string>

#include "backend_codes.h"
#include "qvlnk.h"

namespace qvcups {

namespace {

// Quotes of a device line must stay balanced whatever a printer calls itself.
std::string Clean(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // An unwanted byte becomes a space rather than vanishing, so words stay apart; bytes from
        // 0x80 up pass, which keeps UTF-8 names whole.
        out.push_back(c < 0x20 || c == '"' || c == '\\' || c == 0x7F ? ' ' : static_cast<char>(c));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

int QVLNK_CDECL OnPrinter(const qvlnk_discovered* d, void*) {
    const std::string product = Clean(d->product);
    // A name made only of replaced bytes is trimmed to empty and takes the fallback too.
    const std::string model = product.empty() ? "Receipt printer" : product;
    std::printf("network qvlnk://%s \"QV %s\" \"%s (%s)\" \"MFG:QV;MDL:%s;CMD:ESCPOS;CLS:PRINTER;\" \"\"\n",
                d->address, model.c_str(), model.c_str(), d->address, model.c_str());
    std::fflush(stdout);
    return 0;
}

int QVLNK_CDECL OnPort(const qvlnk_port* p, void*) {
    std::string uri = std::string("qvlnk:") + p->target;
    std::string kind;
    switch (p->kind) {
        case QVLNK_KIND_SERIAL:
            kind = "Serial port";
            // Only a target without options gets the default speed: serial:/dev/ttyS0 ends as
            // qvlnk:serial:/dev/ttyS0?baud=19200.
            if (uri.find('?') == std::string::npos) uri += "?baud=19200";
            break;
        case QVLNK_KIND_LPT: kind = "Parallel port"; break;
        case QVLNK_KIND_USB: kind = "USB (maker's driver)"; break;
        case QVLNK_KIND_USBPRN: kind = "USB printer"; break;
        default: return 0;  // middleware ports have their own software
    }
    const std::string where = Clean(p->path[0] ? p->path : p->name);
    const std::string description = Clean(p->description);
    std::printf("direct %s \"Unknown\" \"%s %s%s%s\" \"\" \"\"\n", uri.c_str(), kind.c_str(), where.c_str(),
                description.empty() ? "" : ": ", description.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int ListDevices(int timeoutMs) {
    if (qvlnk_list_ports(&OnPort, nullptr, nullptr) != QVLNK_OK)
        std::fprintf(stderr, "DEBUG: listing ports: %s\n", qvlnk_last_error(nullptr));
    if (qvlnk_discover(timeoutMs, &OnPrinter, nullptr, nullptr) != QVLNK_OK)
        std::fprintf(stderr, "DEBUG: network discovery: %s\n", qvlnk_last_error(nullptr));
    return kBackendOk;
}

}  // namespace qvcups
