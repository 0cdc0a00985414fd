// Puts the real transports behind the port table. The library does it at
// load; every entry that creates a manager does it again, so that programs
// linking the layers statically (burnix.exe, tests) get them too.
#pragma once

void InstallTransports();
