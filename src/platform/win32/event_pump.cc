// The two hidden windows: notices are posted to the target's window and
// delivered by PeekMessageA/DispatchMessageA on the thread that made them.
#include "platform/event_pump.h"

#include <windows.h>

#include <mutex>

#include "platform/last_error.h"
#include "platform/pump_core.h"

namespace qvplatform {
namespace {

constexpr const char* kWindowClass[2] = {"UsbWndProc", "TcpWndProc"};

// Guarded by the core's lock.
struct Windows {
    DWORD owner = 0;
    HWND window[2] = {nullptr, nullptr};
};

Windows& TheWindows() {
    static Windows w;
    return w;
}

// The system refuses to post a device-change notice whose parameter may be
// a pointer (wParam bit 0x8000, as in removal complete), so the device
// layer's own notice travels as a message of the pump's and reaches the
// handler as the device change again. 0 when it cannot be registered.
UINT DeviceChangeCarrier() {
    static const UINT carrier = ::RegisterWindowMessageA("QvlnkPumpDeviceChange");
    return carrier;
}

LRESULT CALLBACK PumpWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != 0 && message == DeviceChangeCarrier()) message = WM_DEVICECHANGE;
    // Creation and destruction send their messages while the pump's lock is
    // held: those never look at the pump.
    if (message < WM_USER && message != WM_DEVICECHANGE) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    PumpCore& p = ThePumpCore();
    const Windows& ws = TheWindows();
    EventHandler h;
    EventTarget target = EventTarget::Usb;
    {
        std::lock_guard<std::mutex> g(p.lock);
        int i = hwnd == ws.window[1] ? 1 : (hwnd == ws.window[0] ? 0 : -1);
        // Our notices: the handlers' own codes and device change.
        if (i >= 0 && p.exists) {
            h = p.handlers[i];
            target = static_cast<EventTarget>(i);
        }
    }
    // Handlers run without the lock: they may post or close transports.
    if (h) {
        h(PumpEvent{target, message, static_cast<intptr_t>(wParam), static_cast<intptr_t>(lParam)});
        return 0;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND MakeWindow(int i) {
    HINSTANCE inst = ::GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = PumpWndProc;
    wc.hInstance = inst;
    wc.lpszClassName = kWindowClass[i];
    ::RegisterClassA(&wc);   // fails harmlessly when already registered
    // Hidden top-level windows, not message-only ones: the system's
    // device-change broadcasts reach only top-level windows. Without a
    // desktop to put one on (a service, a headless session) a message-only
    // window still carries the library's own notices.
    HWND w = ::CreateWindowExA(0, kWindowClass[i], kWindowClass[i], WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, inst,
                               nullptr);
    if (!w)
        w = ::CreateWindowExA(0, kWindowClass[i], kWindowClass[i], 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst,
                              nullptr);
    if (!w) SetPlatformError("CreateWindowExA", kWindowClass[i]);
    return w;
}

}  // namespace

// With the lock held, on the owner thread: drops queued notices, ends the windows.
void SystemPumpDrop() {
    Windows& ws = TheWindows();
    for (HWND& w : ws.window) {
        if (!w) continue;
        if (::GetCurrentThreadId() == ws.owner) {
            MSG msg;
            while (::PeekMessageA(&msg, w, 0, 0, PM_REMOVE)) {
            }
            ::DestroyWindow(w);
        } else {
            // Only the owner may destroy its windows; it does when it next pumps.
            ::PostMessageA(w, WM_CLOSE, 0, 0);
        }
        w = nullptr;
    }
}

int EventPumpCreate() {
    PumpCore& p = ThePumpCore();
    Windows& ws = TheWindows();
    std::lock_guard<std::mutex> g(p.lock);
    SystemPumpDrop();
    ws.owner = ::GetCurrentThreadId();
    ws.window[0] = MakeWindow(0);
    ws.window[1] = MakeWindow(1);
    p.exists = ws.window[0] && ws.window[1];
    return 1;
}

int EventPumpPost(const PumpEvent& ev) {
    PumpCore& p = ThePumpCore();
    std::lock_guard<std::mutex> g(p.lock);
    if (!p.exists) return 0;
    HWND w = TheWindows().window[static_cast<int>(ev.target)];
    UINT message = ev.message;
    if (message == WM_DEVICECHANGE && DeviceChangeCarrier() != 0) message = DeviceChangeCarrier();
    if (w && ::PostMessageA(w, message, static_cast<WPARAM>(ev.wParam), static_cast<LPARAM>(ev.lParam))) return 1;
    SetPlatformError("PostMessageA", kWindowClass[static_cast<int>(ev.target)]);
    return 0;
}

int EventPumpPump() {
    PumpCore& p = ThePumpCore();
    const Windows& ws = TheWindows();
    HWND windows[2];
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (!p.exists || ws.owner != ::GetCurrentThreadId()) return 0;
        windows[0] = ws.window[0];
        windows[1] = ws.window[1];
    }
    // One message per window in turn until both are empty, so that what a
    // handler posts to the other window is delivered in the same pump. Only
    // our windows are looked at: the application's messages stay queued.
    int delivered = 0;
    for (bool any = true; any;) {
        any = false;
        for (HWND w : windows) {
            MSG msg;
            if (w && ::PeekMessageA(&msg, w, 0, 0, PM_REMOVE)) {
                ::DispatchMessageA(&msg);
                ++delivered;
                any = true;
            }
        }
    }
    return delivered;
}

}  // namespace qvplatform
