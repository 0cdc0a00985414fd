// Loopback addresses of the api and hostile-printer tests: 127.<range>.<slot>.<host>,
// the slot from the process id, so that test processes of several builds or
// checkouts running at once never share a printer address.
#pragma once
#include <unistd.h>

#include <string>

namespace qvtest {

inline int AddressSlot(int shift = 0) { return 1 + static_cast<int>((::getpid() + shift) % 250); }

// `shift` moves to another slot, for a test that finds its address taken.
inline std::string SlotAddress(int range, int host, int shift = 0) {
    return "127." + std::to_string(range) + "." + std::to_string(AddressSlot(shift)) + "." + std::to_string(host);
}

}  // namespace qvtest
