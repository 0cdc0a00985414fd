// The device handles of the parallel port, the maker's USB driver and the
// USB printer class are overlapped file handles; a duplex named pipe of the
// test stands in for the device, so that transfers, time-outs, aborts and
// closing under a waiting call run for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device_interfaces.h"
#include "platform/parallel_port.h"
#include "platform/usb_printer_class_device.h"
#include "platform/vendor_usb_device.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

constexpr DWORD kPipeBufferBytes = 4096;
// Far beyond what the pipe holds while nobody reads.
constexpr size_t kUnreadBytes = 4 * 1024 * 1024;
// Upper limit for a call that should end promptly: generous enough for a slow machine, yet far
// below the 60000 ms time-out that the abort test has to beat.
constexpr uint64_t kPromptMs = 5000;

// The process id separates test runs going on at the same time, and the counter separates the
// pipes within one run.
std::string UniquePipeName() {
    static std::atomic<int> next{0};
    return "\\\\.\\pipe\\qvlnk-test-device-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(next++);
}

// The device's side: one duplex pipe instance, blocking.
class PipeDevice {
public:
    PipeDevice() : name_(UniquePipeName()) {
        // The instance limit of 1 means that a single client can hold the pipe at a time; the test
        // of a refused second open depends on it.
        pipe_ = ::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   1, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
    }
    ~PipeDevice() { Close(); }
    bool Ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
    const std::string& Name() const { return name_; }
    // After the library's side has opened the pipe.
    bool Accept() { return ::ConnectNamedPipe(pipe_, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED; }
    bool Send(const std::string& data) {
        DWORD n = 0;
        return ::WriteFile(pipe_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
    }
    // Blocks until n bytes have come or the pipe ends, so call it only for data already written or
    // sure to follow. Each read asks for no more than is still due, which leaves later bytes in
    // the pipe; a result shorter than n means that the other side ended.
    std::string Receive(size_t n) {
        std::string got;
        char buf[4096];
        while (got.size() < n) {
            DWORD r = 0;
            DWORD want = static_cast<DWORD>(n - got.size() < sizeof buf ? n - got.size() : sizeof buf);
            if (!::ReadFile(pipe_, buf, want, &r, nullptr) || r == 0) break;
            got.append(buf, r);
        }
        return got;
    }
    // Can be called more than once, as the handle is reset at the end: a test may close early and
    // the destructor then finds nothing to do. Disconnecting also ends a read that the client
    // still has waiting.
    void Close() {
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        ::DisconnectNamedPipe(pipe_);
        ::CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }

private:
    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// ---- parallel port ----

class Win32ParallelPort : public ::testing::Test {
protected:
    // The order lets one thread do both sides. ConnectNamedPipe on this blocking pipe would wait
    // for a client, but with the port already open it returns at once with ERROR_PIPE_CONNECTED,
    // which Accept counts as success.
    void SetUp() override {
        ASSERT_TRUE(device.Ok());
        ASSERT_EQ(port.Open(device.Name()), 1);
        ASSERT_TRUE(device.Accept());
    }
    // With both multipliers at zero the limit does not grow with the size of the transfer, so
    // elapsed time can be checked against the constant alone, for a 16-byte read as for a 4 MiB
    // write.
    ParallelTimeouts Timeouts(uint32_t readConstant, uint32_t writeConstant) {
        ParallelTimeouts t;
        t.readMultiplier = 0;
        t.readConstant = readConstant;
        t.writeMultiplier = 0;
        t.writeConstant = writeConstant;
        return t;
    }
    // Declared before port, hence destroyed after it: the port goes away while its peer still
    // exists.
    PipeDevice device;
    ParallelPort port;
};

TEST_F(Win32ParallelPort, BytesBothWays) {
    EXPECT_TRUE(port.IsOpen());
    // The length is given because of the embedded null byte; built from the bare literal, the
    // string would stop after 7 of its 9 bytes.
    const std::string job("\x1b@job\r\n\x00\xff", 9);
    uint32_t written = 0;
    ASSERT_EQ(port.Write(job.data(), static_cast<uint32_t>(job.size()), &written), 1);
    EXPECT_EQ(written, job.size());
    EXPECT_EQ(device.Receive(job.size()), job);

    ASSERT_TRUE(device.Send("status"));
    char buf[64];
    uint32_t got = 0;
    // The read has to finish with the 6 bytes that are there and not wait to fill all 64.
    ASSERT_EQ(port.Read(buf, sizeof buf, &got), 1);
    EXPECT_EQ(std::string(buf, got), "status");
    EXPECT_EQ(port.Write(job.data(), 0, &written), 1);   // nothing to do
    EXPECT_EQ(written, 0u);
}

TEST_F(Win32ParallelPort, ReadWithNothingThereEndsAtItsTimeOut) {
    ASSERT_EQ(port.SetTimeouts(Timeouts(150, 2000)), 1);
    ParallelTimeouts t;
    ASSERT_EQ(port.GetTimeouts(&t), 1);
    EXPECT_EQ(t.readConstant, 150u);
    EXPECT_EQ(t.readMultiplier, 0u);
    char buf[16];
    // A value no read here can produce, so the zero below proves that the call itself set the
    // count.
    uint32_t got = 99;
    uint64_t t0 = SteadyMillis();
    // Running out of time is no failure for this port: the result is 1 with a count of 0.
    EXPECT_EQ(port.Read(buf, sizeof buf, &got), 1);
    uint64_t took = SteadyMillis() - t0;
    EXPECT_EQ(got, 0u);
    // Slightly under the 150 ms asked for, to allow for the granularity of timers and clock.
    EXPECT_GE(took, 140u);
    EXPECT_LT(took, kPromptMs);
    // The port is still usable afterwards.
    ASSERT_TRUE(device.Send("late"));
    // Were the timed-out read still pending, it would swallow these bytes and this call would come
    // back empty.
    ASSERT_EQ(port.Read(buf, sizeof buf, &got), 1);
    EXPECT_EQ(std::string(buf, got), "late");
}

TEST_F(Win32ParallelPort, AbortEndsAWaitingRead) {
    // With a limit of 60 seconds, a return within kPromptMs can only be the work of the abort
    // flag.
    ASSERT_EQ(port.SetTimeouts(Timeouts(60000, 2000)), 1);
    std::atomic<int32_t> abort{0};
    std::thread stopper([&] {
        SleepMs(100);
        abort = 1;
    });
    char buf[16];
    uint32_t got = 99;
    uint64_t t0 = SteadyMillis();
    port.Read(buf, sizeof buf, &got, &abort);
    uint64_t took = SteadyMillis() - t0;
    // Joined before the checks, as the thread refers to abort on this stack frame.
    stopper.join();
    EXPECT_EQ(got, 0u);
    EXPECT_LT(took, kPromptMs);
}

// A peer that does not take the data: the write gives up at its time-out
// and says how much moved; an abort set before the call sends nothing.
TEST_F(Win32ParallelPort, WriteBoundedByItsTimeOutAndAbort) {
    std::string data(kUnreadBytes, 'w');
    ASSERT_EQ(port.SetTimeouts(Timeouts(50, 150)), 1);
    uint32_t written = 0;
    uint64_t t0 = SteadyMillis();
    int r = port.Write(data.data(), static_cast<uint32_t>(data.size()), &written);
    uint64_t took = SteadyMillis() - t0;
    // How much a pipe accepts without a reader is up to the system. If it took everything there
    // was no wait to measure, so the test is skipped, not failed.
    if (r == 1) GTEST_SKIP() << "this pipe took " << data.size() << " bytes without a reader";
    EXPECT_LT(written, data.size());
    EXPECT_GE(took, 140u);
    EXPECT_LT(took, kPromptMs);

    // The flag is already set on entry, so even a single byte must not go out, and written must
    // drop from the earlier partial count to 0.
    std::atomic<int32_t> abort{1};
    EXPECT_EQ(port.Write("x", 1, &written, &abort), 0);
    EXPECT_EQ(written, 0u);
}

TEST_F(Win32ParallelPort, NoStatusFromWhatIsNoParallelPort) {
    uint8_t status = 0x5A;
    // A pipe does not understand the status request, so a working handle still gives 0; a null
    // result pointer gives 0 as well.
    EXPECT_EQ(port.QueryStatus(&status), 0);
    EXPECT_EQ(port.QueryStatus(nullptr), 0);
    // Held: a second open of the same device is refused.
    ParallelPort second;
    EXPECT_EQ(second.Open(device.Name()), 0);
    EXPECT_EQ(port.Open(device.Name()), 0);   // already open
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    char buf[4];
    // Starts nonzero to show that a read on a closed port clears the count besides failing.
    uint32_t n = 7;
    EXPECT_EQ(port.Read(buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(port.Write("x", 1, &n), 0);
    EXPECT_EQ(port.SetTimeouts(ParallelTimeouts{}), 0);
    ParallelTimeouts t;
    EXPECT_EQ(port.GetTimeouts(&t), 0);
    EXPECT_EQ(port.QueryStatus(&status), 0);
    // Closing a port that is already closed has to be tolerated.
    port.Close();
}

TEST(Win32ParallelPortOpen, MissingPortFails) {
    // A device path, a bare port name, a file path in a folder that does not exist, and no name at
    // all.
    for (const char* path : {"\\\\.\\LPT250", "LPT250", "C:\\qvlnk-missing\\lpt", ""}) {
        ParallelPort port;
        EXPECT_EQ(port.Open(path), 0) << path;
        EXPECT_FALSE(port.IsOpen());
    }
}

// ---- the maker's USB driver ----

TEST(Win32VendorUsb, TransfersAndCloseUnderAWaitingRead) {
    PipeDevice device;
    ASSERT_TRUE(device.Ok());
    uint32_t error = 99;
    intptr_t h = VendorUsbOpen(device.Name(), &error);
    ASSERT_NE(h, kVendorUsbInvalid) << error;
    EXPECT_EQ(error, 0u);
    ASSERT_TRUE(device.Accept());

    uint32_t written = 0;
    // Two escaped bytes and five letters make 7; the p is no hex digit, so it ends the second
    // escape.
    ASSERT_TRUE(VendorUsbWrite(h, "\x1b\x40print", 7, &written, &error)) << error;
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(device.Receive(7), "\x1b\x40print");
    ASSERT_TRUE(device.Send("reply"));
    char buf[32];
    uint32_t got = 0;
    ASSERT_TRUE(VendorUsbRead(h, buf, sizeof buf, &got, &error)) << error;
    EXPECT_EQ(std::string(buf, got), "reply");

    // Closed while another thread waits on it: the wait ends with an error
    // (a pipe reports its end as broken, 109; a driver's device its own).
    std::atomic<bool> returned{false};
    // Starts out true, so that the false expected later must come from the read.
    std::atomic<bool> ok{true};
    std::atomic<uint32_t> readError{0};
    std::thread reader([&] {
        char b[16];
        uint32_t n = 0, e = 0;
        ok = VendorUsbRead(h, b, sizeof b, &n, &e);
        readError = e;
        // Set last, so whoever sees it true also finds ok and readError in place.
        returned = true;
    });
    SleepMs(100);
    // After 100 ms with nothing sent the reader should be inside its wait; had it returned
    // already, the close below would prove nothing.
    EXPECT_FALSE(returned.load());
    VendorUsbClose(h);
    // Polled against a deadline because a plain join would hang the whole test run if the close
    // did not wake the reader.
    uint64_t end = SteadyMillis() + kPromptMs;
    while (!returned && SteadyMillis() < end) SleepMs(5);
    if (!returned) {
        device.Close();   // lets the reader go before failing
        // The join cannot be left out: FAIL returns from the test, and destroying a std::thread
        // that is still joinable terminates the program.
        reader.join();
        FAIL() << "a read waiting on a closed handle did not return";
    }
    reader.join();
    EXPECT_FALSE(ok.load());
    EXPECT_NE(readError.load(), 0u);
}

TEST(Win32VendorUsb, MissingDeviceAndInvalidHandle) {
    uint32_t error = 0;
    EXPECT_EQ(VendorUsbOpen(VendorUsbDir() + "QVUSB250\\QV", &error), kVendorUsbInvalid);
    // Which code a missing device gives is left to the system, so only nonzero is required; the
    // empty name and the serial lookup below have a fixed one.
    EXPECT_NE(error, 0u);
    EXPECT_EQ(VendorUsbOpen("", &error), kVendorUsbInvalid);
    EXPECT_EQ(error, kUsbErrorFileNotFound);
    EXPECT_EQ(VendorUsbOpenForSerial("COM5", &error), kVendorUsbInvalid);
    EXPECT_EQ(error, kUsbErrorFileNotFound);

    uint32_t n = 5;
    char buf[4];
    EXPECT_FALSE(VendorUsbWrite(kVendorUsbInvalid, "x", 1, &n, &error));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(error, kUsbErrorInvalidHandle);
    EXPECT_FALSE(VendorUsbRead(kVendorUsbInvalid, buf, sizeof buf, &n, &error));
    EXPECT_EQ(error, kUsbErrorInvalidHandle);
    uint32_t returned = 5;
    // The output count must fall from 5 to 0 even though the handle is refused, so a caller never
    // reads stale bytes from buf.
    EXPECT_FALSE(VendorUsbControl(kVendorUsbInvalid, 0x220000, nullptr, 0, buf, sizeof buf, &returned, &error));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(error, kUsbErrorInvalidHandle);
    VendorUsbClose(kVendorUsbInvalid);
}

// ---- the USB printer class ----

TEST(Win32UsbPrinterClass, TransfersAndTheirTimeOuts) {
    PipeDevice device;
    ASSERT_TRUE(device.Ok());
    intptr_t h = UsbPrinterClassOpen(device.Name());
    ASSERT_NE(h, kUsbPrnInvalid);
    ASSERT_TRUE(device.Accept());

    uint32_t moved = 0;
    // Eight bytes fit in the pipe's 4096-byte buffer, so the write completes well before its 1000
    // ms although nobody has read yet.
    EXPECT_EQ(UsbPrinterClassWrite(h, "bulk-out", 8, 1000, &moved), UsbPrnResult::Done);
    EXPECT_EQ(moved, 8u);
    EXPECT_EQ(device.Receive(8), "bulk-out");

    char buf[32];
    uint32_t got = 99;
    uint64_t t0 = SteadyMillis();
    // Unlike the parallel port's read, which reports an expired wait as success with no bytes,
    // this one has a result of its own for it.
    EXPECT_EQ(UsbPrinterClassRead(h, buf, sizeof buf, 150, &got), UsbPrnResult::TimedOut);
    uint64_t took = SteadyMillis() - t0;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(took, 140u);
    EXPECT_LT(took, kPromptMs);

    ASSERT_TRUE(device.Send("bulk-in"));
    EXPECT_EQ(UsbPrinterClassRead(h, buf, sizeof buf, 1000, &got), UsbPrnResult::Done);
    EXPECT_EQ(std::string(buf, got), "bulk-in");

    // Not a printer-class driver: the vendor requests are refused.
    uint8_t reply[4] = {};
    EXPECT_FALSE(UsbPrinterClassVendorSet(h, 0x01, 0x00, 0x02));
    EXPECT_FALSE(UsbPrinterClassVendorGet(h, 0x02, 0x00, 0x00, reply));

    std::string data(kUnreadBytes, 'u');
    UsbPrnResult r = UsbPrinterClassWrite(h, data.data(), static_cast<uint32_t>(data.size()), 150, &moved);
    // Both outcomes are accepted, as the pipe may take all 4 MiB; if it does not, the result must
    // be a time-out with a partial count, not a failure.
    if (r != UsbPrnResult::Done) {
        EXPECT_EQ(r, UsbPrnResult::TimedOut);
        EXPECT_LT(moved, data.size());
    }
    UsbPrinterClassClose(h);
}

TEST(Win32UsbPrinterClass, MissingDeviceAndInvalidHandle) {
    EXPECT_EQ(UsbPrinterClassOpen(""), kUsbPrnInvalid);
    EXPECT_EQ(UsbPrinterClassOpen("\\\\?\\usb#vid_0000&pid_0000#qvlnk-missing#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"),
              kUsbPrnInvalid);
    uint32_t n = 5;
    char buf[4];
    uint8_t reply[4];
    EXPECT_EQ(UsbPrinterClassWrite(kUsbPrnInvalid, "x", 1, 10, &n), UsbPrnResult::Failed);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(UsbPrinterClassRead(kUsbPrnInvalid, buf, sizeof buf, 10, &n), UsbPrnResult::Failed);
    EXPECT_FALSE(UsbPrinterClassVendorSet(kUsbPrnInvalid, 1, 0, 0));
    EXPECT_FALSE(UsbPrinterClassVendorGet(kUsbPrnInvalid, 1, 0, 0, reply));
    UsbPrinterClassClose(kUsbPrnInvalid);
    // On Windows the libusb listing is expected to have no entries.
    EXPECT_TRUE(UsbPrinterClassListLibusb().empty());
    // Printers attached to the test machine may show up here, so only what holds for any list is
    // checked.
    for (const std::string& path : UsbPrinterClassList()) EXPECT_FALSE(path.empty());
}

// ---- device interface lists ----

TEST(Win32DeviceInterfaces, VendorClassComesFromItsSetting) {
    constexpr const char* kSetting = "QVLNK_QVUSB_INTERFACE_GUID";
    // A class nobody announces, and texts that are no class at all.
    for (const char* value : {"{8a3f2c51-0d4e-4b7a-9c61-5e2f7d8b9a10}", "", "8a3f2c51-0d4e-4b7a-9c61-5e2f7d8b9a10",
                              "{8a3f2c51-0d4e-4b7a-9c61-5e2f7d8b9a10}x", "{zz}", "{8a3f2c51-0d4e-4b7a-9c61}"}) {
        // The first value is well formed; the others are empty, lack the braces, have a character
        // after the closing brace, hold no hex digits, or miss the last group.
        qvtest::SetEnv(kSetting, value);
        EXPECT_TRUE(ListDeviceInterfaces(DeviceClass::VendorUsb).empty()) << value;
    }
    qvtest::UnsetEnv(kSetting);
    EXPECT_TRUE(ListDeviceInterfaces(DeviceClass::VendorUsb).empty());
    std::vector<std::string> printers = ListDeviceInterfaces(DeviceClass::UsbPrinterClass);
    // The content depends on the machine, so the list is compared with a second query and not with
    // fixed names.
    EXPECT_EQ(printers, ListDeviceInterfaces(DeviceClass::UsbPrinterClass));   // a stable order
}

}  // namespace
