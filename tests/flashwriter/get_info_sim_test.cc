// "-g1" end to end: the writer opens the port, identifies the simulated
// printer through memory-writing mode, lists it, brings it back to normal
// mode and ends with 200 (no file).
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/serial_sim_fixture.h"
#include "flashwriter/burnix_writer.h"
#include "memory_mode.h"
#include "support/message_capture.h"
#include "transports/net_sim_fixture.h"

namespace {

int32_t RunBurnix(std::vector<std::string> args) {
    std::vector<const char*> argv{"burnix"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return BurnixWriterMain(static_cast<int>(argv.size()), argv.data());
}

qvsim::PrinterProfile Profile() {
    qvsim::PrinterProfile p;
    p.versionId = 0x41;
    p.printerName = "QV-T88VI";
    p.mainVersion = "3.02 ESC/POS";
    p.serialNumber = "X5A0012345";
    p.extra["restart_ms"] = "300";
    return p;
}

void ExpectListed(const std::string& t) {
    EXPECT_NE(t.find("\n[Before Printer Information]\n  PrinterName       QV-T88VI\n  NormalPrinterID   20 h\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("  SerialNumber      X5A0012345\n"), std::string::npos);
    EXPECT_NE(t.find("  MainVersion       3.02 ESC/POS\n  MainVersionID     65\n  BootVersion       1.00\n"),
              std::string::npos);
    EXPECT_NE(t.find("  HighSpeed Verson  1.0\n"), std::string::npos);
    EXPECT_NE(t.find("  Exit Code         200\n"), std::string::npos);
}

TEST(GetInfoE2E, OverThePty) {
    qvtest::DeviceMap map;
    qvtest::SimPrinter sim(Profile());
    map.Add("COM1", sim.pty.Path());
    MessageCapture messages;
    EXPECT_EQ(RunBurnix({"-c1", "-g1"}), 200);
    ExpectListed(MessageCapture::Text());
    EXPECT_EQ(sim.model.CommandCount("mode-in"), 1u);
    EXPECT_EQ(sim.model.CommandCount("mode-out"), 1u);
    EXPECT_EQ(sim.model.Mode(), qvsim::kModeNormal);
}

TEST(GetInfoE2E, OverTcp) {
    // An address of 127.20.0.0/16 of this process, so runs side by side never meet.
    const std::string address = "127.20." + std::to_string(1 + getpid() % 250) + ".2";
    qvtest::NetSimPrinter sim(address, 0, Profile());
    ASSERT_TRUE(sim.started);
    // The printer's restart ends its connection, as a real one would.
    sim.model.Extension<qvsim::MemoryModeState>().onRestart = [&](uint32_t) { sim.front.DropConnection(); };
    MessageCapture messages;
    EXPECT_EQ(RunBurnix({"-e" + address, "-g1"}), 200);
    ExpectListed(MessageCapture::Text());
    EXPECT_NE(MessageCapture::Text().find("\n[Ethernet I/F Information]\n"), std::string::npos);
    EXPECT_EQ(sim.model.CommandCount("mode-out"), 1u);
    EXPECT_EQ(sim.model.Mode(), qvsim::kModeNormal);
}

}  // namespace
