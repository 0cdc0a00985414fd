// The device behind a DOS-style port name ("COM1", "LPT2"): the first
// target of the device map that is not the print spooler's capture of the
// name. Shared by the manager and the serial and parallel transports.
#pragma once
#include <string>

// The spooler's capture prefix of a port name's target.
constexpr char kSpoolerTargetPrefix[] = "\\Device\\NamedPipe\\Spooler\\";

// The path to open for `dosName`, or empty when the name has no usable target.
std::string ResolvePortTarget(const std::string& dosName);
