// Install locations: the folders the maker's middleware is installed under.
// Windows reads them from the registry, where the system and the middleware's
// installer leave them; POSIX has no such record and takes them from
// settings. On both, the settings below (when set) give the folder. A record
// that cannot be read leaves its reason in LastPlatformError (the default is
// answered then).
// Callers append the middleware's file names, each starting with a
// separator (transports/middleware_api.h).
#pragma once
#include <string>

namespace qvplatform {

// The "Program Files" folder (POSIX default /opt).
constexpr const char* kSettingProgramFilesDir = "QVLNK_PROGRAM_FILES_DIR";
// The port-handler middleware's install folder (POSIX default /opt/VANTO).
constexpr const char* kSettingOrvelInstallLocation = "QVLNK_ORVEL_INSTALL_LOCATION";
// Windows only: the name of the port-handler middleware installer's entry
// under the registry's Uninstall key, where its install folder is recorded.
constexpr const char* kSettingOrvelProductKey = "QVLNK_ORVEL_PRODUCT_KEY";
constexpr const char* kDefaultOrvelProductKey = "VANTO Orvel";

// The folder programs are installed under: the setting, else (Windows) the
// system's record, else the default.
std::string ProgramFilesFolder();
// The port-handler middleware's install folder: the setting, else (Windows)
// its installer's record, else the default.
std::string OrvelInstallFolder();

}  // namespace qvplatform
