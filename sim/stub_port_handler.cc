// A stub of the maker's port-handler middleware: a shared library with the
// middleware's eight entry points, whose ports ("pipe://QV/RDXPRT001",
// "tcp://HOST/QV/RDXPRT002") lead to simulated printers. Tests configure it
// through QvStubControl (stub_middleware_core.h) and read back what it was
// asked through QvStubCount / QvStubLast / QvStubSent.
//
// Port faults: lock-refused, open-fail, send-timeout (everything is sent, the
// result is the time-out code), send-short (half is sent, time-out),
// query-fail (request 0x60060010). Middleware faults (fault * ...):
// list-fail (the port-list request fails).
#include <cstdio>
#include <type_traits>

#include "stub_middleware_core.h"
#include "transports/middleware_api.h"

namespace {

// This core holds the ports, their faults and the open connections, and counts the calls. The only
// state kept beside it is the handle map below, needed because some handles have no connection in
// the core.
qvstub::Core g_core("QVSTUB_PORT_HANDLER_SETUP");

using qvstub::kFailed;
using qvstub::kNoSuchPort;

struct Target {
    enum Kind { kList, kPort, kDetails } kind = kPort;
    std::string host;
    std::string name;
};

// Guards g_targets only. Open takes g_core.lock and this lock one after the other, never nested,
// so no lock order arises between them.
std::mutex g_targetLock;
std::map<uint32_t, Target> g_targets;   // every handle: what it was opened on

bool ParseUrl(const std::string& url, Target* t) {
    static const std::string kPipe = "pipe://QV";
    static const std::string kTcp = "tcp://";
    std::string rest;
    if (url.compare(0, kPipe.size(), kPipe) == 0) {
        rest = url.substr(kPipe.size());
        if (rest.empty()) {
            t->kind = Target::kList;
            return true;
        }
        if (rest[0] != '/') return false;
        rest = rest.substr(1);
    } else if (url.compare(0, kTcp.size(), kTcp) == 0) {
        std::string hostAndRest = url.substr(kTcp.size());
        size_t qv = hostAndRest.find("/QV/");
        if (qv == std::string::npos || qv == 0) return false;
        t->host = hostAndRest.substr(0, qv);
        rest = hostAndRest.substr(qv + 4);
    } else {
        return false;
    }
    if (rest.empty()) {
        t->kind = Target::kList;
        return true;
    }
    t->kind = Target::kPort;
    if (rest.back() == '/') {
        t->kind = Target::kDetails;
        rest.pop_back();
    }
    if (rest.empty() || rest.find('/') != std::string::npos) return false;
    t->name = rest;
    return true;
}

// Hands out a copy made under the lock, so the caller can go on using it after another thread has
// erased the entry.
bool TargetOf(uint32_t h, Target* t) {
    std::lock_guard<std::mutex> g(g_targetLock);
    auto it = g_targets.find(h);
    if (it == g_targets.end()) return false;
    *t = it->second;
    return true;
}

char Hex(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

// Writes eight digits, highest first, with leading zeros kept, so a code has just one spelling in
// the counts: 0x10 becomes "0x00000010".
std::string CodeText(uint32_t code) {
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s.push_back(Hex(code >> shift));
    return s;
}

}  // namespace

QV_STUB_CONTROL_EXPORTS(g_core)

QV_STUB_EXPORT qvmw::Result Open(const char16_t* url, qvmw::Handle* handle) {
    std::string u = qvstub::Narrow(url);
    // Counted before any check, so a test sees refused opens too.
    g_core.Count("Open", u);
    if (!handle) return kFailed;
    *handle = 0;
    Target t;
    if (!ParseUrl(u, &t)) return kNoSuchPort;
    uint32_t h = 0;
    if (t.kind == Target::kPort) {
        // The core decides whether a port opens; its error goes back unchanged, and no target is
        // recorded for it.
        if (qvmw::Result r = g_core.OpenPort(qvstub::Key(t.host, t.name), &h); r != 0) return r;
    } else {
        // A details handle needs an existing port but opens no connection to it. A list handle is
        // given without any check of the host.
        if (t.kind == Target::kDetails && !g_core.HasPort(qvstub::Key(t.host, t.name))) return kNoSuchPort;
        // With no connection made, the number is drawn here from the core's counter, which needs
        // the core's lock.
        std::lock_guard<std::mutex> g(g_core.lock);
        h = g_core.nextHandle++;
    }
    {
        std::lock_guard<std::mutex> g(g_targetLock);
        g_targets[h] = t;
    }
    *handle = h;
    return 0;
}

QV_STUB_EXPORT qvmw::Result Close(qvmw::Handle h) {
    g_core.Count("Close");
    Target t;
    // An erased handle is no longer found, so closing it a second time fails.
    if (!TargetOf(h, &t)) return kFailed;
    {
        std::lock_guard<std::mutex> g(g_targetLock);
        g_targets.erase(h);
    }
    if (t.kind == Target::kPort) g_core.Disconnect(h);
    return 0;
}

// The time-out is only recorded; LockResult gets just the handle and decides the answer.
QV_STUB_EXPORT qvmw::Result Lock(qvmw::Handle h, uint32_t timeoutMs) {
    g_core.Count("Lock", std::to_string(timeoutMs));
    return g_core.LockResult(h);
}

// Succeeds whatever the handle is, unlike LRS_Unlock.
QV_STUB_EXPORT qvmw::Result Unlock(qvmw::Handle h) {
    g_core.Count("Unlock");
    g_core.UnlockPort(h);
    return 0;
}

QV_STUB_EXPORT qvmw::Result SendReceive(qvmw::Handle h, const void* data, uint32_t len, uint32_t* sent,
                                        uint32_t flags, uint32_t timeoutMs, void* reply, uint32_t replySize,
                                        uint32_t* replyLen) {
    g_core.Count("SendReceive", std::to_string(timeoutMs));
    // Both lengths are cleared first, so an early refusal reports nothing sent. The reply buffer
    // is never written and its length stays 0.
    if (sent) *sent = 0;
    if (replyLen) *replyLen = 0;
    auto c = g_core.Find(h);
    if (!c || (!data && len)) return kFailed;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (g_core.PortFault(c->key, "send-short")) {
        // Integer half: of 5 bytes, 2 go out and are reported in sent.
        size_t n = g_core.Send(*c, p, len / 2, timeoutMs);
        if (sent) *sent = static_cast<uint32_t>(n);
        return qvmw::kPhTimeout;
    }
    size_t n = g_core.Send(*c, p, len, timeoutMs);
    if (sent) *sent = static_cast<uint32_t>(n);
    // Tested after the send on purpose: the printer already has all the bytes and sent says so,
    // while the caller is told of a time-out. A caller that repeats the whole block would deliver
    // it twice.
    if (g_core.PortFault(c->key, "send-timeout")) return qvmw::kPhTimeout;
    return n == len ? 0 : qvmw::kPhTimeout;
}

QV_STUB_EXPORT qvmw::Result Ioctl(qvmw::Handle h, uint32_t code, const void* in, uint32_t inLen, void* out,
                                  uint32_t outSize, uint32_t* outLen) {
    std::string inValue;
    // Only this request has its input recorded, as a decimal number. The copy avoids reading a
    // 32-bit value through a pointer that may not be aligned.
    if (code == qvmw::kPhIoctlReceiveMode && in && inLen == 4) {
        uint32_t v = 0;
        std::memcpy(&v, in, 4);
        inValue = std::to_string(v);
    }
    g_core.Count("Ioctl", CodeText(code));
    // A second count under the code's own name, such as "Ioctl 0x60060010", lets a test look at
    // one request apart from the others.
    g_core.Count(("Ioctl " + CodeText(code)).c_str(), inValue);
    if (outLen) *outLen = 0;
    Target t;
    if (!TargetOf(h, &t)) return kFailed;
    std::string key = qvstub::Key(t.host, t.name);
    char16_t* text = static_cast<char16_t*>(out);
    size_t units = outSize / sizeof(char16_t);
    switch (code) {
        case qvmw::kPhIoctlReceiveMode:
        case qvmw::kPhIoctlReset:
            return t.kind == Target::kPort ? 0 : kFailed;
        case qvmw::kPhIoctlQuery:
            if (t.kind != Target::kPort || g_core.PortFault(key, "query-fail")) return kFailed;
            return 0;
        case qvmw::kPhIoctlProperty: {
            // The length is in bytes and must cover whole 16-bit units, at least one.
            if (t.kind == Target::kList || !in || inLen < 2 || inLen % 2) return kFailed;
            const char16_t* name = static_cast<const char16_t*>(in);
            if (name[inLen / 2 - 1] != 0) return kFailed;   // the terminator is part of the request
            std::string value;
            if (!g_core.Prop(key, qvstub::Narrow(name), &value)) return kFailed;
            if (!qvstub::PutText(value, text, units)) return kFailed;
            // In bytes with the terminator: a value of 3 characters gives 8.
            if (outLen) *outLen = static_cast<uint32_t>((value.size() + 1) * sizeof(char16_t));
            return 0;
        }
        case qvmw::kPhIoctlPortList: {
            if (t.kind != Target::kList || g_core.GlobalFault("list-fail")) return kFailed;
            size_t pos = 0;
            for (const std::string& n : g_core.Names(t.host)) {
                // Room is needed for the name, its terminator and the one that ends the list. With
                // 20 units, a first name of 9 characters needs 11 and moves pos to 10; a second
                // would need 21, so the list ends there.
                if (pos + n.size() + 2 > units) break;
                qvstub::PutText(n, text + pos, units - pos);
                pos += n.size() + 1;
            }
            // Only a buffer of 0 units gets here, as the loop always leaves one free. With no
            // names the list is a single terminator.
            if (pos >= units) return kFailed;
            text[pos++] = 0;
            if (outLen) *outLen = static_cast<uint32_t>(pos * sizeof(char16_t));
            return 0;
        }
        default:
            return kFailed;
    }
}

QV_STUB_EXPORT qvmw::Result RegisterCallback(qvmw::Handle h, uint32_t event, qvmw::PhReceiveCallback callback,
                                             uintptr_t context) {
    g_core.Count("RegisterCallback", CodeText(event));
    auto c = g_core.Find(h);
    if (!c || !callback) return kFailed;
    // Captured by value because the listener outlives this call. The context is not handed on; the
    // callback gets the handle and event it was registered with.
    g_core.Listen(*c, [h, event, callback](const uint8_t* p, size_t n) {
        callback(h, event, p, static_cast<uint32_t>(n));
    });
    return 0;
}

QV_STUB_EXPORT qvmw::Result UnRegisterCallback(qvmw::Handle h, uint32_t, qvmw::PhReceiveCallback) {
    g_core.Count("UnRegisterCallback");
    auto c = g_core.Find(h);
    if (!c) return kFailed;
    g_core.StopListening(*c);
    return 0;
}

// The exports must keep the signatures the transports call them with.
static_assert(std::is_same_v<decltype(&Open), qvmw::PhOpenFn>);
static_assert(std::is_same_v<decltype(&Close), qvmw::PhCloseFn>);
static_assert(std::is_same_v<decltype(&Lock), qvmw::PhLockFn>);
static_assert(std::is_same_v<decltype(&Unlock), qvmw::PhUnlockFn>);
static_assert(std::is_same_v<decltype(&SendReceive), qvmw::PhSendReceiveFn>);
static_assert(std::is_same_v<decltype(&Ioctl), qvmw::PhIoctlFn>);
static_assert(std::is_same_v<decltype(&RegisterCallback), qvmw::PhRegisterCallbackFn>);
static_assert(std::is_same_v<decltype(&UnRegisterCallback), qvmw::PhUnRegisterCallbackFn>);
