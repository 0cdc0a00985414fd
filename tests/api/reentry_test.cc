// Exports entered from a callback of a running export: each answers its busy
// result at once and leaves the running export's objects alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/globals.h"
#include "api/test_address.h"
#include "qvlnkapi.h"
#include "transports/net_sim_fixture.h"

namespace {

// Each test its own printer address: ctest runs them side by side.
std::string& Address() {
    // Port() hands out a pointer into this string, so it has to outlive the calls and must not be
    // reassigned while a designation is in use.
    static std::string a;
    return a;
}

// What every classic export answers when entered from a callback.
struct Reentry {
    // The lambdas capture nothing, which lets them convert to plain function pointers. An entry
    // that also checks its output returns 99 when that output was touched, a value that matches no
    // busy result.
    const char* what;
    int32_t (*call)();
    int32_t busy;
};

// The name pointer stays valid until Address() is next assigned, which SetUp does before a test
// body runs.
PORT_DESIGNATION Port() { return PORT_DESIGNATION{3, Address().c_str(), 4, 0, 8, 0}; }

const Reentry kReentries[] = {
    {"QVLNK_Close", [] { return QVLNK_Close(); }, 0},
    {"QVLNK_Open",
     [] {
         // Host 1 is the running export's own printer in DuringGetPrinterInfo, but a different
         // address in DuringNVGraphicsToBMP, which runs on host 2.
         COMM_SETTING s = qvtest::NetSetting(qvtest::SlotAddress(71, 1));
         return QVLNK_Open(&s);
     },
     0},
    {"QVLNK_Write",
     [] {
         // -5 is no length a write could report, so finding it again shows that the refused call
         // left the length alone.
         int32_t n = -5;
         int32_t r = QVLNK_Write("\x10\x04\x01", 3, &n);
         return n == -5 ? r : 99;
     },
     0},
    {"QVLNK_Read",
     [] {
         uint8_t b[16];
         int32_t n = -5;
         return QVLNK_Read(b, sizeof b, &n);
     },
     0},
    {"QVLNK_GetIsOpen", [] { return QVLNK_GetIsOpen(); }, 0},
    {"QVLNK_GetIsOnLine", [] { return QVLNK_GetIsOnLine(); }, 0},
    {"QVLNK_SetNoFlow", [] { return QVLNK_SetNoFlow(1); }, 0},
    {"QVLNK_Terminate", [] { return QVLNK_Terminate(); }, 0},
    {"GetPrinterInfo",
     [] {
         PORT_DESIGNATION p = Port();
         PRINTER_INFO info;
         // Filling the record with 'x' makes any write to the start of the printer name visible.
         std::memset(&info, 'x', sizeof info);
         int32_t r = GetPrinterInfo(&p, &info);
         return info.szPrinterName[0] == 'x' ? r : 99;
     },
     0},
    {"GetFirmware",
     [] {
         char title[QVLNK_FIRMWARE_TITLE_MAX] = "kept";
         int32_t r = GetFirmware("/nonexistent/fw.mot", title);
         return std::strcmp(title, "kept") == 0 ? r : 99;
     },
     0},
    {"QVLNK_GetKeycode",
     [] {
         PORT_DESIGNATION p = Port();
         // Static storage keeps this buffer off the stack of the callback.
         static char list[QVLNK_KEYCODE_MAX];
         int32_t n = -5;
         int32_t r = QVLNK_GetKeycode(&p, list, &n);
         return n == -5 ? r : 99;
     },
     0},
    {"QVLNK_GetCustomizeValue",
     [] {
         PORT_DESIGNATION p = Port();
         CUSTOMIZE_VALUE v;
         return QVLNK_GetCustomizeValue(&p, &v, "/nonexistent/cv.bin");
     },
     0},
    {"QVLNK_NVGraphicsToBMP",
     [] {
         PORT_DESIGNATION p = Port();
         return QVLNK_NVGraphicsToBMP(&p, 'G', '1', "/nonexistent/nv.bmp", '1');
     },
     0},
    {"FirmwareUpdate",
     [] {
         PORT_DESIGNATION p = Port();
         return FirmwareUpdate("/nonexistent/fw.mot", &p);
     },
     1000},
    {"FirmwareCompare", [] { return FirmwareCompare("/nonexistent/fw.mot", nullptr); }, 1000},
    {"FirmwareUpload", [] { return FirmwareUpload(0, 16, "/nonexistent/up.mot", nullptr); }, 1000},
};

struct Seen {
    bool done = false;
    std::vector<int32_t> results;
    void* comm = nullptr;   // g_QVComm before and after the calls
    void* commAfter = nullptr;
};
Seen& Observed() {
    static Seen s;
    return s;
}

// Calls every export once, the first time a callback comes.
void CallEverything() {
    Seen& s = Observed();
    if (s.done) return;
    // Set before the calls, so a callback raised by one of them returns at once instead of
    // recursing through the table.
    s.done = true;
    s.comm = g_QVComm;
    // Results are appended in table order; ExpectEveryExportBusy pairs them with their entries by
    // index. The table includes QVLNK_Close and QVLNK_Terminate, so the pointer read on either
    // side of the loop would show a connection dropped by them.
    for (const Reentry& r : kReentries) s.results.push_back(r.call());
    s.commAfter = g_QVComm;
}
void QVLNK_CALLBACK OnMessage(const char*) { CallEverything(); }
void QVLNK_CALLBACK OnProgress(int32_t) { CallEverything(); }

void ExpectEveryExportBusy() {
    const Seen& s = Observed();
    // If no callback came, nothing was tested, so that has to fail here.
    ASSERT_TRUE(s.done);
    ASSERT_EQ(s.results.size(), std::size(kReentries));
    for (size_t i = 0; i < s.results.size(); ++i)
        EXPECT_EQ(s.results[i], kReentries[i].busy) << kReentries[i].what;
    // The connection must have existed during the callback: two null pointers would also compare
    // equal and prove nothing.
    EXPECT_NE(s.comm, nullptr);
    EXPECT_EQ(s.comm, s.commAfter);
}

struct ReentryFromCallbacks : ::testing::Test {
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The host is chosen by test name, so renaming DuringGetPrinterInfo would put both tests
        // on host 2. The address has to be set before the printer below is created from it.
        Address() = qvtest::SlotAddress(71, name == "DuringGetPrinterInfo" ? 1 : 2);
        // The record is static and outlives a test; a leftover done flag would stop the next
        // test's callback from calling anything.
        Observed() = Seen();
        printer = std::make_unique<qvtest::NetSimPrinter>(Address());
    }
    // Runs even after a failed ASSERT, so no callback stays registered for the next test. The
    // connection is closed while the simulated printer still exists, since the fixture's members
    // are destroyed later.
    void TearDown() override {
        CancelledCallbackMessage();
        CancelledCallbackProgress();
        QVLNK_Close();
    }
    std::unique_ptr<qvtest::NetSimPrinter> printer;
};

TEST_F(ReentryFromCallbacks, DuringGetPrinterInfo) {
    ASSERT_TRUE(printer->started);
    RegisteredCallbackMessage(&OnMessage);
    PORT_DESIGNATION p = Port();
    PRINTER_INFO info;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetPrinterInfo(&p, &info), 1);
    testing::internal::GetCapturedStdout();
    CancelledCallbackMessage();
    // The outer call still has to deliver its own answer after the nested ones were refused.
    EXPECT_STREQ(info.szPrinterName, "QV-SIM");
    ExpectEveryExportBusy();
}

TEST_F(ReentryFromCallbacks, DuringNVGraphicsToBMP) {
    ASSERT_TRUE(printer->started);
    RegisteredCallbackProgress(&OnProgress);
    PORT_DESIGNATION p = Port();
    const std::string path = (std::filesystem::temp_directory_path() / "qvlnk-reentry-nv.bmp").string();
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVLNK_NVGraphicsToBMP(&p, 'G', '1', path.c_str(), '1'), 1);
    testing::internal::GetCapturedStdout();
    CancelledCallbackProgress();
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    ExpectEveryExportBusy();
    // The connection seen during the callback is gone once the export returns.
    EXPECT_EQ(g_QVComm, nullptr);
}

}  // namespace
