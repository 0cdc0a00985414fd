// What a serial port does without a device: opening anything that is not a
// communications device fails cleanly, and a closed port refuses every call.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/serial_port.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

// Checks a serial port object that has no device behind it. ExpectClosed runs through the port's
// calls and expects each to report failure in its own way: 0 from the operations, -1 for the
// handle and the queued count. One test applies it to a new port before and after Close, the other
// after each failed Open, so a failed Open must leave the port as unusable as a new one.
void ExpectClosed(SerialPort& port) {
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Handle(), -1);
    SerialLine line;
    EXPECT_EQ(port.SetLine(line), 0);
    EXPECT_EQ(port.GetLine(&line), 0);
    EXPECT_EQ(port.SetTimeouts(SerialTimeouts{}), 0);
    EXPECT_EQ(port.SetBufferSizes(4096, 4096), 0);
    EXPECT_EQ(port.Purge(true, true), 0);
    SerialStatus status;
    EXPECT_EQ(port.ClearErrors(&status), 0);
    EXPECT_EQ(port.SetDtr(true), 0);
    EXPECT_EQ(port.SetRts(false), 0);
    EXPECT_EQ(port.InputQueued(), -1);
    char buf[8];
    // Starts at a value no failed read would produce, so the check for 0 proves that Read resets
    // the count.
    uint32_t count = 99;
    EXPECT_EQ(port.Read(buf, sizeof buf, &count), 0);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(port.Write("abc", 3, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port.SetEventMask(kSerialEventRxChar), 0);
    uint32_t events = 7;
    EXPECT_EQ(port.WaitEvent(&events), 0);
    uint32_t returned = 5;
    EXPECT_EQ(port.DeviceControl(0x220000, nullptr, 0, buf, sizeof buf, &returned), 0);
    EXPECT_EQ(returned, 0u);
}

TEST(Win32SerialPort, ClosedPortRefusesEverything) {
    SerialPort port;
    ExpectClosed(port);
    port.Close();   // harmless when closed
    ExpectClosed(port);
}

TEST(Win32SerialPort, OpeningWhatIsNoPortFails) {
    std::string dir = qvtest::MakeTempFolder("qvlnk-serial");
    ASSERT_FALSE(dir.empty());
    std::string file = dir + "\\not-a-port";
    // The temporary stream closes at the end of this statement, so the data is on disk and no
    // handle is held when Open tries the path.
    std::ofstream(file, std::ios::binary) << "data";

    char target[256];
    std::string missing = "COM250";
    if (::QueryDosDeviceA(missing.c_str(), target, sizeof target) != 0) GTEST_SKIP() << missing << " exists here";
    for (const std::string& path : {missing, std::string("\\Device\\QvlnkNoSuchSerial"), std::string("\\\\.\\COM250"),
                                    file, dir, std::string("NUL"), std::string()}) {
        SerialPort port;
        EXPECT_EQ(port.Open(path), 0) << path;
        ExpectClosed(port);
    }
    // The file was opened at most, never changed.
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Windows would refuse to delete the file while this stream still holds it.
    in.close();
    EXPECT_EQ(content, "data");
    std::filesystem::remove_all(dir);
}

}  // namespace
