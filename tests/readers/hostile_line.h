// A misbehaving printer behind the script transport of the reader rig: what
// the test queued goes out first, then an endless run of `body` bytes after
// one `lead` byte, either as fast as asked (Endless) or one byte every
// 1.5 s (Drip: each byte well inside the 2 s time-out).
#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "readers/reader_rig.h"

namespace qvtest {

struct HostileLine {
    enum class Kind { Endless, Drip };
    static constexpr uint64_t kDripMs = 1500;

    HostileLine(ReaderRig& rig, Kind k, uint8_t lead = 0x5F, uint8_t body = 0x41) : kind(k), first(lead), byte(body) {
        rig.t->pOwner = this;
        rig.t->pfnFill = [](void* o, TScriptTransport* t) { static_cast<HostileLine*>(o)->Fill(t); };
        start = qvplatform::SteadyMillis();
    }
    void Fill(TScriptTransport* t) {
        if (!t->toRead.empty()) return;
        if (kind == Kind::Drip && qvplatform::SteadyMillis() < start + kDripMs * sent) return;
        t->toRead.push_back(sent == 0 ? first : byte);
        ++sent;
    }
    Kind kind;
    uint8_t first, byte;
    uint64_t start = 0;
    uint64_t sent = 0;   // bytes of the endless part handed out
};

}  // namespace qvtest
