// Settings: what the Windows system kept in the registry, here named values
// from the environment. Every value has a documented default at its caller.
#pragma once
#include <string>

namespace qvplatform {

// The value of setting `name`, or `fallback` when unset or empty.
std::string GetSetting(const char* name, const std::string& fallback = std::string());
// The value as an integer, or `fallback` when unset or not a number.
long GetSettingInt(const char* name, long fallback);
// True when the setting is set to 1/yes/true/on.
bool GetSettingBool(const char* name, bool fallback = false);

}  // namespace qvplatform
