// Firmware update rigs: a firmware set (rewrite, boot, main) made with the
// fixture builders and written to a temporary folder, with the bytes each
// file puts into the flash, and simulated printers on a pty or on TCP that
// carry the versions of the set once written.
#pragma once
#include "address_slot.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/serial_sim_fixture.h"
#include "../../tools/mkfirmware/firmware_maker.h"
#include "flash_memory.h"
#include "flashwriter/burnix_writer.h"
#include "memory_mode.h"
#include "transports/net_sim_fixture.h"

namespace qvupdate {

using fwmake::Bytes;

constexpr uint8_t kId = 0x20;

// One firmware file: its text and the bytes it writes, by address.
struct FirmwareImage {
    std::string text;
    std::map<uint32_t, Bytes> flash;
};

// A file of `kind` whose data carries its own identity (as a real image
// carries its version), so the simulated printer reports it after the restart.
inline FirmwareImage MakeImage(char kind, uint8_t versionId, const std::string& version, uint32_t address,
                               size_t bytes, size_t perRecord = 200, uint8_t seed = 1) {
    FirmwareImage img;
    fwmake::Mot m;
    m.Title(kId, std::string("FW-") + kind);
    m.Info(fwmake::Info06Data(kind, versionId, version, "QV-SIM"));
    Bytes all;
    for (size_t off = 0; off < bytes; off += perRecord) {
        Bytes d = fwmake::Pattern(std::min(perRecord, bytes - off), static_cast<uint8_t>(seed + off / perRecord));
        m.Rec(address + static_cast<uint32_t>(off), d);
        all.insert(all.end(), d.begin(), d.end());
    }
    Bytes identity = fwmake::Info06Data(kind, versionId, version, "QV-SIM");
    m.Rec(address + static_cast<uint32_t>(bytes), identity);
    all.insert(all.end(), identity.begin(), identity.end());
    m.End();
    img.text = m.text;
    img.flash[address] = all;
    return img;
}

// The set of a full update and the printer it updates.
struct UpdateSet {
    FirmwareImage rewrite = MakeImage('R', 0x01, "R1.00", 0x100000, 2000);
    FirmwareImage boot = MakeImage('B', 0x65, "2.00", 0x010000, 6000, 200, 40);
    FirmwareImage main = MakeImage('M', 0x42, "3.10 ESC/POS", 0x200000, 20000, 250, 90);
};

// A temporary folder with files in it, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvlnk-upd-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = ::mkdtemp(buf.data());
        EXPECT_NE(made, nullptr);
        m_dir = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

private:
    std::filesystem::path m_dir;
};

// A printer before the update: older main and boot firmware.
inline qvsim::PrinterProfile OldPrinter() {
    qvsim::PrinterProfile p;
    p.printerId = kId;
    p.memoryPrinterId = kId;
    p.versionId = 0x41;
    p.mainVersion = "3.00 ESC/POS";
    p.bootVersionId = 0x64;
    p.bootVersion = "1.00";
    p.printerName = "QV-SIM";
    p.extra["restart_ms"] = "300";
    return p;
}

// Every byte the image writes is in the flash.
inline void ExpectFlashHolds(qvsim::PrinterModel& model, const FirmwareImage& img) {
    for (const auto& [address, bytes] : img.flash) {
        Bytes got = qvsim::ReadFlash(model, address, static_cast<uint32_t>(bytes.size()));
        ASSERT_EQ(got.size(), bytes.size());
        size_t first = 0;
        while (first < bytes.size() && got[first] == bytes[first]) ++first;
        EXPECT_EQ(first, bytes.size()) << "flash differs at " << std::hex << address + first;
    }
}

inline int32_t RunBurnix(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"burnix"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return BurnixWriterMain(static_cast<int>(argv.size()), argv.data());
}

// 127.30.<slot>.<host>: this suite's own loopback range, the slot from the
// process id so two builds running the suite at once stay apart.
inline std::string UpdateAddress(int host) {
    static const int slot = qvtest::ClaimAddressSlot(30, 200);
    return "127.30." + std::to_string(slot) + "." + std::to_string(host);
}

// A network printer whose restarts end its connection, as a real one's do.
struct NetUpdatePrinter : qvtest::NetSimPrinter {
    explicit NetUpdatePrinter(const std::string& address, qvsim::PrinterProfile profile = OldPrinter())
        : qvtest::NetSimPrinter(address, 0, profile) {
        model.Extension<qvsim::MemoryModeState>().onRestart = [this](uint32_t) { front.DropConnection(); };
    }
    ~NetUpdatePrinter() { model.Extension<qvsim::MemoryModeState>().onRestart = nullptr; }
};

}  // namespace qvupdate
