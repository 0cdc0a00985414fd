/*
 * Tests TQVComm, the manager that picks a transport by Setting.IF and passes calls on to it.
 * Constructing one fills the port table with recording transports, and the tests then compare what
 * reached them with the values expected: time-outs in the SetCommSetting log, calls by kind, and
 * the text caught by MessageCapture. The manager reads Setting at the time of each call, so a test
 * changes Setting.IF or Setting.BaudRate first and calls afterwards.
 */
#include "comm/qvcomm.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "comm/classic_ports.h"
#include "comm/recording_transport.h"
#include "support/debug.h"
#include "portable_env.h"
#include "support/message_capture.h"

namespace {

using Quad = std::array<uint32_t, 4>;

// The order is read multiplier, read constant, write multiplier, write constant; the literal
// quadruples in the tests below follow it.
Quad TimeoutsOf(const COMM_SETTING& s) {
    return {s.ReadTimeoutMultiplier, s.ReadTimeoutConstant, s.WriteTimeoutMultiplier, s.WriteTimeoutConstant};
}

// The time-out quadruples handed to SetCommSetting, one per call, in order.
std::vector<std::pair<int32_t, Quad>> HandedTimeouts() {
    std::vector<std::pair<int32_t, Quad>> out;
    for (const TransportCall& c : TRecordingTransport::Log())
        if (c.op == "SetCommSetting") out.emplace_back(c.kind, TimeoutsOf(c.setting));
    return out;
}

// Builds the expected list for one round of settings: kinds 0 to 3 have their own quadruple and
// kinds 4 to 8 share the last. Comparing whole lists also checks that each kind is addressed once,
// in ascending order.
std::vector<std::pair<int32_t, Quad>> Rows(Quad com, Quad lpt, Quad usb, Quad net, Quad rest) {
    std::vector<std::pair<int32_t, Quad>> v{{0, com}, {1, lpt}, {2, usb}, {3, net}};
    for (int k = 4; k < 9; ++k) v.emplace_back(k, rest);
    return v;
}

// Members are destroyed in reverse order, so the manager goes before the TDebug it points to, and
// the factory scope goes last.
class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(g_nPortRef, 0);
        comm = std::make_unique<TQVComm>();
        comm->pDebug = &debug;
        debug.SetLevel(30);
        // Construction already handed settings to the nine transports; clearing the log leaves a
        // test with its own calls only.
        TRecordingTransport::Log().clear();
    }
    void TearDown() override {
        comm.reset();
        // The environment belongs to the whole process, so the device map is removed even when a
        // test stopped early at a failed assertion.
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP");
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP_ONLY");
    }
    RecordingFactoryScope factory;
    TDebug debug;
    std::unique_ptr<TQVComm> comm;
};

TEST(ManagerConstruction, DefaultsAndFirstTimeouts) {
    RecordingFactoryScope factory;
    TQVComm comm;
    const COMM_SETTING& s = comm.Setting;
    EXPECT_EQ(s.IF, IF_COM);
    EXPECT_EQ(s.Synchro, 1);
    EXPECT_EQ(s.ComPort, 0);
    EXPECT_EQ(s.BaudRate, 4);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.StopBit, 0);
    EXPECT_EQ(s.FlowControl, 0);
    EXPECT_EQ(s.LptPort, 0);
    EXPECT_EQ(s.UsbPort, 0);
    EXPECT_EQ(s.UsbDevice, 0);
    EXPECT_EQ((std::array<int, 4>{s.IP[0], s.IP[1], s.IP[2], s.IP[3]}), (std::array<int, 4>{192, 168, 192, 168}));
    // The nine calls go through this one record, so it keeps the quadruple written for the last
    // kind.
    EXPECT_EQ(TimeoutsOf(s), (Quad{50, 100, 0, 2000}));   // the last quadruple handed out
    EXPECT_EQ(comm.bQVCOMUSB, 0);
    EXPECT_EQ(comm.nResponseTimeout, 2);
    EXPECT_TRUE(comm.USBInfo.szUSBProductName.empty());
    EXPECT_TRUE(comm.NetInfo.szIFName.empty());
    // These first time-outs are not those of SetDefaultTimeouts: the serial read constant is 0
    // here and 10 there, and the parallel port has 50 and 100 here and zeros there.
    EXPECT_EQ(HandedTimeouts(), Rows({0, 0, 0, 2000}, {50, 100, 0, 2000}, {0, 0, 0, 2000}, {50, 100, 0, 2000},
                                     {50, 100, 0, 2000}));
    // Every kind received the defaults of the head.
    for (const TransportCall& c : TRecordingTransport::Calls(IF_NET, "SetCommSetting")) {
        EXPECT_EQ(c.setting.Synchro, 1);
        EXPECT_EQ(c.setting.BaudRate, 4);
    }
}

// Only the serial write constant depends on the speed index: 8000 for 0 and 1, 4000 for 2, and
// 2000 from 3 upwards, including 9.
TEST_F(Manager, DefaultTimeoutsBySerialSpeed) {
    struct Case { int32_t baud; uint32_t serialWrite; };
    const Case cases[] = {{0, 8000}, {1, 8000}, {2, 4000}, {3, 2000}, {4, 2000}, {7, 2000}, {9, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        TRecordingTransport::Log().clear();
        comm->Setting.BaudRate = c.baud;
        EXPECT_EQ(comm->SetDefaultTimeouts(), 1);
        EXPECT_EQ(HandedTimeouts(), Rows({0, 10, 0, c.serialWrite}, {0, 0, 0, 2000}, {0, 10, 0, 2000},
                                         {50, 100, 0, 2000}, {50, 100, 0, 2000}));
        EXPECT_EQ(TimeoutsOf(comm->Setting), (Quad{50, 100, 0, 2000}));
    }
}

// The serial write constant is the size in units of 1024 bytes times a factor for the speed index,
// with at least two units. At index 0 the factor is 16000, so 3072 bytes give 3 * 16000 = 48000,
// while 0 and 2047 bytes both give 32000. From index 4 on the factor stays at 1000. The other
// kinds get fixed values whatever the size.
TEST_F(Manager, TransferTimeoutsScaleWithTheSize) {
    struct Case { uint32_t bytes; int32_t baud; uint32_t serialWrite; };
    const Case cases[] = {
        {0, 0, 32000},        {2047, 0, 32000},   {2048, 0, 32000},  {3072, 0, 48000},
        {65536, 0, 64 * 16000}, {65536, 1, 64 * 8000}, {65536, 2, 64 * 4000}, {65536, 3, 64 * 2000},
        {65536, 4, 64 * 1000},  {65536, 7, 64 * 1000}, {65536, 12, 64 * 1000},
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu},   // saturates instead of wrapping to a short time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes at index " << c.baud);
        TRecordingTransport::Log().clear();
        comm->Setting.BaudRate = c.baud;
        EXPECT_EQ(comm->SetTransferTimeouts(c.bytes), 1);
        EXPECT_EQ(HandedTimeouts(), Rows({0, 10, 0, c.serialWrite}, {0, 0, 0, 10000}, {0, 10, 0, 10000},
                                         {50, 10000, 0, 10000}, {50, 100, 0, 2000}));
    }
}

TEST_F(Manager, OpenLogsTheSettingsAndOpensTheKind) {
    comm->Setting.IF = IF_NET;
    comm->Setting.ComPort = 3;
    comm->Setting.IP[0] = 127;
    comm->Setting.IP[1] = 0;
    comm->Setting.IP[2] = 200;
    comm->Setting.IP[3] = 255;
    // The scripted 0 must come back from Open unchanged, and the settings are logged although the
    // open did not succeed.
    TRecordingTransport::At(IF_NET)->nOpenResult = 0;
    MessageCapture cap;
    EXPECT_EQ(comm->Open(), 0);
    EXPECT_EQ(cap.Text(),
              "  IF                3\n"
              "  Synchro           1\n"
              "  ComPort           3\n"
              "  BaudRate          4\n"
              "  ByteSize          8\n"
              "  Parity            0\n"
              "  StopBit           0\n"
              "  FlowControl       0\n"
              "  LptPort           0\n"
              "  UsbPort           0\n"
              "  UsbDevice         0\n"
              "  IP[0]             127\n"
              "  IP[1]             0\n"
              "  IP[2]             200\n"
              "  IP[3]             255\n");
    EXPECT_EQ(TRecordingTransport::Calls(IF_NET, "Open").size(), 1u);
    EXPECT_TRUE(TRecordingTransport::Calls(IF_COM, "Open").empty());
}

TEST_F(Manager, SettingsLinesNeedLevelThirty) {
    debug.SetLevel(20);
    comm->Setting.IF = IF_LPT;
    MessageCapture cap;
    EXPECT_EQ(comm->Open(), 1);
    EXPECT_EQ(cap.Text(), "");
}

// The maker's USB virtual serial port is told apart by its device target.
TEST_F(Manager, VirtualSerialPortByDeviceTarget) {
    std::string dir = qvtest::MakeTempFolder("qvcomm-map");
    ASSERT_FALSE(dir.empty());
    std::string map = dir + "/devices";
    {
        // The inner block closes the stream, so the map is completely on disk before Open can read
        // it.
        std::ofstream f(map);
        f << "# test map\n"
          << "COM1=/dev/ttyS0\n"
          << "com3 = /dev/serial/by-id/usb-VNXCM_Receipt-if00\n"
          << "COM4=/dev/serial/by-id/usb-vnxcm-if00\n";
    }
    qvtest::SetEnv("QVLNK_DEVICE_MAP", map);
    qvtest::SetEnv("QVLNK_DEVICE_MAP_ONLY", "1");

    struct Case { int32_t comPort; int32_t expected; };
    // ComPort counts from 0, so 2 means COM3 and 3 means COM4. Entry 0 maps to an ordinary device,
    // and 7 (COM8) is not in the map. The lower-case key with spaces and the two spellings of the
    // target show that neither case nor spacing matters.
    const Case cases[] = {{0, 0}, {2, 1}, {3, 1}, {7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comPort);
        comm->Setting.IF = IF_COM;
        comm->Setting.ComPort = c.comPort;
        // Starts from the opposite of the expected value, so the check passes only if Open really
        // sets the flag.
        comm->bQVCOMUSB = 1 - c.expected;
        comm->fNegotiation = 1;
        MessageCapture cap;
        EXPECT_EQ(comm->Open(), 1);
        EXPECT_EQ(comm->bQVCOMUSB, c.expected);
        // Open clears fNegotiation for the virtual port and leaves it alone for others.
        EXPECT_EQ(comm->fNegotiation, c.expected ? 0 : 1);
        std::string text = cap.Text();
        std::string line = "\n  bQVCOMUSB         " + std::to_string(c.expected) + "\n";
        // Without this check a shorter text would make the unsigned subtraction below wrap around,
        // and substr would throw.
        ASSERT_GE(text.size(), line.size());
        EXPECT_EQ(text.substr(text.size() - line.size()), line);
        comm->Close();
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Manager, SendAndReceiveTraceWhatWasTransferred) {
    comm->Setting.IF = IF_USB;
    ASSERT_EQ(comm->Open(), 1);
    TRecordingTransport* usb = TRecordingTransport::At(IF_USB);
    // Three of five bytes are taken, so Send returns 0 for a partial transfer while written
    // reports 3. The trace shows the three bytes that went out, not the five offered.
    usb->nAcceptLimit = 3;
    debug.SetMode(1, 1);
    MessageCapture cap;
    const uint8_t out[5] = {0x1B, 0x40, 0x41, 0x42, 0x43};
    int32_t written = -1;
    EXPECT_EQ(comm->Send(out, 5, &written), 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(cap.Text(), "[1] Write 3\n"
              "  00000000  1B 40 41                                          .@A              \n");
    EXPECT_EQ(debug.nWriteOffset, 3u);

    cap.Clear();
    usb->toRead = {0x12, 0x34};
    uint8_t in[8];
    int32_t got = -1;
    EXPECT_EQ(comm->Receive(in, 8, &got), 0);
    EXPECT_EQ(got, 2);
    // The sequence number runs on from the write, but the read's offset column starts at zero.
    EXPECT_EQ(cap.Text(), "[2] Read 2\n"
              "  00000000  12 34                                             .4               \n");

    // Nothing received: nothing traced.
    cap.Clear();
    EXPECT_EQ(comm->Receive(in, 8, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(cap.Text(), "");
}

TEST_F(Manager, NoTransportForTheKind) {
    comm->Setting.IF = 9;
    debug.SetMode(1, 1);
    MessageCapture cap;
    uint8_t b[2] = {1, 2};
    int32_t count = 5;
    EXPECT_EQ(comm->Send(b, 2, &count), -1);
    EXPECT_EQ(count, 0);
    count = 5;
    EXPECT_EQ(comm->Receive(b, 2, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(comm->Close(), -1);
    EXPECT_EQ(comm->ResetDevice(), -1);
    EXPECT_EQ(cap.Text(), "");
    // A call that reaches no transport uses up no sequence number.
    EXPECT_EQ(debug.nSequence, 0);
}

TEST_F(Manager, DrainReadsTenTimesOrTwentyForThePortHandler) {
    struct Case { int32_t kind; size_t reads; };
    for (const Case& c : {Case{IF_COM, 10}, Case{IF_NET, 10}, Case{IF_PH, 20}}) {
        SCOPED_TRACE(c.kind);
        comm->Setting.IF = c.kind;
        ASSERT_EQ(comm->Open(), 1);
        TRecordingTransport* t = TRecordingTransport::At(c.kind);
        // The 3000 bytes are gone after three reads (1024, 1024 and 952), so the remaining reads
        // show that Drain does not stop at an empty queue.
        t->toRead.assign(3000, 0x55);
        TRecordingTransport::Log().clear();
        EXPECT_EQ(comm->Drain(), 1);
        auto reads = TRecordingTransport::Calls(c.kind, "Read");
        ASSERT_EQ(reads.size(), c.reads);
        for (const TransportCall& r : reads) EXPECT_EQ(r.arg, 1024);
        EXPECT_TRUE(t->toRead.empty());
        comm->Close();
    }
}

// Neither call needs an Open first: the kind comes from Setting.IF alone.
TEST_F(Manager, CloseAndResetAddressTheCurrentKind) {
    comm->Setting.IF = IF_LPT;
    EXPECT_EQ(comm->Close(), 1);
    EXPECT_EQ(comm->ResetDevice(), 1);
    EXPECT_EQ(TRecordingTransport::Calls(IF_LPT, "Close").size(), 1u);
    EXPECT_EQ(TRecordingTransport::Calls(IF_LPT, "ResetDevice").size(), 1u);
    EXPECT_TRUE(TRecordingTransport::Calls(IF_COM, "Close").empty());
}

}  // namespace
