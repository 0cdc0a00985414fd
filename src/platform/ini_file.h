// IniFile: reads one value of a Windows-style INI file, with the semantics
// of the profile-string call: sections and keys compared without case, the
// first match wins, blanks around names and values dropped, one pair of
// surrounding quotes removed from a value.
#pragma once
#include <cstddef>
#include <string>

namespace qvplatform {

// The value of `szKey` in section `szSection` of the file `szPath`, cut to
// nMaxChars characters; `szDefault` (cut the same way) when the file, the
// section or the key is missing. A file that cannot be read leaves its
// reason in LastPlatformError.
std::string GetProfileString(const char* szSection, const char* szKey, const char* szDefault,
                             size_t nMaxChars, const char* szPath);

}  // namespace qvplatform
