// UsbEndpointBase: what the two simulated USB devices (the maker's driver
// and the printer class) share: the model's output for bulk reads, plugging
// in and out, and the reset hooks that run on threads of their own.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printer_model.h"
#include "usb_endpoint_server.h"

namespace qvsim {

class UsbEndpointBase {
public:
    UsbEndpointBase(const UsbEndpointBase&) = delete;
    UsbEndpointBase& operator=(const UsbEndpointBase&) = delete;

    // Serves the device. False (and *error set) when a socket cannot be made.
    virtual bool Plug(std::string* error = nullptr) = 0;
    // Ends every connection and takes the device away.
    void Unplug();
    bool Plugged() const { return m_plugged.load(); }

    // Called (on a thread of its own, after the reply went out) when the
    // host asks for a reset; e.g. to restart on the other USB kind.
    void SetOnReset(std::function<void()> f);
    // Waits for reset hooks that already started.
    void JoinResetHooks();
    // Runs f on a thread of its own (joined by JoinResetHooks and the
    // destructor): for work that must not run under the model's lock.
    void Defer(std::function<void()> f);
    // A restart as the printer does it after mode-out: gone now, back in
    // after ms. Safe to call from a model hook (MemoryModeState::onRestart).
    void Restart(uint32_t ms);

protected:
    UsbEndpointBase(PrinterModel& model, std::string dir, std::string name);
    virtual ~UsbEndpointBase();

    // For the derived destructor, before its Unplug: no hook may still be
    // plugging the device in.
    void EndResetHooks();
    // Wakes every wait on the model's output (after unplugging).
    void WakeWaiters();
    // After a reset request was answered: the hook, if any, a moment later,
    // since it may unplug this very endpoint.
    void StartResetHook();
    // Up to n bytes of the printer's output, in order, one read at a time;
    // waits until `until`. False when none came (time-out, stop, unplugged).
    // A client that hung up (peerGone) ends the wait and takes nothing.
    bool TakeOutput(uint32_t n, std::chrono::steady_clock::time_point until, const std::atomic<bool>& stop,
                    std::vector<uint8_t>* out, const std::function<bool()>& peerGone = {});
    // Waits until `until`, stop or an unplug. True when still plugged and not stopped.
    bool WaitWhilePlugged(std::chrono::steady_clock::time_point until, const std::atomic<bool>& stop);
    // Unplug's work, under m_plugLock.
    virtual void UnplugLocked() = 0;

    PrinterModel& m_model;
    const std::string m_dir;
    const std::string m_name;
    std::atomic<bool> m_plugged{false};
    std::mutex m_plugLock;   // Plug and Unplug may come from a reset hook's thread

private:
    int m_listener = 0;
    std::mutex m_outLock;
    std::condition_variable m_outCv;
    std::mutex m_readLock;
    Bytes m_pending;   // model output taken but not yet read
    std::function<void()> m_onReset;
    std::mutex m_resetLock;
    std::vector<std::thread> m_resetThreads;
};

// A device with its state (what a test changes between exchanges and reads
// back) under one lock, and the answer to an open: refused while the state
// says another program holds the device.
template <typename State>
class UsbEndpointWithState : public UsbEndpointBase {
public:
    template <typename F>
    auto With(F f) {
        std::lock_guard<std::mutex> g(m_stateLock);
        return f(m_state);
    }
    State Snapshot() {
        std::lock_guard<std::mutex> g(m_stateLock);
        return m_state;
    }

protected:
    using UsbEndpointBase::UsbEndpointBase;
    UsbReply OpenReply() {
        UsbReply rep;
        std::lock_guard<std::mutex> g(m_stateLock);
        if (m_state.busy) rep.error = usbframe::kErrorBusy;
        return rep;
    }

    std::mutex m_stateLock;
    State m_state;
};

}  // namespace qvsim
