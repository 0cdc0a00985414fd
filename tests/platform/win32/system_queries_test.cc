// The small system queries: INI values, service state, settings from the
// process environment, libraries loaded at run time.
#include <windows.h>
#undef GetProfileString

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ini_file.h"
#include "platform/library.h"
#include "platform/service_state.h"
#include "platform/settings.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

// Checks the small system queries against answers the tests control or can verify: an INI file
// written for each test, the service manager asked directly, variables set through the Win32 call,
// and the loader's own list of modules. Environment variables and loaded modules are shared by the
// whole process, so tests undo what they change, and some skip when the machine cannot provide the
// state they need. Fallbacks are checked as closely as successes, since callers get a default or 0
// rather than an exception.
class Win32IniFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qvtest::MakeTempFolder("qvlnk-ini");
        ASSERT_FALSE(dir.empty());
        path = dir + "\\printer.ini";
        // Binary mode keeps the \r\n line ends exactly as written. The temporary stream is closed
        // by the end of the statement, so the file is complete before a test reads it.
        std::ofstream(path, std::ios::binary) << "; the maker's settings\r\n"
                                                 "[Port]\r\n"
                                                 "Name=COM5\r\n"
                                                 "  Speed  =   38400   \r\n"
                                                 "Quoted=\"  two words  \"\r\n"
                                                 "Single='x'\r\n"
                                                 "Half=\"open\r\n"
                                                 "Empty=\r\n"
                                                 "name=second\r\n"
                                                 "Long=0123456789\r\n"
                                                 "[Other]\r\n"
                                                 "Name=other\r\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir, path;
};

TEST_F(Win32IniFile, ValuesAsTheProfileCallReadsThem) {
    struct Case { const char* section; const char* key; const char* expected; };
    const Case cases[] = {
        {"Port", "Name", "COM5"},
        {"PORT", "NAME", "COM5"},              // names without case; the first match wins
        {"Port", "Speed", "38400"},            // blanks around names and values dropped
        {"Port", "Quoted", "  two words  "},   // one pair of quotes removed, what is inside kept
        {"Port", "Single", "x"},
        {"Port", "Half", "\"open"},
        {"Port", "Empty", ""},                 // present but empty: not the default
        {"Other", "Name", "other"},
        {"Port", "Missing", "dflt"},
        {"Missing", "Name", "dflt"},
    };
    // The default "dflt" occurs nowhere in the file, so a result of "dflt" can only mean that no
    // value was found, and the empty result for Empty shows that the key was.
    for (const Case& c : cases)
        EXPECT_EQ(GetProfileString(c.section, c.key, "dflt", 256, path.c_str()), c.expected)
            << c.section << "/" << c.key;
}

TEST_F(Win32IniFile, CutToTheCallersLength) {
    // The length counts the characters returned, with no place given up for a terminator: 4 gives
    // "0123", and 10 gives all ten digits.
    EXPECT_EQ(GetProfileString("Port", "Long", "", 4, path.c_str()), "0123");
    EXPECT_EQ(GetProfileString("Port", "Long", "", 10, path.c_str()), "0123456789");
    EXPECT_EQ(GetProfileString("Port", "Long", "", 1, path.c_str()), "0");
    // The default is cut like a stored value: 7 characters of "defaultvalue" leave "default".
    EXPECT_EQ(GetProfileString("Port", "Missing", "defaultvalue", 7, path.c_str()), "default");
    // A length of 0 gives an empty string even though the key exists and a default was passed.
    EXPECT_EQ(GetProfileString("Port", "Name", "d", 0, path.c_str()), "");
    // A very large length is bounded, not allocated as asked.
    EXPECT_EQ(GetProfileString("Port", "Name", "d", static_cast<size_t>(-1), path.c_str()), "COM5");
}

TEST_F(Win32IniFile, MissingOrNullGivesTheDefault) {
    std::string missing = dir + "\\absent.ini";
    EXPECT_EQ(GetProfileString("Port", "Name", "dflt", 64, missing.c_str()), "dflt");
    EXPECT_FALSE(std::filesystem::exists(missing));   // reading creates nothing
    // Null names would list sections or keys instead of reading a value.
    EXPECT_EQ(GetProfileString(nullptr, "Name", "dflt", 64, path.c_str()), "dflt");
    EXPECT_EQ(GetProfileString("Port", nullptr, "dflt", 64, path.c_str()), "dflt");
    EXPECT_EQ(GetProfileString("Port", "Name", "dflt", 64, nullptr), "dflt");
    // A null default counts as an empty one.
    EXPECT_EQ(GetProfileString("Port", "Missing", nullptr, 64, path.c_str()), "");
}

class Win32ServiceState : public ::testing::Test {
protected:
    // Runs even when an assertion ends the test early, so an override cannot leak into later tests
    // in the same process.
    void TearDown() override {
        qvtest::UnsetEnv("QVLNK_SERVICE_QvlnkNoSuchService");
        qvtest::UnsetEnv("QVLNK_SERVICE_PlugPlay");
    }
    // The service manager's own answer, or -1 when it cannot say.
    static int Running(const char* name) {
        // Asks only for the right to connect, and below only for the right to query status, so
        // that no administrator account is needed.
        SC_HANDLE scm = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!scm) return -1;
        int running = -1;
        if (SC_HANDLE svc = ::OpenServiceA(scm, name, SERVICE_QUERY_STATUS)) {
            SERVICE_STATUS st{};
            // Only SERVICE_RUNNING gives 1. A service that is paused, starting or stopping gives
            // 0, and a failed query leaves the -1.
            if (::QueryServiceStatus(svc, &st)) running = st.dwCurrentState == SERVICE_RUNNING ? 1 : 0;
            ::CloseServiceHandle(svc);
        }
        ::CloseServiceHandle(scm);
        return running;
    }
};

TEST_F(Win32ServiceState, UnknownOrMalformedNamesAreNotRunning) {
    // Two of these names are PlugPlay with a path separator worked in; they must not be taken for
    // the real service.
    for (const char* name : {"QvlnkNoSuchService", "", "two words", "..\\PlugPlay", "Plug/Play", "a\"b"})
        EXPECT_EQ(IsServiceRunning(name), 0) << name;
    EXPECT_EQ(IsServiceRunning(nullptr), 0);
}

TEST_F(Win32ServiceState, TheSettingOverridesTheServiceManager) {
    // No service of this name is expected to exist, so the 1 has to come from the setting.
    qvtest::SetEnv("QVLNK_SERVICE_QvlnkNoSuchService", "1");
    EXPECT_EQ(IsServiceRunning("QvlnkNoSuchService"), 1);
    qvtest::SetEnv("QVLNK_SERVICE_QvlnkNoSuchService", "0");
    EXPECT_EQ(IsServiceRunning("QvlnkNoSuchService"), 0);
}

TEST_F(Win32ServiceState, ARunningSystemService) {
    // Both 0 and -1 skip the test: unless the service is known to run, the result 1 cannot be
    // demanded, nor would the later 0 show that the setting won.
    if (Running("PlugPlay") != 1) GTEST_SKIP() << "no running PlugPlay service here";
    EXPECT_EQ(IsServiceRunning("PlugPlay"), 1);
    qvtest::SetEnv("QVLNK_SERVICE_PlugPlay", "off");
    EXPECT_EQ(IsServiceRunning("PlugPlay"), 0);
}

// Settings are the process environment as GetEnvironmentVariableA sees it.
TEST(Win32Settings, TheProcessEnvironment) {
    ::SetEnvironmentVariableA("QVLNK_TEST_WIN32", "only-here");   // not the C runtime's copy
    EXPECT_EQ(GetSetting("QVLNK_TEST_WIN32"), "only-here");
    EXPECT_EQ(GetSetting("qvlnk_test_win32"), "only-here");      // names without case
    ::SetEnvironmentVariableA("QVLNK_TEST_WIN32", nullptr);
    // Passing null above deleted the variable, so the second argument comes back.
    EXPECT_EQ(GetSetting("QVLNK_TEST_WIN32", "gone"), "gone");

    // Longer than any first guess of a buffer.
    std::string longValue(20000, 'v');
    // The value is now 20003 characters long, and its distinct ending would expose a result cut at
    // the tail.
    longValue += "end";
    ::SetEnvironmentVariableA("QVLNK_TEST_WIN32", longValue.c_str());
    EXPECT_EQ(GetSetting("QVLNK_TEST_WIN32"), longValue);
    ::SetEnvironmentVariableA("QVLNK_TEST_WIN32", "  12  ");
    // Surrounding blanks make the value unacceptable as a number, so the default -1 is returned
    // and not 12.
    EXPECT_EQ(GetSettingInt("QVLNK_TEST_WIN32", -1), -1);
    ::SetEnvironmentVariableA("QVLNK_TEST_WIN32", "0x7fffffff");
    // Hexadecimal is accepted, here up to the largest value a 32-bit Windows long can hold.
    EXPECT_EQ(GetSettingInt("QVLNK_TEST_WIN32", -1), 0x7fffffffL);
    ::SetEnvironmentVariableA("QVLNK_TEST_WIN32", "TRUE");
    EXPECT_TRUE(GetSettingBool("QVLNK_TEST_WIN32"));
    ::SetEnvironmentVariableA("QVLNK_TEST_WIN32", nullptr);
    EXPECT_EQ(GetSetting(nullptr, "fallback"), "fallback");
}

// A system library that the test program does not load by itself, or null.
const char* SpareLibrary() {
    // GetModuleHandleA neither loads a library nor adds a reference, so probing leaves the
    // candidates as they were. The returned name is a string literal and stays valid.
    for (const char* name : {"msimg32.dll", "cabinet.dll", "dbghelp.dll", "version.dll"})
        if (!::GetModuleHandleA(name)) return name;
    return nullptr;
}

TEST(Win32Library, LoadsASystemLibraryAndItsEntries) {
    Library lib;
    ASSERT_EQ(lib.Load("kernel32.dll"), 1) << lib.Error();
    EXPECT_TRUE(lib.IsLoaded());
    EXPECT_EQ(lib.Error(), "");
    // The type given to Entry must match the real function, including WINAPI, because a wrong
    // calling convention corrupts the stack on 32-bit x86.
    auto tick = lib.Entry<DWORD(WINAPI*)()>("GetTickCount");
    ASSERT_NE(tick, nullptr);
    EXPECT_NE(tick(), 0u);
    EXPECT_EQ(lib.Symbol("QvlnkNoSuchEntry"), nullptr);
    EXPECT_EQ(lib.Symbol(nullptr), nullptr);

    char system[MAX_PATH];
    // On success the count leaves out the terminating null, so the string built from it below is
    // exactly the directory path.
    UINT n = ::GetSystemDirectoryA(system, sizeof system);
    ASSERT_GT(n, 0u);
    Library byPath;
    EXPECT_EQ(byPath.Load(std::string(system, n) + "\\version.dll"), 1) << byPath.Error();
    EXPECT_NE(byPath.Symbol("GetFileVersionInfoSizeA"), nullptr);
}

TEST(Win32Library, UnloadReleasesTheLibrary) {
    const char* kSpareLibrary = SpareLibrary();
    if (!kSpareLibrary) GTEST_SKIP() << "every candidate library is already loaded here";
    {
        // The inner block ends this object's life before the last check, which looks at what its
        // destructor did.
        Library lib;
        ASSERT_EQ(lib.Load(kSpareLibrary), 1) << lib.Error();
        // The loader is asked directly, so the test does not depend on what Library says about
        // itself.
        EXPECT_NE(::GetModuleHandleA(kSpareLibrary), nullptr);
        lib.Unload();
        EXPECT_EQ(::GetModuleHandleA(kSpareLibrary), nullptr);
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_EQ(lib.Symbol("DllGetVersion"), nullptr);
        lib.Unload();   // twice is harmless

        // Loading another one first lets go of the one held.
        ASSERT_EQ(lib.Load(kSpareLibrary), 1);
        // The spare library was held by this object alone, so loading kernel32.dll in its place
        // must drop the last reference and unmap it.
        ASSERT_EQ(lib.Load("kernel32.dll"), 1);
        EXPECT_EQ(::GetModuleHandleA(kSpareLibrary), nullptr);
        // Loaded once more so that the destructor has something to release.
        ASSERT_EQ(lib.Load(kSpareLibrary), 1);
    }
    EXPECT_EQ(::GetModuleHandleA(kSpareLibrary), nullptr);   // the destructor unloads
}

TEST(Win32Library, FailuresAreCleanAndSaySo) {
    std::string dir = qvtest::MakeTempFolder("qvlnk-lib");
    ASSERT_FALSE(dir.empty());
    std::string notALibrary = dir + "\\fake.dll";
    // The file starts with the MZ signature of a Windows executable but lacks the headers that
    // must follow, so it exists and can be read, yet the loader rejects it.
    std::ofstream(notALibrary, std::ios::binary) << "MZ but nothing else";
    for (const std::string& name : {std::string("qvlnk-no-such-library.dll"), dir + "\\missing.dll", notALibrary,
                                    std::string()}) {
        Library lib;
        EXPECT_EQ(lib.Load(name), 0) << name;
        EXPECT_FALSE(lib.IsLoaded()) << name;
        EXPECT_NE(lib.Error(), "") << name;
        EXPECT_EQ(lib.Symbol("GetTickCount"), nullptr) << name;
    }
    // A failed load also drops what was loaded before; a success clears the error.
    Library lib;
    ASSERT_EQ(lib.Load("kernel32.dll"), 1);
    // The object holds kernel32.dll at this point. The failure must leave it empty rather than
    // still holding the earlier library.
    EXPECT_EQ(lib.Load("qvlnk-no-such-library.dll"), 0);
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.Load("kernel32.dll"), 1);
    EXPECT_EQ(lib.Error(), "");
    // This form of remove_all throws if a file cannot be deleted, so the failed load must not have
    // kept fake.dll open.
    std::filesystem::remove_all(dir);
}

}  // namespace
