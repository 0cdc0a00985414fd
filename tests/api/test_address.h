// Loopback addresses of the api and hostile-printer tests: 127.<range>.<slot>.<host>,
// the slot from the process id, so that test processes of several builds or
// checkouts running at once never share a printer address.
#pragma once
#include <unistd.h>

#include <string>

namespace qvtest {

inline int AddressSlot() { return 1 + static_cast<int>(::getpid() % 250); }

inline std::string SlotAddress(int range, int host) {
    return "127." + std::to_string(range) + "." + std::to_string(AddressSlot()) + "." + std::to_string(host);
}

}  // namespace qvtest
