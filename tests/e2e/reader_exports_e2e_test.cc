// The four memory-reader exports against the simulated printer, over a real
// pty (COM1 through the device map) and over TCP on loopback addresses of
// 127.40.0.0/16, through the exported C functions only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "api/globals.h"
#include "comm/qvcomm.h"
#include "customize_store.h"
#include "e2e/serial_sim_fixture.h"
#include "keycode_store.h"
#include "nv_memory.h"
#include "readers/nv_graphics_reader.h"
#include "qvlnkapi.h"
#include "readers/customize_expected.h"
#include "transports/net_sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the reader calls end to end and checks return value, output file, captured text, progress
// reports and the printer's own command counts. A test builds a Printer, passes its designation to
// an exported function and compares the result with what the simulated model holds. ReaderExports
// runs its tests on both links through GetParam; ReaderExportsSerial reuses the same fixture with
// TEST_F and names the serial link itself, so GetParam must not be used there. The progress list
// and the library's two global objects are shared by the whole process: SetUp empties the list
// before registering the callback, and TearDown demands that both globals are null again.
enum class Link { Serial, Net };

// 127.40.h.l from the test's full name, so test processes running side by
// side never share an address.
std::string AddressForThisTest() {
    // Hashes suite and test name with 32-bit FNV-1a; the unsigned product wraps by design. The
    // parameter suffix is part of the name, so it takes part in the hash too.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    // The third number falls in 1 to 254 and the last in 1 to 253, so neither can become 0 or 255.
    return "127.40." + std::to_string((h >> 8) % 254 + 1) + "." + std::to_string(h % 253 + 1);
}

// One simulated printer on the link of the test, and the designation that reaches it.
struct Printer {
    // Order matters: the pty path exists once SimPrinter has started, and port stores a pointer
    // into the name member, so name is set first. Do not change name or move the object
    // afterwards, or port would point at stale text.
    Printer(Link link, const qvsim::PrinterProfile& profile) {
        if (link == Link::Serial) {
            serial = std::make_unique<qvtest::SimPrinter>(profile);
            map = std::make_unique<qvtest::DeviceMap>();
            map->Add("COM1", serial->pty.Path());
            name = "COM1";
            port = {0, name.c_str(), 4, 0, 8, 0};
        } else {
            name = AddressForThisTest();
            net = std::make_unique<qvtest::NetSimPrinter>(name, 0, profile);
            port = {3, name.c_str(), 4, 0, 8, 0};
        }
    }
    // Exactly one of serial and net is set by the constructor, so a null serial means the TCP
    // printer.
    qvsim::PrinterModel& Model() { return serial ? serial->model : net->model; }

    // Members are destroyed in reverse order, so the device map restores the environment before
    // the pty behind it goes away.
    std::unique_ptr<qvtest::SimPrinter> serial;
    std::unique_ptr<qvtest::DeviceMap> map;
    std::unique_ptr<qvtest::NetSimPrinter> net;
    std::string name;
    PORT_DESIGNATION port{};
};

// The callback takes nothing but a number, with no context pointer, so the reports have to go to
// static storage.
std::vector<int32_t>& Progress() {
    static std::vector<int32_t> v;
    return v;
}
// Reports are kept in call order, which lets the tests read front as the first and back as the
// last one.
void QVLNK_CALLBACK OnProgress(int32_t n) { Progress().push_back(n); }

// A file that cannot be opened gives an empty vector, which the size check in
// ExpectBmpShowsGraphic then turns into a failure.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Reads four bytes, lowest first: 40 00 00 00 gives 64. The top byte is cast before the shift
// because as an int a value from 0x80 up would run into the sign bit. There is no bounds check, so
// the caller compares the size first.
uint32_t U32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Every dot of the BMP against the grey the printer's planes give.
void ExpectBmpShowsGraphic(const Bytes& bmp, const qvsim::NvGraphic& g) {
    // Indexed by the four plane bits of a dot, with plane 0 as the lowest bit.
    static const uint8_t kGrey[16] = {255, 255, 255, 255, 250, 234, 204, 166, 125, 86, 54, 39, 20, 9, 6, 0};
    // The width is rounded up to whole bytes of eight dots, so 61 becomes (61 + 7) / 8 * 8 = 64.
    // The loops below compare the added dots as well.
    const uint32_t w = (g.width + 7) / 8 * 8;
    // 54 bytes are the 14-byte file header plus the 40-byte info header. This check must come
    // before the reads at 18 and 22, the offsets of width and height.
    ASSERT_GE(bmp.size(), 54u);
    ASSERT_EQ(bmp[0], 'B');
    ASSERT_EQ(bmp[1], 'M');
    ASSERT_EQ(U32(bmp, 18), w);
    ASSERT_EQ(U32(bmp, 22), g.height);
    // BMP rows are padded to four bytes, and the outer remainder turns a padding of 4 into 0. For
    // w = 64 the row is 192 bytes with no padding.
    const uint32_t row = w * 3 + (4 - w * 3 % 4) % 4;
    ASSERT_EQ(bmp.size(), 54u + static_cast<size_t>(row) * g.height);
    // An ASSERT here leaves just this function, so the first wrong dot ends the comparison while
    // the calling test carries on.
    for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t want;
            if (g.multiTone) {
                unsigned index = 0;
                // A dot set in planes 0 and 2 gives index 1 + 4 = 5, so the expected grey is 234.
                for (int k = 0; k < 4; ++k) index |= (g.Bit(k, x, y) ? 1u : 0u) << k;
                want = kGrey[index];
            } else {
                // With a single plane a set bit is a black dot.
                want = g.Bit(0, x, y) ? 0 : 255;
            }
            // BMP stores the bottom row first. With a row of 192 bytes and a height of 2, dot (1,
            // 0) lies at 54 + 1 * 192 + 3 = 249. The three colour bytes must be equal, since the
            // picture is grey.
            const size_t at = 54 + static_cast<size_t>(g.height - 1 - y) * row + 3 * x;
            ASSERT_EQ(bmp[at], want) << "dot " << x << "," << y;
            ASSERT_EQ(bmp[at + 1], want);
            ASSERT_EQ(bmp[at + 2], want);
        }
}

class ReaderExports : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        // The process number keeps parallel test processes apart. Tests within one process share
        // the path, which is why the file is removed both before and after each test.
        path = (std::filesystem::temp_directory_path() / ("qvlnk-e2e-" + std::to_string(::getpid()) + ".bmp")).string();
        std::remove(path.c_str());
        Progress().clear();
        RegisteredCallbackProgress(&OnProgress);
    }
    // The null checks run for every test of the fixture, including those whose calls fail, so a
    // test must not leave a connection open.
    void TearDown() override {
        CancelledCallbackProgress();
        std::remove(path.c_str());
        // Every export call ends with both globals gone.
        EXPECT_EQ(g_QVComm, nullptr);
        EXPECT_EQ(g_Debug, nullptr);
    }
    // Runs the BMP export with both output streams captured and leaves the text in console and
    // errors, which the next call overwrites. Googletest permits one capture per stream at a time,
    // so this must not be called while a test holds its own.
    int32_t ToBmp(Printer& p, char kc1, char kc2, char mode) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int32_t r = QVLNK_NVGraphicsToBMP(&p.port, kc1, kc2, path.c_str(), mode);
        errors = testing::internal::GetCapturedStderr();
        console = testing::internal::GetCapturedStdout();
        return r;
    }
    bool FileExists() { return std::filesystem::exists(path); }

    std::string path;
    std::string console;   // standard output
    std::string errors;    // standard error: the object lines
};

// The generator puts Serial or Tcp at the end of the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Links, ReaderExports, ::testing::Values(Link::Serial, Link::Net),
                         [](const auto& p) { return p.param == Link::Serial ? "Serial" : "Tcp"; });

TEST_P(ReaderExports, MonochromeGraphicSavedAsBmp) {
    Printer p(GetParam(), qvsim::PrinterProfile());
    ASSERT_EQ(ToBmp(p, 'G', '1', '1'), 1) << console;
    // rfind from position 0 matches at the very start or not at all, so this line has to be the
    // first thing on standard error. The second object's line must follow a line break.
    EXPECT_EQ(errors.rfind("g_QVComm = new ", 0), 0u) << errors;
    EXPECT_NE(errors.find("\ng_Debug = new "), std::string::npos);
    EXPECT_EQ(console.find("g_QVComm"), std::string::npos) << console;
    EXPECT_NE(console.find("Open Success!!!\n"), std::string::npos);
    const qvsim::NvGraphic* g = qvsim::FindNvGraphic(p.Model(), 'G', '1');
    ASSERT_NE(g, nullptr);
    // Makes sure the stored picture really has a width that needs rounding; otherwise that path
    // would go untested.
    ASSERT_EQ(g->width, 61u);   // W rounds to 64
    ExpectBmpShowsGraphic(ReadFile(path), *g);
    EXPECT_EQ(Progress().front(), 0);
    EXPECT_EQ(Progress().back(), 1000);
}

TEST_P(ReaderExports, MultiToneGraphicSavedAsBmp) {
    Printer p(GetParam(), qvsim::PrinterProfile());
    // A multi-tone picture is reported as 0x160000, where a monochrome one gives 1.
    ASSERT_EQ(ToBmp(p, 'G', '2', '1'), 0x160000) << console;
    const qvsim::NvGraphic* g = qvsim::FindNvGraphic(p.Model(), 'G', '2');
    ASSERT_NE(g, nullptr);
    ExpectBmpShowsGraphic(ReadFile(path), *g);
    // Skips the first and last reports. Writing i + 1 < size() instead of i < size() - 1 avoids a
    // wrap to a huge number when the list is empty.
    for (size_t i = 1; i + 1 < Progress().size(); ++i) EXPECT_LE(Progress()[i], 975);
}

TEST_P(ReaderExports, HundredKilobyteImageInManyBlocks) {
    qvsim::PrinterProfile profile;
    // 1024 by 800 dots at one bit each are 102,400 bytes before compression.
    profile.extra["nv.R7"] = "mono,1024,800,random:3";
    Printer p(GetParam(), profile);
    const qvsim::NvGraphic* g = qvsim::FindNvGraphic(p.Model(), 'R', '7');
    // Guards the premise that the data stays large after compression. At 100,001 bytes there would
    // be 200,002 characters, hence 401 blocks and 402 acknowledgements.
    ASSERT_GT(g->compressed.size(), 100000u);
    ASSERT_EQ(ToBmp(p, 'R', '7', '1'), 1) << console;
    // Two hex characters a byte, 500 a block: one acknowledgement per block plus the header's.
    EXPECT_EQ(p.Model().CommandCount("nv-ack"), 1 + (2 * g->compressed.size() + 499) / 500);
    ExpectBmpShowsGraphic(ReadFile(path), *g);
}

// '0' is the framed binary mode, '1' the text mode; only the value 0 (no
// mode given) reads nothing.
TEST_P(ReaderExports, BothModesThroughTheExportAndNoModeReadsNothing) {
    Printer p(GetParam(), qvsim::PrinterProfile());
    const qvsim::NvGraphic* g = qvsim::FindNvGraphic(p.Model(), 'G', '2');
    ASSERT_NE(g, nullptr);
    for (char mode : {NV_MODE_FRAMED, NV_MODE_TEXT}) {
        SCOPED_TRACE(mode);
        // Without removing the file and clearing the reports, the second mode could pass on what
        // the first one left behind.
        std::remove(path.c_str());
        Progress().clear();
        ASSERT_EQ(ToBmp(p, 'G', '2', mode), 0x160000) << console;
        ExpectBmpShowsGraphic(ReadFile(path), *g);
        EXPECT_EQ(Progress().back(), 1000);
    }
    // Counted after the two good reads, so an unchanged number at the end proves that the call
    // without a mode sent no graphics request.
    const size_t asked = p.Model().CommandCount("nv-graphics");
    EXPECT_EQ(ToBmp(p, 'G', '1', 0), 0);
    EXPECT_FALSE(FileExists());
    EXPECT_NE(console.find("Delete File\n"), std::string::npos);
    EXPECT_EQ(p.Model().CommandCount("nv-graphics"), asked);
}

TEST_P(ReaderExports, CustomizeValuesMatchTheExpectedCommandFile) {
    Printer p(GetParam(), qvsim::PrinterProfile());
    CUSTOMIZE_VALUE v;
    // Fills the structure with a pattern that matches none of the values expected below, so a
    // field the call never wrote shows up.
    std::memset(&v, 0x55, sizeof v);
    testing::internal::CaptureStdout();
    ASSERT_EQ(QVLNK_GetCustomizeValue(&p.port, &v, path.c_str()), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(path), qvtest::DefaultCustomizeFile(true));
    EXPECT_EQ(v.nTopLogo, 1);
    EXPECT_EQ(v.nWatermark, 1);
    EXPECT_EQ(v.nValue[3], -1);   // code 07: the language is emptied before the read
    // The expected number is 0x0B times ten, which is 110.
    EXPECT_EQ(v.nValue[16], 0x0B * 10);
}

TEST_P(ReaderExports, KeycodesInTwoBlocks) {
    qvsim::PrinterProfile profile;
    // Two characters a block split the four-character list G1G2 into two blocks. One
    // acknowledgement is expected, asking for the second block; the last block gets none.
    profile.extra["keycode_block_chars"] = "2";
    Printer p(GetParam(), profile);
    char buffer[QVLNK_KEYCODE_MAX];
    int32_t length = -1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(QVLNK_GetKeycode(&p.port, buffer, &length), 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(length, 4);
    // The string is built from an explicit length, so the test does not rely on a terminator in
    // the buffer.
    EXPECT_EQ(std::string(buffer, 4), "G1G2");
    EXPECT_EQ(p.Model().CommandCount("keycode-ack"), 1u);
}

// Serial only from here: the paths do not depend on the link.
class ReaderExportsSerial : public ReaderExports {};

TEST_F(ReaderExportsSerial, SecondVariantProgressStaysAt984UntilTheEnd) {
    Printer p(Link::Serial, qvsim::PrinterProfile());
    CUSTOMIZE_VALUE v{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(QVLNK_GetCustomizeValueII(&p.port, &v, path.c_str(), 1), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(path), qvtest::DefaultCustomizeFile(false));
    // At least three reports are needed for the next-to-last one to be distinct from both the
    // opening 0 and the closing 1000.
    ASSERT_GE(Progress().size(), 3u);
    EXPECT_EQ(Progress().front(), 0);
    EXPECT_EQ(Progress().back(), 1000);
    EXPECT_EQ(Progress()[Progress().size() - 2], 984);
    for (size_t i = 0; i + 1 < Progress().size(); ++i) EXPECT_LE(Progress()[i], 984);
    // This variant must not ask for the watermark, which matches the expected file being built
    // with false here.
    EXPECT_EQ(p.Model().CommandCount("customize-watermark"), 0u);
}

TEST_F(ReaderExportsSerial, KeycodeListOfOneBlockAndAFirstReplyOfAnUnknownClass) {
    qvsim::PrinterProfile profile;
    Printer p(Link::Serial, profile);
    char buffer[QVLNK_KEYCODE_MAX];
    int32_t length = -1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(QVLNK_GetKeycode(&p.port, buffer, &length), 1);
    EXPECT_EQ(length, 4);
    // A list that fits in one block needs no acknowledgement.
    EXPECT_EQ(p.Model().CommandCount("keycode-ack"), 0u);

    ASSERT_TRUE(p.Model().AddFaults("keycode-class 0 B", nullptr));
    // Set back to -1 because the first read stored 4; the failing read has to leave the caller's
    // value as it was.
    length = -1;
    EXPECT_EQ(QVLNK_GetKeycode(&p.port, buffer, &length), 0);
    EXPECT_EQ(length, -1);
    testing::internal::GetCapturedStdout();
    // No printer-ID query after a block of an unknown class.
    EXPECT_EQ(p.Model().CommandCount("printer-id"), 0u);
}

TEST_F(ReaderExportsSerial, KeycodeListLongerThanTheCapacityIsRefused) {
    qvsim::PrinterProfile profile;
    profile.extra["keycode_extra"] = "33000";   // 66004 characters
    profile.extra["keycode_block_chars"] = "124";
    Printer p(Link::Serial, profile);
    // The bytes past the stated capacity form a guard zone filled with a known character. The part
    // before it may be partly filled when the call gives up, so just the zone is compared.
    std::vector<char> buffer(QVLNK_KEYCODE_MAX + 4096, '#');
    int32_t length = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVLNK_GetKeycode(&p.port, buffer.data(), &length), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(length, -1);
    for (size_t i = QVLNK_KEYCODE_MAX; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
}

TEST_F(ReaderExportsSerial, SilentKeycodeRequestReturns0) {
    Printer p(Link::Serial, qvsim::PrinterProfile());
    std::string error;
    // The fault names the request by its bytes in hex and keeps the printer from answering, so the
    // call must end through its time-out.
    ASSERT_TRUE(p.Model().Faults().AddText("silent 1D284C04", &error)) << error;
    char buffer[QVLNK_KEYCODE_MAX];
    int32_t length = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVLNK_GetKeycode(&p.port, buffer, &length), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(length, -1);
}

TEST_F(ReaderExportsSerial, FailedReadsLeaveNoFile) {
    qvsim::PrinterProfile profile;
    // One printer serves all three failing reads, so its command counts add up across them.
    Printer p(Link::Serial, profile);
    // A key code the printer does not hold.
    EXPECT_EQ(ToBmp(p, 'Z', 'Z', '1'), 0);
    EXPECT_NE(console.find("Size error3\n"), std::string::npos);
    EXPECT_NE(console.find("Delete File\n"), std::string::npos);
    EXPECT_FALSE(FileExists());
    // A data block of a wrong class.
    ASSERT_TRUE(p.Model().AddFaults("nv-class 2 X", nullptr));
    EXPECT_EQ(ToBmp(p, 'G', '1', '1'), 0);
    EXPECT_FALSE(FileExists());
    // A data block cut short (its 00 lost): the response reader's time-out ends it.
    p.Model().ClearFaults();
    // The earlier fault is cleared first, or the wrong block class could end this read before the
    // short block does.
    ASSERT_TRUE(p.Model().AddFaults("nv-short 2 1", nullptr));
    EXPECT_EQ(ToBmp(p, 'G', '2', '1'), 0);
    EXPECT_FALSE(FileExists());
    // The unknown key code adds none, so the sum is 0 + 2 + 2.
    EXPECT_EQ(p.Model().CommandCount("nv-ack"), 4u);   // two per read that got to its data
}

TEST_F(ReaderExportsSerial, PortAndDesignationErrors) {
    Printer p(Link::Serial, qvsim::PrinterProfile());
    // The map holds COM1 alone, so this well-formed name has no device behind it and gives 0,
    // while the unusable name below gives -1.
    PORT_DESIGNATION missing{0, "COM9", 4, 0, 8, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVLNK_NVGraphicsToBMP(&missing, 'G', '1', path.c_str(), '1'), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Port Open Error!\n"), std::string::npos);
    EXPECT_FALSE(FileExists());

    PORT_DESIGNATION unusable{0, "USB001", 4, 0, 8, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVLNK_NVGraphicsToBMP(&unusable, 'G', '1', path.c_str(), '1'), -1);
    EXPECT_FALSE(FileExists());
    CUSTOMIZE_VALUE v{};
    // Sixteen bytes are enough here because the call is refused before any key code is read.
    char kc[16];
    int32_t len = 0;
    EXPECT_EQ(QVLNK_GetCustomizeValue(&unusable, &v, path.c_str()), -1);
    EXPECT_EQ(QVLNK_GetKeycode(&unusable, kc, &len), -1);
    // A file that cannot be created.
    const std::string folder = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(QVLNK_NVGraphicsToBMP(&p.port, 'G', '1', folder.c_str(), '1'), -1);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    testing::internal::GetCapturedStdout();
    // Holds for every call above: a bad port or file must be noticed before the printer is asked
    // for a picture.
    EXPECT_EQ(p.Model().CommandCount("nv-graphics"), 0u);
}

TEST_F(ReaderExportsSerial, ArgumentChecksDoNothing) {
    Printer p(Link::Serial, qvsim::PrinterProfile());
    CUSTOMIZE_VALUE v{};
    char kc[16];
    int32_t len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVLNK_NVGraphicsToBMP(nullptr, 'G', '1', path.c_str(), '1'), 0);
    // 0x1F and 0x7F lie just outside the printable range 0x20 to 0x7E, one on either side.
    EXPECT_EQ(QVLNK_NVGraphicsToBMP(&p.port, 0x1F, '1', path.c_str(), '1'), 0);
    EXPECT_EQ(QVLNK_NVGraphicsToBMP(&p.port, 'G', 0x7F, path.c_str(), '1'), 0);
    EXPECT_EQ(QVLNK_NVGraphicsToBMP(&p.port, 'G', '1', nullptr, '1'), 0);
    EXPECT_EQ(QVLNK_GetCustomizeValue(&p.port, nullptr, path.c_str()), 0);
    EXPECT_EQ(QVLNK_GetCustomizeValueII(&p.port, &v, nullptr, 0), 0);
    EXPECT_EQ(QVLNK_GetKeycode(&p.port, nullptr, &len), 0);
    EXPECT_EQ(QVLNK_GetKeycode(&p.port, kc, nullptr), 0);
    // Empty output shows that the arguments are checked before the port is opened, since opening
    // prints a message. The printer's count of received bytes confirms it from the other end.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(FileExists());
    EXPECT_EQ(p.Model().ReceivedCount(), 0u);
}

TEST_F(ReaderExportsSerial, AConnectionOfTheConnectionExportsDoesNotSurvive) {
    Printer p(Link::Serial, qvsim::PrinterProfile());
    COMM_SETTING s = qvtest::SerialSetting(0, 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(QVLNK_Open(&s), 1);
    ASSERT_NE(g_QVComm, nullptr);
    char kc[QVLNK_KEYCODE_MAX];
    int32_t len = 0;
    // The reader call works although a connection is already open, but it ends that connection
    // too; a caller has to open again afterwards.
    EXPECT_EQ(QVLNK_GetKeycode(&p.port, kc, &len), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
}

// The framed mode over the real serial transport with the reader itself:
// the 100 KB image in blocks of at most 65535 bytes.
TEST_F(ReaderExportsSerial, FramedModeOverThePtyWithTheReaderItself) {
    qvsim::PrinterProfile profile;
    profile.extra["nv.R2"] = "mono,1024,800,random:11";
    Printer p(Link::Serial, profile);
    const qvsim::NvGraphic* g = qvsim::FindNvGraphic(p.Model(), 'R', '2');
    ASSERT_GT(g->compressed.size(), 100000u);
    {
        // A local manager is used in place of the global one, so the null checks in TearDown still
        // hold.
        TQVComm comm;
        comm.Setting = qvtest::SerialSetting(0, 1);
        comm.SetDefaultTimeouts();
        ASSERT_EQ(comm.Open(), 1);
        TNVGraphicsReader reader(comm);
        testing::internal::CaptureStdout();
        EXPECT_EQ(reader.Read(NV_MODE_FRAMED, 'R', '2', path.c_str()), NV_READ_MONOCHROME);
        // The reader prints nothing by itself.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        comm.Close();
    }
    // More than 100,000 bytes do not fit in one block of 65,535 but do fit in two, and the header
    // is acknowledged as well.
    EXPECT_EQ(p.Model().CommandCount("nv-ack"), 3u);   // header, block 'A', block '@'
    ExpectBmpShowsGraphic(ReadFile(path), *g);
    // The reader alone stops at 975; the final 1000 appears when the whole export runs.
    EXPECT_EQ(Progress().back(), 975);
    for (int32_t v : Progress()) EXPECT_LE(v, 975);
}

}  // namespace
