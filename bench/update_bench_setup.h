// Shared pieces of the firmware update benchmarks: a main firmware file made
// with the fixture builders, written to a private temporary folder, and a
// manager identified in memory-writing mode.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../tools/mkfirmware/firmware_maker.h"
#include "comm/qvcomm.h"
#include "flashwriter/identification.h"
#include "printer_model.h"
#include "support/debug.h"

namespace updatebench {

constexpr uint8_t kId = 0x20;
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

// A folder under $TMPDIR removed with the object.
struct Folder {
    Folder() {
        std::string t = (std::filesystem::temp_directory_path() / "qvlnk-ubench-XXXXXX").string();
        std::vector<char> b(t.begin(), t.end());
        b.push_back('\0');
        if (::mkdtemp(b.data())) path = b.data();
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string path;
};

// A firmware file of `bytes` data bytes in 250-byte records that carries its
// identity in its data; *pData gets the count of data bytes written. `wide`
// writes S37 records, for addresses past 24 bits.
inline std::string Firmware(char kind, uint8_t versionId, const std::string& version, uint32_t address, size_t bytes,
                            size_t* pData = nullptr, bool wide = false) {
    fwmake::Mot m;
    m.wide = wide;
    m.Title(kId, std::string("BENCH-") + kind);
    fwmake::Bytes identity = fwmake::Info06Data(kind, versionId, version, "QV-SIM");
    m.Info(identity);
    for (size_t off = 0; off < bytes; off += 250)
        m.Rec(address + static_cast<uint32_t>(off), fwmake::Pattern(std::min<size_t>(250, bytes - off),
                                                                    static_cast<uint8_t>(off / 250)));
    m.Rec(address + static_cast<uint32_t>(bytes), identity);
    m.End();
    if (pData) *pData = bytes + identity.size();
    return m.text;
}

// A main firmware from 0x01000000 (16 MiB and more do not fit the 24-bit
// addresses of S28).
inline std::string WideFirmware(size_t bytes, size_t* pData) {
    return Firmware('M', 0x42, "3.10", 0x01000000, bytes, pData, true);
}

inline qvsim::PrinterProfile Printer() {
    qvsim::PrinterProfile p;
    p.printerId = kId;
    p.memoryPrinterId = kId;
    p.versionId = 0x41;
    p.mainVersion = "3.00 ESC/POS";
    p.printerName = "QV-SIM";
    p.extra["restart_ms"] = "200";
    return p;
}

}  // namespace updatebench
