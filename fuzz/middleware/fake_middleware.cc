// A middleware that answers whatever the script says: any result code, any
// handle, counts and lengths beyond what was asked, texts without their
// terminator, bytes handed to the receive callbacks during a send, events
// that are not receive events. It keeps to the sizes the caller declares
// (a real middleware that writes past them is beyond any caller's help) and
// reads every byte the caller hands it, so a length that overstates a
// buffer shows up here under AddressSanitizer.
#include "fake_middleware.h"

#include <cstring>

#include "transports/middleware_api.h"

#define QV_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_pos = 0;
qvmw::PhReceiveCallback g_phCallback = nullptr;
qvmw::Handle g_phHandle = 0;
qvmw::LrsReceiveCallback g_lrsCallback = nullptr;
uintptr_t g_lrsContext = 0;
volatile uint32_t g_sink = 0;

bool More() { return g_pos < g_size; }
uint8_t Byte() { return More() ? g_data[g_pos++] : 0; }

// Success most of the time; a used-up script fails every call, so the
// caller's retry loops end.
qvmw::Result Result() {
    if (!More()) return 0x80000001u;
    uint8_t b = Byte();
    if (b < 0x80) return 0;
    if (b < 0xC0) return qvmw::kPhTimeout;
    if (b < 0xFF) return 0x80000000u | b;
    return 1;
}

// The natural count, or one of the ways a middleware gets it wrong.
uint32_t Count(uint32_t natural) {
    uint8_t b = Byte();
    switch (b & 7) {
        case 3: return 0;
        case 4: return natural / 2;
        case 5: return natural + 1;
        case 6: return 0xFFFFFFFFu;
        case 7: return static_cast<uint32_t>(b >> 3);
        default: return natural;
    }
}

qvmw::Handle HandleOf() {
    uint8_t b = Byte();
    return b == 0 ? 0 : 0x100u + b;
}

// Reads what the caller hands over, all of it.
void Touch(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += b[i];
    g_sink = g_sink + sum;
}

// The length of a zero-terminated UTF-16 text the caller passes (read to
// its end: a missing terminator is the caller's overrun).
void TouchText(const char16_t* s) {
    if (!s) return;
    size_t n = 0;
    while (s[n] != 0) ++n;
    g_sink = g_sink + static_cast<uint32_t>(n);
}

// Fills up to `capacity` bytes of out; the count written. One selector
// byte: 0xFF fills it all with non-zero bytes (no terminator anywhere),
// else that many bytes from the script.
uint32_t Fill(void* out, uint32_t capacity) {
    if (!out || capacity == 0) return 0;
    uint8_t* o = static_cast<uint8_t*>(out);
    uint8_t n = Byte();
    if (n == 0xFF) {
        for (uint32_t i = 0; i < capacity; ++i) o[i] = static_cast<uint8_t>('A' + i % 26);
        return capacity;
    }
    uint32_t k = n < capacity ? n : capacity;
    for (uint32_t i = 0; i < k; ++i) o[i] = Byte();
    return k;
}

// UTF-16 texts: as Fill, in units.
uint32_t FillText(char16_t* out, uint32_t units) {
    if (!out || units == 0) return 0;
    uint8_t n = Byte();
    if (n == 0xFF) {
        for (uint32_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(u'a' + i % 26);
        return units;
    }
    uint32_t k = n < units ? n : units;
    // Units from single bytes: 0 ends a name, a high byte gives a surrogate.
    for (uint32_t i = 0; i < k; ++i) {
        uint8_t b = Byte();
        out[i] = b >= 0xF0 ? static_cast<char16_t>(0xD800 + (b & 0x0F) * 0x100) : static_cast<char16_t>(b);
    }
    return k;
}

// Bytes from the printer, handed to the registered callbacks as the
// middleware's thread would: none to three pieces, each a length byte and
// its bytes (254: a null pointer with a count).
void Deliver() {
    int pieces = Byte() % 4;
    for (int i = 0; i < pieces && More(); ++i) {
        uint8_t n = Byte();
        uint8_t buf[255] = {};
        const void* data = buf;
        uint32_t count = n;
        if (n == 254) {
            data = nullptr;
            count = 16;
        } else {
            for (uint32_t k = 0; k < n; ++k) buf[k] = Byte();
        }
        if (g_phCallback) g_phCallback(g_phHandle, qvmw::kPhReceiveEvent, data, count);
        if (g_lrsCallback) {
            uint32_t event = Byte() & 1 ? qvmw::kLrsReceiveEvent : Byte();
            g_lrsCallback(event, 0, 0, count, data, g_lrsContext);
        }
    }
}

}  // namespace

QV_FAKE_EXPORT void QvFuzzMiddlewareStart(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
    g_pos = 0;
    g_phCallback = nullptr;
    g_phHandle = 0;
    g_lrsCallback = nullptr;
    g_lrsContext = 0;
}

QV_FAKE_EXPORT int QvFuzzMiddlewareTake() { return More() ? Byte() : -1; }

// ---- port handler ----

QV_FAKE_EXPORT qvmw::Result Open(const char16_t* url, qvmw::Handle* handle) {
    TouchText(url);
    if (handle) *handle = HandleOf();
    return Result();
}

QV_FAKE_EXPORT qvmw::Result Close(qvmw::Handle) { return Result(); }
QV_FAKE_EXPORT qvmw::Result Lock(qvmw::Handle, uint32_t) { return Result(); }
QV_FAKE_EXPORT qvmw::Result Unlock(qvmw::Handle) { return Result(); }

QV_FAKE_EXPORT qvmw::Result SendReceive(qvmw::Handle, const void* data, uint32_t len, uint32_t* sent, uint32_t,
                                        uint32_t, void* reply, uint32_t replySize, uint32_t* replyLen) {
    Touch(data, len);
    if (sent) *sent = Count(len);
    uint32_t n = Fill(reply, replySize);
    if (replyLen) *replyLen = Count(n);
    Deliver();
    return Result();
}

QV_FAKE_EXPORT qvmw::Result Ioctl(qvmw::Handle, uint32_t, const void* in, uint32_t inLen, void* out,
                                  uint32_t outSize, uint32_t* outLen) {
    Touch(in, inLen);
    uint32_t n = Fill(out, outSize);
    if (outLen) *outLen = Count(n);
    if (Byte() & 1) Deliver();
    return Result();
}

QV_FAKE_EXPORT qvmw::Result RegisterCallback(qvmw::Handle h, uint32_t, qvmw::PhReceiveCallback callback, uintptr_t) {
    qvmw::Result r = Result();
    if (r == 0) {
        g_phCallback = callback;
        g_phHandle = h;
    }
    return r;
}

QV_FAKE_EXPORT qvmw::Result UnRegisterCallback(qvmw::Handle, uint32_t, qvmw::PhReceiveCallback) {
    g_phCallback = nullptr;
    return Result();
}

// ---- line relay service: interface ----

QV_FAKE_EXPORT qvmw::Result LRS_Initialize() { return Result(); }
QV_FAKE_EXPORT qvmw::Result LRS_Terminate() { return Result(); }

QV_FAKE_EXPORT qvmw::Result LRS_RegisterCallback(uint32_t, qvmw::Handle, qvmw::LrsReceiveCallback callback,
                                                 uintptr_t context) {
    qvmw::Result r = Result();
    if (r == 0) {
        g_lrsCallback = callback;
        g_lrsContext = context;
    }
    return r;
}

QV_FAKE_EXPORT qvmw::Result LRS_UnRegisterCallback(uint32_t, qvmw::Handle) {
    g_lrsCallback = nullptr;
    return Result();
}

QV_FAKE_EXPORT qvmw::Result LRS_Open(const char16_t* host, const char16_t* port, const char16_t* client, uint32_t,
                                     qvmw::Handle* handle) {
    TouchText(host);
    TouchText(port);
    TouchText(client);
    if (handle) *handle = HandleOf();
    return Result();
}

QV_FAKE_EXPORT qvmw::Result LRS_Close(qvmw::Handle) { return Result(); }
QV_FAKE_EXPORT qvmw::Result LRS_Lock(qvmw::Handle, uint32_t) { return Result(); }
QV_FAKE_EXPORT qvmw::Result LRS_Unlock(qvmw::Handle) { return Result(); }

QV_FAKE_EXPORT qvmw::Result LRS_Send(qvmw::Handle, uint32_t, uint32_t, uint32_t, uint32_t len, const void* data,
                                     uint32_t* sent) {
    Touch(data, len);
    if (sent) *sent = Count(len);
    Deliver();
    return Result();
}

QV_FAKE_EXPORT qvmw::Result LRS_ResumeSending(qvmw::Handle) { return Result(); }
QV_FAKE_EXPORT qvmw::Result LRS_CancelOperation(qvmw::Handle, uint32_t, uint32_t) { return Result(); }

QV_FAKE_EXPORT qvmw::Result LRS_GetProperty(qvmw::Handle, uint32_t, uint64_t* value) {
    if (value) {
        uint8_t b = Byte();
        *value = b < 0x80 ? b % 3 : (static_cast<uint64_t>(b) << 32) | b;
    }
    if (Byte() & 1) Deliver();
    return Result();
}

QV_FAKE_EXPORT qvmw::Result LRS_SetProperty(qvmw::Handle, uint32_t, uint32_t, uint32_t, uint32_t) { return Result(); }
QV_FAKE_EXPORT qvmw::Result LRS_ResetDevice(qvmw::Handle, uint32_t) { return Result(); }
QV_FAKE_EXPORT void LRS_ExtendFunction() {}
QV_FAKE_EXPORT void LRS_GetCapability() {}
QV_FAKE_EXPORT void LRS_Notify() {}
QV_FAKE_EXPORT void LRS_GetLRSVersion() {}

// ---- line relay service: port configuration ----

QV_FAKE_EXPORT qvmw::Result LRS_EnumPortName(const char16_t* host, uint32_t* count, char16_t* names) {
    TouchText(host);
    uint32_t capacity = count ? *count : 0;
    uint32_t n = FillText(names, capacity);
    if (count) *count = Count(n);
    return Result();
}

QV_FAKE_EXPORT qvmw::Result LRS_GetPortConfigNumber(const char16_t* host, const char16_t* port, uint32_t,
                                                    uint32_t* number) {
    TouchText(host);
    TouchText(port);
    if (number) *number = Count(Byte() % 6);
    return Result();
}

QV_FAKE_EXPORT qvmw::Result LRS_GetPortConfigString(const char16_t* host, const char16_t* port, uint32_t,
                                                    uint32_t* size, char16_t* text) {
    TouchText(host);
    TouchText(port);
    uint32_t capacity = size ? *size : 0;
    uint32_t n = FillText(text, capacity);
    if (size) *size = Count(n);
    return Result();
}
