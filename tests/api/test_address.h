// Loopback addresses of the api and hostile-printer tests: 127.<range>.<slot>.<host>,
// the slot this process claimed on the range (address_slot.h), so that test
// processes of several builds or checkouts running at once never share a
// printer address.
#pragma once
#include <string>

#include "address_slot.h"

namespace qvtest {

// `shift` moves to another slot, for a test that finds its address taken.
inline std::string SlotAddress(int range, int host, int shift = 0) {
    const int slot = 1 + (ClaimAddressSlot(range, 250) - 1 + shift) % 250;
    return "127." + std::to_string(range) + "." + std::to_string(slot) + "." + std::to_string(host);
}

}  // namespace qvtest
