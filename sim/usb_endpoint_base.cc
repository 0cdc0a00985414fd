/*
 * Hands the model's output to bulk reads and runs restarts on threads of their own. The model's
 * output listener wakes waiting reads through m_outCv, and TakeOutput moves due bytes into
 * m_pending, where bytes beyond one read's size stay for the next. Restart work is kept in
 * m_resetThreads until JoinResetHooks collects it. A derived destructor has to call EndResetHooks
 * and then Unplug while its own part still exists.
 */
#include "usb_endpoint_base.h"

#include <algorithm>

namespace qvsim {
namespace {

constexpr int kOutputPollMs = 20;
constexpr int kResetHookDelayMs = 20;

}  // namespace

UsbEndpointBase::UsbEndpointBase(PrinterModel& model, std::string dir, std::string name)
    : m_model(model), m_dir(std::move(dir)), m_name(std::move(name)) {
    m_listener = m_model.AddOutputListener([this] { WakeWaiters(); });
}

UsbEndpointBase::~UsbEndpointBase() { m_model.RemoveOutputListener(m_listener); }

void UsbEndpointBase::EndResetHooks() {
    SetOnReset(nullptr);
    JoinResetHooks();
}

void UsbEndpointBase::JoinResetHooks() {
    std::vector<std::thread> hooks;
    {
        std::lock_guard<std::mutex> g(m_resetLock);
        // Swapped out under the lock but joined without it, so a running hook can still call Defer
        // or SetOnReset without a deadlock.
        hooks.swap(m_resetThreads);
    }
    for (std::thread& t : hooks) t.join();
}

void UsbEndpointBase::Defer(std::function<void()> f) {
    std::lock_guard<std::mutex> g(m_resetLock);
    m_resetThreads.emplace_back(std::move(f));
}

void UsbEndpointBase::Restart(uint32_t ms) {
    Defer([this, ms] {
        Unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        Plug();
    });
}

void UsbEndpointBase::SetOnReset(std::function<void()> f) {
    std::lock_guard<std::mutex> g(m_resetLock);
    m_onReset = std::move(f);
}

void UsbEndpointBase::StartResetHook() {
    std::lock_guard<std::mutex> g(m_resetLock);
    if (!m_onReset) return;
    // The thread gets its own copy of the hook, so SetOnReset(nullptr) during the delay doesn't
    // stop a hook that has already started.
    m_resetThreads.emplace_back([f = m_onReset] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kResetHookDelayMs));
        f();
    });
}

void UsbEndpointBase::Unplug() {
    std::lock_guard<std::mutex> plug(m_plugLock);
    UnplugLocked();
}

void UsbEndpointBase::WakeWaiters() {
    std::lock_guard<std::mutex> g(m_outLock);
    m_outCv.notify_all();
}

bool UsbEndpointBase::WaitWhilePlugged(std::chrono::steady_clock::time_point until, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lk(m_outLock);
    m_outCv.wait_until(lk, until, [&] { return stop.load() || !m_plugged; });
    return !stop && m_plugged;
}

bool UsbEndpointBase::TakeOutput(uint32_t n, std::chrono::steady_clock::time_point until,
                                 const std::atomic<bool>& stop, std::vector<uint8_t>* out,
                                 const std::function<bool()>& peerGone) {
    std::lock_guard<std::mutex> one(m_readLock);
    for (;;) {
        if (peerGone && peerGone()) return false;
        m_model.TakeDueOutput(&m_pending);
        if (!m_pending.empty()) {
            // With 100 bytes pending and n = 64, this read gets 64 and leaves 36 for the next.
            size_t k = std::min<size_t>(n, m_pending.size());
            out->assign(m_pending.begin(), m_pending.begin() + k);
            m_pending.erase(m_pending.begin(), m_pending.begin() + k);
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        // Checked after the output, so even a read with no waiting time gets bytes that are
        // already due.
        if (now >= until || stop || !m_plugged) return false;
        int64_t due = m_model.MsUntilOutput();
        // Sleeps until the next bytes are due, or 20 ms when the model gives a negative time, but
        // not past `until`. The loop then checks everything again, so a spurious wake does no
        // harm.
        auto next = std::min(until, now + std::chrono::milliseconds(due >= 0 ? due : kOutputPollMs));
        std::unique_lock<std::mutex> lk(m_outLock);
        m_outCv.wait_until(lk, next);
    }
}

}  // namespace qvsim
