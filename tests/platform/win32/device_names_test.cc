// DOS device names from the system's table, with the map file of
// QVLNK_DEVICE_MAP in front. The test defines names of its own for the
// length of each test.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device_names.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

// Defined through the wide call: 64-bit Wine 8 garbles names given to
// DefineDosDeviceA, and keeps only names of up to four characters (a longer
// one, "COM12" for the order of numbers, is used only where it works).
struct Definition { const wchar_t* name; const wchar_t* target; };
const Definition kDefined[] = {
    {L"COM7", L"\\Device\\QvlnkTest7"},
    {L"COM9", L"\\Device\\QvlnkTest9"},
    {L"LPT7", L"\\Device\\QvlnkTestLpt7"},
    {L"QVTS", L"\\Device\\QvlnkTestOther"},   // not a port name
};
// Kept apart from kDefined because this name is optional: where it cannot be defined, the tests
// still run and only their two-digit checks drop out.
const Definition kTwoDigits = {L"COM12", L"\\Device\\QvlnkTest12"};

// The raw flag stores the target exactly as given. Without it the system would treat the text as a
// DOS path and convert it, and the comparisons with \Device\... would fail.
bool Define(const Definition& d) { return ::DefineDosDeviceW(DDD_RAW_TARGET_PATH, d.name, d.target) != 0; }
void Undefine(const Definition& d) {
    ::DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, d.name, d.target);
}
// Reads the definition back, since a successful define call does not prove that the name was
// stored intact. The reply is a list of null-terminated strings, and building the wstring from buf
// takes the first, the mapping now in force.
bool IsDefined(const Definition& d) {
    wchar_t buf[256];
    return ::QueryDosDeviceW(d.name, buf, 256) != 0 && std::wstring(buf) == d.target;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A missing name yields v.size(), which is greater than any real index. An EXPECT_LT with a
// missing right-hand name would therefore pass, so presence has to be checked separately.
size_t IndexOf(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

class Win32DeviceNames : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP");
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP_ONLY");
        wchar_t buf[256];
        // All names are looked up before the first is defined, so a skip here leaves the system's
        // table untouched and no real device gets shadowed.
        for (const Definition& d : kDefined)
            if (::QueryDosDeviceW(d.name, buf, 256) != 0) GTEST_SKIP() << "a test device name is already defined here";
        for (const Definition& d : kDefined) {
            if (!Define(d)) GTEST_SKIP() << "DefineDosDeviceW is not available here";
            // Recorded before the read-back check, because a failed ASSERT leaves SetUp at once
            // and TearDown removes only what this list holds.
            defined.push_back(d);
            ASSERT_TRUE(IsDefined(d));
        }
        if (::QueryDosDeviceW(kTwoDigits.name, buf, 256) == 0 && Define(kTwoDigits)) {
            defined.push_back(kTwoDigits);
            twoDigits = IsDefined(kTwoDigits);
        }
        dir = qvtest::MakeTempFolder("qvlnk-dosdev");
        ASSERT_FALSE(dir.empty());
        map = dir + "\\map";
    }
    // Also runs after a skip or a failure in SetUp, so it relies on nothing but what was reached:
    // the list may be partial and dir still empty.
    void TearDown() override {
        for (const Definition& d : defined) Undefine(d);
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP");
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP_ONLY");
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    void UseMap(const std::string& text) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the map before the setting points to it.
        std::ofstream(map, std::ios::binary) << text;
        qvtest::SetEnv("QVLNK_DEVICE_MAP", map);
    }

    std::vector<Definition> defined;
    bool twoDigits = false;
    std::string dir, map;
};

TEST_F(Win32DeviceNames, TargetsFromTheSystemTable) {
    for (const char* name : {"COM7", "com7", "Com7"})
        EXPECT_EQ(QueryDeviceTargets(name), (std::vector<std::string>{"\\Device\\QvlnkTest7"})) << name;
    EXPECT_EQ(QueryDeviceTargets("LPT7"), (std::vector<std::string>{"\\Device\\QvlnkTestLpt7"}));
    EXPECT_EQ(QueryDeviceTargets("QVTS"), (std::vector<std::string>{"\\Device\\QvlnkTestOther"}));
    if (twoDigits) {
        EXPECT_EQ(QueryDeviceTargets("com12"), (std::vector<std::string>{"\\Device\\QvlnkTest12"}));
    }
    EXPECT_TRUE(QueryDeviceTargets("COM86").empty());
    EXPECT_TRUE(QueryDeviceTargets("").empty());
}

TEST_F(Win32DeviceNames, PortsListedOnceInPortOrder) {
    std::vector<std::string> names = ListDeviceNames();
    for (const char* name : {"COM7", "COM9", "LPT7"}) EXPECT_TRUE(Contains(names, name)) << name;
    EXPECT_FALSE(Contains(names, "QVTS"));
    // COM before LPT, and by number within each: COM9 before COM12.
    EXPECT_LT(IndexOf(names, "COM7"), IndexOf(names, "COM9"));
    EXPECT_LT(IndexOf(names, "COM9"), IndexOf(names, "LPT7"));
    if (twoDigits) {
        EXPECT_LT(IndexOf(names, "COM9"), IndexOf(names, "COM12"));
        EXPECT_LT(IndexOf(names, "COM12"), IndexOf(names, "LPT7"));
    }
    // Strictly less for each neighbouring pair also rules out duplicates. Numbers are compared as
    // numbers: 9 < 12 holds, while as text "COM12" would sort before "COM9".
    for (size_t i = 1; i < names.size(); ++i) {
        const std::string &a = names[i - 1], &b = names[i];
        if (a.compare(0, 3, b, 0, 3) != 0) {
            EXPECT_LT(a.substr(0, 3), b.substr(0, 3)) << a << " " << b;
        } else {
            EXPECT_LT(std::stoul(a.substr(3)), std::stoul(b.substr(3))) << a << " " << b;
        }
    }
}

TEST_F(Win32DeviceNames, TheMapComesFirst) {
    UseMap("com7 = \\\\.\\pipe\\qvlnk-test-com7\n"
           "COM200=\\Device\\Mapped200\n");
    // A mapped name takes only the map's target; other names still reach the system.
    EXPECT_EQ(QueryDeviceTargets("COM7"), (std::vector<std::string>{"\\\\.\\pipe\\qvlnk-test-com7"}));
    EXPECT_EQ(QueryDeviceTargets("COM9"), (std::vector<std::string>{"\\Device\\QvlnkTest9"}));
    std::vector<std::string> names = ListDeviceNames();
    // Two names from the map plus at least COM9 and LPT7 from the system; the assertion also
    // guards the indexing below.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "COM7");
    // The map's names stay together at the front, so COM200 precedes the system's COM9 in spite of
    // its higher number.
    EXPECT_EQ(names[1], "COM200");
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM7"), 1);
    EXPECT_TRUE(Contains(names, "COM9"));

    qvtest::SetEnv("QVLNK_DEVICE_MAP_ONLY", "1");
    EXPECT_EQ(ListDeviceNames(), (std::vector<std::string>{"COM7", "COM200"}));
    EXPECT_TRUE(QueryDeviceTargets("COM9").empty());
}

TEST_F(Win32DeviceNames, RemovedDefinitionIsGone) {
    // Entry 1 is COM9. TearDown will try to remove it once more; that finds no match, and its
    // result is ignored.
    Undefine(kDefined[1]);
    ASSERT_FALSE(IsDefined(kDefined[1]));
    EXPECT_TRUE(QueryDeviceTargets("COM9").empty());
    EXPECT_FALSE(Contains(ListDeviceNames(), "COM9"));
}

}  // namespace
