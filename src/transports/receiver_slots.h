// TReceiverSlots: receive callbacks of their own for middleware transports
// that must not share one (each handle's port). The middleware calls a
// plain function and promises to hand back nothing of ours that would tell
// two ports apart, so there is a fixed set of functions, one per slot, and
// each finds its receiver in its slot. A slot holds its receiver by a
// shared pointer: a callback that is running while its transport goes away
// still delivers into a live receiver, and later ones find the slot empty.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

template <typename Receiver, size_t N>
class TReceiverSlots {
public:
    // A free slot now holding r, or -1 when every slot is taken.
    int32_t Acquire(std::shared_ptr<Receiver> r) {
        std::lock_guard<std::mutex> g(m_lock);
        for (size_t i = 0; i < N; ++i) {
            if (m_slots[i]) continue;
            m_slots[i] = std::move(r);
            return static_cast<int32_t>(i);
        }
        return -1;
    }
    // Empties a slot; a negative slot is harmless.
    void Release(int32_t slot) {
        if (slot < 0 || static_cast<size_t>(slot) >= N) return;
        std::shared_ptr<Receiver> last;
        std::lock_guard<std::mutex> g(m_lock);
        last.swap(m_slots[static_cast<size_t>(slot)]);
    }
    // The receiver of a slot, or null when it is free.
    std::shared_ptr<Receiver> Get(size_t slot) {
        std::lock_guard<std::mutex> g(m_lock);
        return slot < N ? m_slots[slot] : nullptr;
    }

private:
    std::mutex m_lock;
    std::array<std::shared_ptr<Receiver>, N> m_slots;
};
