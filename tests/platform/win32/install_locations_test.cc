// The middleware's folders from the registry. The test writes its own
// installer entry under the Uninstall key (in the view this program sees,
// as the code reads it) and removes it afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/install_locations.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

constexpr const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char kDefaultOrvel[] = "C:\\Program Files\\VANTO";

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class Win32InstallLocations : public ::testing::Test {
protected:
    void SetUp() override {
        keyName = "qvlnk-test-" + std::to_string(::GetCurrentProcessId());
        qvtest::UnsetEnv(kSettingOrvelInstallLocation);
        qvtest::UnsetEnv(kSettingProgramFilesDir);
        qvtest::SetEnv(kSettingOrvelProductKey, keyName);
        // Only this test's entry decides: none of the default's name is here.
        HKEY probe = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstall) + Widen(kDefaultOrvelProductKey)).c_str(), 0,
                            KEY_READ, &probe) == ERROR_SUCCESS) {
            ::RegCloseKey(probe);
            GTEST_SKIP() << "the middleware's own entry exists in this registry";
        }
    }
    void TearDown() override {
        for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
            HKEY parent = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_ALL_ACCESS | view, &parent) != ERROR_SUCCESS)
                continue;
            ::RegDeleteTreeW(parent, Widen(keyName).c_str());
            ::RegCloseKey(parent);
        }
        qvtest::UnsetEnv(kSettingOrvelProductKey);
        qvtest::UnsetEnv(kSettingOrvelInstallLocation);
        qvtest::UnsetEnv(kSettingProgramFilesDir);
    }

    // Sets InstallLocation of the test's entry: `bytes` of `data` as `type`.
    void SetValue(const void* data, DWORD bytes, DWORD type, REGSAM view = 0, const std::wstring& below = L"") {
        HKEY key = nullptr;
        std::wstring path = std::wstring(kUninstall) + Widen(keyName) + below;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                    &key, nullptr),
                  ERROR_SUCCESS)
            << "cannot write HKEY_LOCAL_MACHINE";
        ASSERT_EQ(::RegSetValueExW(key, L"InstallLocation", 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    // A text with its terminator.
    void SetText(const std::wstring& text, DWORD type = REG_SZ) {
        SetValue(text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), type);
    }
    // A text stored without one. The registry adds the terminator a caller
    // forgot to count when one follows the data, so none may follow.
    void SetUnterminated(const std::wstring& text) {
        std::wstring followed = text + L'#';
        SetValue(followed.c_str(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), REG_SZ);
    }

    std::string keyName;
};

TEST_F(Win32InstallLocations, TheInstallersRecord) {
    struct Case { std::wstring stored; std::string expected; };
    const Case cases[] = {
        {L"D:\\Vendor\\Orvel", "D:\\Vendor\\Orvel"},
        {L"D:\\Vendor\\Orvel\\", "D:\\Vendor\\Orvel"},   // the callers add their own separator
        {L"D:\\Vendor\\Orvel\\//", "D:\\Vendor\\Orvel"},
        {L"D:\\With Space (x86)", "D:\\With Space (x86)"},
        {L"", kDefaultOrvel},                            // empty: no record
        {L"\\", kDefaultOrvel},
        {std::wstring(L"D:\\A\0B", 6), "D:\\A"},         // a stored terminator ends the text
    };
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);   // no entry yet
    for (const Case& c : cases) {
        SetValue(c.stored.c_str(), static_cast<DWORD>((c.stored.size() + 1) * sizeof(wchar_t)), REG_SZ);
        EXPECT_EQ(OrvelInstallFolder(), c.expected) << std::string(c.stored.begin(), c.stored.end());
    }
}

TEST_F(Win32InstallLocations, OnlyAPlainTextWithinBoundsIsTaken) {
    // Without a terminator: the length the registry reports bounds the text.
    SetUnterminated(L"D:\\NoTerminator");
    EXPECT_EQ(OrvelInstallFolder(), "D:\\NoTerminator");

    // 260 characters fill the 520 bytes allowed; one more is a cut path.
    std::wstring longest = L"D:\\" + std::wstring(257, L'a');
    SetUnterminated(longest);
    EXPECT_EQ(OrvelInstallFolder(), "D:\\" + std::string(257, 'a'));
    SetText(longest);
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);
    SetText(L"D:\\" + std::wstring(400, L'b'));
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);

    // Other types are not a folder name.
    SetText(L"%ProgramFiles%\\VANTO", REG_EXPAND_SZ);
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);
    const wchar_t multi[] = L"D:\\One\0D:\\Two\0";
    SetValue(multi, sizeof multi, REG_MULTI_SZ);
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);
    DWORD number = 42;
    SetValue(&number, sizeof number, REG_DWORD);
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);
}

// A character the code page cannot hold would name another file once
// widened again: such a record is no record.
TEST_F(Win32InstallLocations, TextTheCodePageCannotHold) {
    const UINT acp = ::GetACP();
    if (acp == CP_UTF8) {
        SetText(std::wstring(L"D:\\Lone") + wchar_t(0xD800));
        EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);
        SetText(L"D:\\Caf\u00e9");
        EXPECT_EQ(OrvelInstallFolder(), "D:\\Caf\xc3\xa9");
        return;
    }
    SetText(L"D:\\\u0915\u093e");   // Devanagari: in no Western or East Asian code page
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);
    if (acp != 1252) GTEST_SKIP() << "code page " << acp << ": the best-fit cases are for 1252";
    SetText(L"D:\\\u0100ccent");   // only a best-fit 'A' in 1252
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);
    SetText(L"D:\\Caf\u00e9");
    EXPECT_EQ(OrvelInstallFolder(), "D:\\Caf\xe9");
}

TEST_F(Win32InstallLocations, TheSettingWins) {
    SetText(L"D:\\FromRegistry");
    qvtest::SetEnv(kSettingOrvelInstallLocation, "E:\\FromSetting");
    EXPECT_EQ(OrvelInstallFolder(), "E:\\FromSetting");
    qvtest::UnsetEnv(kSettingOrvelInstallLocation);
    EXPECT_EQ(OrvelInstallFolder(), "D:\\FromRegistry");
}

// The product setting names one entry below Uninstall, never a path to
// somewhere else: such a name falls back to the default entry.
TEST_F(Win32InstallLocations, ProductKeyIsOneEntryName) {
    SetValue(L"D:\\Nested", sizeof L"D:\\Nested", REG_SZ, 0, L"\\sub");
    for (const std::string& name : {keyName + "\\sub", keyName + "\\..\\" + keyName + "\\sub", std::string(300, 'k')}) {
        qvtest::SetEnv(kSettingOrvelProductKey, name);
        EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel) << name;
    }
}

// A 32-bit program on 64-bit Windows reads the 32-bit view, where the
// 32-bit middleware it can load records itself; a 64-bit one the 64-bit view.
TEST_F(Win32InstallLocations, EachProgramReadsItsOwnView) {
    constexpr bool k64BitProgram = sizeof(void*) == 8;
    BOOL wow64 = FALSE;
    if (!k64BitProgram && (!::IsWow64Process(::GetCurrentProcess(), &wow64) || !wow64))
        GTEST_SKIP() << "32-bit Windows has one view";
    const REGSAM own = k64BitProgram ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    const REGSAM other = k64BitProgram ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    SetValue(L"D:\\OtherView", sizeof L"D:\\OtherView", REG_SZ, other);
    EXPECT_EQ(OrvelInstallFolder(), kDefaultOrvel);
    SetValue(L"D:\\OwnView", sizeof L"D:\\OwnView", REG_SZ, own);
    EXPECT_EQ(OrvelInstallFolder(), "D:\\OwnView");
}

TEST_F(Win32InstallLocations, ProgramFilesFolder) {
    // What the system recorded for this program's view, read independently.
    wchar_t stored[MAX_PATH] = {};
    DWORD bytes = sizeof stored;
    LONG rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir",
                             RRF_RT_REG_SZ, nullptr, stored, &bytes);
    if (rc == ERROR_SUCCESS && stored[0]) {
        std::wstring w(stored);
        while (!w.empty() && w.back() == L'\\') w.pop_back();
        EXPECT_EQ(ProgramFilesFolder(), std::string(w.begin(), w.end()));
        // The environment of a program says the same for its own view.
        char env[MAX_PATH];
        DWORD n = ::GetEnvironmentVariableA("ProgramFiles", env, sizeof env);
        if (n > 0 && n < sizeof env) {
            EXPECT_EQ(ProgramFilesFolder(), std::string(env, n));
        }
    } else {
        EXPECT_EQ(ProgramFilesFolder(), "C:\\Program Files");
    }
    qvtest::SetEnv(kSettingProgramFilesDir, "F:\\Programs");
    EXPECT_EQ(ProgramFilesFolder(), "F:\\Programs");
}

}  // namespace
