// A stub of the maker's line relay service: one shared library with the
// eighteen entry points of the service's interface library and the three of
// its port-configuration library (tests link both library names to it). Its
// ports ("RDXPRT001" here, or on "HOST:PORT" for a remote service) lead to
// simulated printers. Configured through QvStubControl
// (stub_middleware_core.h).
//
// Port properties: online (the value of property 4: 0 ready, 1 not ready,
// anything else), hidden (item 2), text1 / text4 (items 1 and 4),
// reset-result (what LRS_ResetDevice answers). Port faults: lock-refused,
// open-fail, send-fail [N] (fails with nothing sent), send-partial (fails
// after half), unlock-refused [N], property-fail. Service faults
// (fault * ...): enum-fail.
#include <cstdlib>
#include <type_traits>

#include "stub_middleware_core.h"
#include "transports/middleware_api.h"

namespace {

// Handles given out by LRS_Open belong to core connections, so this library needs no handle map of
// its own; the functions that check a handle ask the core.
qvstub::Core g_core("QVSTUB_RELAY_SERVICE_SETUP");

using qvstub::kFailed;

// Port types of item 0.
uint32_t TypeNumber(const std::string& type) {
    // The match is exact and case matters. Any other text, the empty one included, gives 9, so an
    // odd PortType still yields a number and not an error.
    if (type == "COM") return 1;
    if (type == "LPT") return 2;
    if (type == "USB") return 3;
    if (type == "NET") return 4;
    return 9;
}

// A null host becomes the empty one, which Key then combines with the port name; the configuration
// calls do the same, so they find the port that LRS_Open would.
std::string HostOf(const char16_t* host) { return host ? qvstub::Narrow(host) : std::string(); }

}  // namespace

QV_STUB_CONTROL_EXPORTS(g_core)

QV_STUB_EXPORT qvmw::Result LRS_Initialize() {
    // Recorded only: no other entry point asks whether this ran first, so a test of the call order
    // has to look at the counts.
    g_core.Count("LRS_Initialize");
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_Terminate() {
    g_core.Count("LRS_Terminate");
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_Open(const char16_t* host, const char16_t* port, const char16_t* client,
                                     uint32_t mode, qvmw::Handle* handle) {
    std::string key = qvstub::Key(HostOf(host), qvstub::Narrow(port));
    // The text tells a null client from an empty one: a null client with mode 1 ends in
    // "client=(null) mode=1".
    g_core.Count("LRS_Open", key + " client=" + (client ? qvstub::Narrow(client) : std::string("(null)")) +
                                 " mode=" + std::to_string(mode));
    if (!handle || !port) return kFailed;
    return g_core.OpenPort(key, handle);
}

QV_STUB_EXPORT qvmw::Result LRS_Close(qvmw::Handle h) {
    g_core.Count("LRS_Close");
    // An unknown handle is an error here, and the core alone decides that.
    return g_core.Disconnect(h) ? 0 : kFailed;
}

QV_STUB_EXPORT qvmw::Result LRS_Lock(qvmw::Handle h, uint32_t timeoutMs) {
    g_core.Count("LRS_Lock", std::to_string(timeoutMs));
    // As in the port handler, the time-out has no effect on the answer.
    return g_core.LockResult(h);
}

QV_STUB_EXPORT qvmw::Result LRS_Unlock(qvmw::Handle h) {
    g_core.Count("LRS_Unlock");
    auto c = g_core.Find(h);
    if (!c) return kFailed;
    // Tested before UnlockPort, so a refused unlock leaves the port's lock as it was.
    if (g_core.PortFault(c->key, "unlock-refused")) return kFailed;
    g_core.UnlockPort(h);
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_RegisterCallback(uint32_t, qvmw::Handle h, qvmw::LrsReceiveCallback callback,
                                                 uintptr_t) {
    g_core.Count("LRS_RegisterCallback");
    auto c = g_core.Find(h);
    if (!c || !callback) return kFailed;
    // Only the callback is captured, by value, as the listener lives on after this call. The
    // library number and the context given at registration are not passed back: the callback sees
    // the fixed receive event, zeros, and the length ahead of the data.
    g_core.Listen(*c, [callback](const uint8_t* p, size_t n) {
        callback(qvmw::kLrsReceiveEvent, 0, 0, static_cast<uint32_t>(n), p, 0);
    });
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_UnRegisterCallback(uint32_t, qvmw::Handle h) {
    g_core.Count("LRS_UnRegisterCallback");
    auto c = g_core.Find(h);
    if (!c) return kFailed;
    g_core.StopListening(*c);
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_Send(qvmw::Handle h, uint32_t, uint32_t, uint32_t timeoutMs, uint32_t len,
                                     const void* data, uint32_t* sent) {
    g_core.Count("LRS_Send", std::to_string(timeoutMs));
    // Cleared before the checks, so a refusal never leaves an old count with the caller.
    if (sent) *sent = 0;
    auto c = g_core.Find(h);
    // A null pointer is accepted as long as the length is 0.
    if (!c || (!data && len)) return kFailed;
    // Stands before any Send, so the printer gets nothing and sent stays 0.
    if (g_core.PortFault(c->key, "send-fail")) return kFailed;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (g_core.PortFault(c->key, "send-partial")) {
        // Of 7 bytes, 3 reach the printer. The call fails but sent is 3, so a caller can go on
        // from there and not repeat the start.
        size_t n = g_core.Send(*c, p, len / 2, timeoutMs);
        if (sent) *sent = static_cast<uint32_t>(n);
        return kFailed;
    }
    size_t n = g_core.Send(*c, p, len, timeoutMs);
    if (sent) *sent = static_cast<uint32_t>(n);
    // A send that falls short counts as a plain failure here, where the port handler's SendReceive
    // answers with the time-out code.
    return n == len ? 0 : kFailed;
}

// This and LRS_CancelOperation only leave a trace in the counts. Neither looks at the handle or
// touches a connection, so a send in progress is not affected.
QV_STUB_EXPORT qvmw::Result LRS_ResumeSending(qvmw::Handle) {
    g_core.Count("LRS_ResumeSending");
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_CancelOperation(qvmw::Handle, uint32_t what, uint32_t) {
    g_core.Count("LRS_CancelOperation", std::to_string(what));
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_GetProperty(qvmw::Handle h, uint32_t id, uint64_t* value) {
    g_core.Count("LRS_GetProperty", std::to_string(id));
    auto c = g_core.Find(h);
    // One property is served; any other id fails even on a good handle.
    if (!c || !value || id != qvmw::kLrsPropertyOnLine) return kFailed;
    if (g_core.PortFault(c->key, "property-fail")) return kFailed;
    // Starts as ready, and the result of Prop is ignored, so a port without the property is no
    // error. The text is read with base 0: "0x10" and "16" give the same value, and text that is
    // no number gives 0.
    std::string v = "0";
    g_core.Prop(c->key, "online", &v);
    *value = std::strtoull(v.c_str(), nullptr, 0);
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_SetProperty(qvmw::Handle h, uint32_t id, uint32_t kind, uint32_t value,
                                            uint32_t) {
    // The three numbers are recorded in one text, for example "4 1 0", but stored nowhere else: a
    // later LRS_GetProperty does not see them.
    g_core.Count("LRS_SetProperty",
                 std::to_string(id) + " " + std::to_string(kind) + " " + std::to_string(value));
    return g_core.Find(h) ? 0 : kFailed;
}

QV_STUB_EXPORT qvmw::Result LRS_ResetDevice(qvmw::Handle h, uint32_t how) {
    g_core.Count("LRS_ResetDevice", std::to_string(how));
    auto c = g_core.Find(h);
    if (!c) return kFailed;
    // The printer itself is not reset here. The answer is the property's number, so a test can
    // have any result code returned; 0 is the starting value.
    std::string v = "0";
    g_core.Prop(c->key, "reset-result", &v);
    return static_cast<qvmw::Result>(std::strtoul(v.c_str(), nullptr, 0));
}

// Loaded by the transports, never called.
QV_STUB_EXPORT void LRS_ExtendFunction() { g_core.Count("LRS_ExtendFunction"); }
// These void functions take no arguments and have no signature check below. Their counts would
// show a call that was not expected.
QV_STUB_EXPORT void LRS_GetCapability() { g_core.Count("LRS_GetCapability"); }
QV_STUB_EXPORT void LRS_Notify() { g_core.Count("LRS_Notify"); }
QV_STUB_EXPORT void LRS_GetLRSVersion() { g_core.Count("LRS_GetLRSVersion"); }

// ---- the port-configuration library ----

QV_STUB_EXPORT qvmw::Result LRS_EnumPortName(const char16_t* host, uint32_t* count, char16_t* names) {
    g_core.Count("LRS_EnumPortName", HostOf(host));
    // count works both ways: the capacity in 16-bit units on entry, the units used on return. It
    // is left alone on failure.
    if (!count || !names || g_core.GlobalFault("enum-fail")) return kFailed;
    size_t units = *count, pos = 0;
    for (const std::string& n : g_core.Names(HostOf(host))) {
        // The same list form as the port handler's: with 12 units, a name of 9 characters needs 11
        // and fits, pos moves to 10, and the closing zero makes the count 11. Names after the
        // first that does not fit are left out, and the call still succeeds.
        if (pos + n.size() + 2 > units) break;
        qvstub::PutText(n, names + pos, units - pos);
        pos += n.size() + 1;
    }
    // True only for a capacity of 0, since the loop keeps one unit back for the closing zero.
    if (pos >= units) return kFailed;
    names[pos++] = 0;
    *count = static_cast<uint32_t>(pos);
    return 0;
}

QV_STUB_EXPORT qvmw::Result LRS_GetPortConfigNumber(const char16_t* host, const char16_t* port, uint32_t item,
                                                    uint32_t* number) {
    // Ports are found by host and name, so none has to be open for the configuration calls.
    std::string key = qvstub::Key(HostOf(host), qvstub::Narrow(port));
    g_core.Count("LRS_GetPortConfigNumber", key + " " + std::to_string(item));
    if (!number || !port) return kFailed;
    std::string v;
    if (item == qvmw::kLrsItemType) {
        // The type has no default: without a PortType the item fails.
        if (!g_core.Prop(key, "PortType", &v)) return kFailed;
        *number = TypeNumber(v);
        return 0;
    }
    if (item == qvmw::kLrsItemHidden) {
        // The hidden property may be absent, so its absence cannot show that the port is unknown;
        // this check does.
        if (!g_core.HasPort(key)) return kFailed;
        v = "0";
        g_core.Prop(key, "hidden", &v);
        *number = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
        return 0;
    }
    return kFailed;
}

QV_STUB_EXPORT qvmw::Result LRS_GetPortConfigString(const char16_t* host, const char16_t* port, uint32_t item,
                                                    uint32_t* size, char16_t* text) {
    std::string key = qvstub::Key(HostOf(host), qvstub::Narrow(port));
    g_core.Count("LRS_GetPortConfigString", key + " " + std::to_string(item));
    if (!size || !text || !port) return kFailed;
    // An item that is neither of the two texts leaves a null name and fails below before Prop is
    // asked.
    const char* prop = item == qvmw::kLrsItemText1 ? "text1" : item == qvmw::kLrsItemText4 ? "text4" : nullptr;
    std::string v;
    if (!prop || !g_core.Prop(key, prop, &v)) return kFailed;
    // On entry size is the capacity in 16-bit units. On success it becomes the length with the
    // terminator, so 3 characters give 4; Ioctl's property request reports bytes instead. On
    // failure it keeps the capacity.
    if (!qvstub::PutText(v, text, *size)) return kFailed;
    *size = static_cast<uint32_t>(v.size() + 1);
    return 0;
}

// The build stops when an entry point drifts from the function type that the transports call it
// with, so a changed parameter must be changed in both places.
static_assert(std::is_same_v<decltype(&LRS_Initialize), qvmw::LrsInitializeFn>);
static_assert(std::is_same_v<decltype(&LRS_Terminate), qvmw::LrsTerminateFn>);
static_assert(std::is_same_v<decltype(&LRS_Open), qvmw::LrsOpenFn>);
static_assert(std::is_same_v<decltype(&LRS_Close), qvmw::LrsCloseFn>);
static_assert(std::is_same_v<decltype(&LRS_Lock), qvmw::LrsLockFn>);
static_assert(std::is_same_v<decltype(&LRS_Unlock), qvmw::LrsUnlockFn>);
static_assert(std::is_same_v<decltype(&LRS_RegisterCallback), qvmw::LrsRegisterCallbackFn>);
static_assert(std::is_same_v<decltype(&LRS_UnRegisterCallback), qvmw::LrsUnRegisterCallbackFn>);
static_assert(std::is_same_v<decltype(&LRS_Send), qvmw::LrsSendFn>);
static_assert(std::is_same_v<decltype(&LRS_ResumeSending), qvmw::LrsResumeSendingFn>);
static_assert(std::is_same_v<decltype(&LRS_CancelOperation), qvmw::LrsCancelOperationFn>);
static_assert(std::is_same_v<decltype(&LRS_GetProperty), qvmw::LrsGetPropertyFn>);
static_assert(std::is_same_v<decltype(&LRS_SetProperty), qvmw::LrsSetPropertyFn>);
static_assert(std::is_same_v<decltype(&LRS_ResetDevice), qvmw::LrsResetDeviceFn>);
static_assert(std::is_same_v<decltype(&LRS_EnumPortName), qvmw::LrsEnumPortNameFn>);
static_assert(std::is_same_v<decltype(&LRS_GetPortConfigNumber), qvmw::LrsGetPortConfigNumberFn>);
static_assert(std::is_same_v<decltype(&LRS_GetPortConfigString), qvmw::LrsGetPortConfigStringFn>);
