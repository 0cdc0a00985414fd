/*
 * Prints through a relay service whose interface library is loaded at run time, with its entry
 * points kept as function pointers. The constructor loads it and takes a receive slot; Open then
 * opens and locks a named port and registers that slot's callback. Write sends on the caller's
 * thread, while received data comes in on the service's thread through the callback into m_recv,
 * where Read and WaitRecv find it. Close undoes Open's steps, and a process-wide count decides
 * when the service's session ends. Port listings use a second library, loaded only for the length
 * of each call.
 */
#include "transports/qvlrs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/install_locations.h"
#include "transports/receiver_slots.h"

namespace {

// A full receive queue holds the middleware's delivering thread back this
// long at most (the response time-out); what still finds no room is refused
// and counted.
constexpr uint32_t kCallbackRoomWaitMs = 2000;

constexpr const char16_t kDefaultPortName[] = u"RDXPRT001";
constexpr const char16_t kLocalClientName[] = u"Utility";

// SetCommSetting treats this address like all zeros: no remote host was chosen.
constexpr uint8_t kDefaultAddress[4] = {192, 168, 192, 168};
constexpr int64_t kNoLimit = -1;
constexpr uint32_t kSendRetryPauseMs = 1;
constexpr uint32_t kUnlockRetryPauseMs = 1000;

// Port types of item 0, 1..4, as listed.
constexpr const char* kTypeTexts[] = {"    COM  ", "    LPT  ", "    USB  ", "    NET  "};

// Writes to standard output in any case, and to fp as well when there is one.
void Detail(FILE* fp, const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (fp) std::fputs(text.c_str(), fp);
}

void CopyText(char16_t* dst, size_t units, const std::u16string& src) {
    // Cuts the text to units - 1 so the terminator fits: 10 characters into 4 units keep 3. units
    // must be at least 1, or the subtraction wraps.
    size_t n = std::min(src.size(), units - 1);
    std::memcpy(dst, src.data(), n * sizeof(char16_t));
    dst[n] = 0;
}

// Milliseconds since `start` on the 32-bit tick count, across its wrap.
uint32_t ElapsedSince(uint32_t start) {
    uint32_t now = qvplatform::TickCount();
    // From 0xFFFFFFF0 to 0x10 the second branch gives 0xF + 0x10 + 1 = 32 ms. A span longer than
    // one full turn of the counter cannot be told from a short one.
    return now >= start ? now - start : 0xFFFFFFFFu - start + now + 1;
}

// The receive queues of the transports, one callback each.
TReceiverSlots<TRecvChannel, TQVLRS::kOwnReceivers>& OwnSlots() {
    // Built on first use, so a transport constructed during static initialization finds the slots
    // ready.
    static TReceiverSlots<TRecvChannel, TQVLRS::kOwnReceivers> slots;
    return slots;
}

// One function per slot: the callback ignores its port and user arguments, so the index compiled
// into it is what leads to the right queue.
template <size_t I>
uint32_t QV_MIDDLEWARE_CALL OwnCallback(uint32_t event, uint32_t, uint32_t, uint32_t count, const void* data,
                                        uintptr_t) {
    // The shared pointer keeps the queue alive for the whole delivery, even if its transport
    // releases the slot meanwhile. An empty slot drops the data.
    std::shared_ptr<TRecvChannel> recv = OwnSlots().Get(I);
    return recv ? TQVLRS::Deliver(*recv, event, count, data) : 0;
}

template <size_t... I>
constexpr std::array<qvmw::LrsReceiveCallback, sizeof...(I)> MakeOwnCallbacks(std::index_sequence<I...>) {
    return {&OwnCallback<I>...};
}

constexpr std::array<qvmw::LrsReceiveCallback, TQVLRS::kOwnReceivers> kOwnCallbacks =
    MakeOwnCallbacks(std::make_index_sequence<TQVLRS::kOwnReceivers>());

// Ports open through each interface library, by its path. The service's
// terminate call ends the library's session for the whole process, so it is
// made only when the last port open through that library closes.
std::mutex g_openLock;
std::map<std::string, int32_t> g_openPorts;

// Called once for each Open that succeeds; the CountClose in Close is its counterpart.
void CountOpen(const std::string& library) {
    std::lock_guard<std::mutex> g(g_openLock);
    ++g_openPorts[library];
}

// True when no port stays open through the library.
bool CountClose(const std::string& library) {
    std::lock_guard<std::mutex> g(g_openLock);
    auto it = g_openPorts.find(library);
    if (it == g_openPorts.end()) return true;
    if (--it->second > 0) return false;
    g_openPorts.erase(it);
    return true;
}

// The walk over the service's list of port names for host (null: this
// computer): each zero-terminated name with its length, in order. False
// when the list cannot be had.
template <typename F>
bool WalkPortNames(qvmw::LrsEnumPortNameFn enumPortName, const char16_t* host, F&& each) {
    if (!enumPortName) return false;
    // One unit more than the service may fill, always zero: the walk ends.
    char16_t names[qvmw::kLrsNameBufferUnits + 1] = {};
    uint32_t count = qvmw::kLrsNameBufferUnits;
    if (enumPortName(host, &count, names) != 0) return false;
    // The service reports its own count, which must not carry the walk past the buffer.
    if (count > qvmw::kLrsNameBufferUnits) count = qvmw::kLrsNameBufferUnits;
    // The list "A", "BC" lies as A 0 B C 0 0: the walk visits positions 0 and 2 and stops at 5, on
    // the empty name. The extra zero unit also terminates a last name that fills the buffer.
    for (uint32_t pos = 0; pos < count && names[pos] != 0;) {
        const size_t len = qvmw::Utf16Length(names + pos, qvmw::kLrsNameBufferUnits - pos);
        each(names + pos, len);
        pos += static_cast<uint32_t>(len) + 1;
    }
    return true;
}

}  // namespace

TQVLRS::Locations TQVLRS::LibraryLocations() {
    std::string folder = qvplatform::ProgramFilesFolder();
    return {folder + qvmw::LrsInterfaceUnderProgramFiles(), folder + qvmw::LrsPortConfigUnderProgramFiles(),
            kLocalClientName};
}

// Other events, empty blocks and counts beyond a signed 32-bit length are ignored. The service
// gets 0 in each case, so it does not learn of data that found no room.
uint32_t TQVLRS::Deliver(TRecvChannel& recv, uint32_t event, uint32_t count, const void* data) {
    if (event == qvmw::kLrsReceiveEvent && data && count > 0 && count <= static_cast<uint32_t>(INT32_MAX))
        recv.AppendWaiting(data, static_cast<int32_t>(count), kCallbackRoomWaitMs);
    return 0;
}

TQVLRS::TQVLRS(int32_t index) : TQVLRS(index, IF_LRS, LibraryLocations()) {}

// Construction does not fail: without a free slot m_callback stays null, and without the library
// m_loadError holds the reason, and Open refuses in both cases. m_recv refers to *m_ownRecv, so
// the pointer must be initialized before it.
TQVLRS::TQVLRS(int32_t index, int32_t kind, Locations where)
    : TMiddlewareTransport(index, kind),
      m_ownRecv(std::make_shared<TRecvChannel>()),
      m_recv(*m_ownRecv),
      m_callback(nullptr),
      m_where(std::move(where)) {
    m_ownSlot = OwnSlots().Acquire(m_ownRecv);
    if (m_ownSlot >= 0) m_callback = kOwnCallbacks[static_cast<size_t>(m_ownSlot)];
    LoadInterface();
    CopyText(szPortName, kNameUnits, kDefaultPortName);
}

TQVLRS::~TQVLRS() {
    // The order matters: Close still calls into the library and unregisters the callback, then the
    // slot can go, and the library is unloaded last because the entry pointers lead into it.
    Close();
    OwnSlots().Release(m_ownSlot);
    m_library.Unload();
}

void TQVLRS::LoadInterface() {
    if (!m_library.Load(m_where.interfaceLibrary)) {
        m_loadError = m_library.Error();
        return;
    }
    // The entries are taken by position, so the order of kLrsEntryNames is fixed by the indexes
    // below. Only the initializer is required at this point; the others are tested where they are
    // called.
    const char* const* n = qvmw::kLrsEntryNames;
    pInitialize = m_library.Entry<qvmw::LrsInitializeFn>(n[0]);
    if (!pInitialize) {
        // Without its initializer the library is not the service's.
        m_library.Unload();
        m_loadError = m_where.interfaceLibrary + ": no entry point " + n[0];
        return;
    }
    pTerminate = m_library.Entry<qvmw::LrsTerminateFn>(n[1]);
    pRegisterCallback = m_library.Entry<qvmw::LrsRegisterCallbackFn>(n[2]);
    pUnRegisterCallback = m_library.Entry<qvmw::LrsUnRegisterCallbackFn>(n[3]);
    pOpen = m_library.Entry<qvmw::LrsOpenFn>(n[4]);
    pClose = m_library.Entry<qvmw::LrsCloseFn>(n[5]);
    pLock = m_library.Entry<qvmw::LrsLockFn>(n[6]);
    pUnlock = m_library.Entry<qvmw::LrsUnlockFn>(n[7]);
    pSend = m_library.Entry<qvmw::LrsSendFn>(n[8]);
    pExtendFunction = m_library.Entry<qvmw::LrsUnusedFn>(n[9]);
    pGetProperty = m_library.Entry<qvmw::LrsGetPropertyFn>(n[10]);
    pSetProperty = m_library.Entry<qvmw::LrsSetPropertyFn>(n[11]);
    pGetCapability = m_library.Entry<qvmw::LrsUnusedFn>(n[12]);
    pCancelOperation = m_library.Entry<qvmw::LrsCancelOperationFn>(n[13]);
    pResumeSending = m_library.Entry<qvmw::LrsResumeSendingFn>(n[14]);
    pResetDevice = m_library.Entry<qvmw::LrsResetDeviceFn>(n[15]);
    pNotify = m_library.Entry<qvmw::LrsUnusedFn>(n[16]);
    pGetLRSVersion = m_library.Entry<qvmw::LrsUnusedFn>(n[17]);
}

// The write time-outs count from the next Write, while a new port name or host matters to an open
// port only at its next Open.
int32_t TQVLRS::SetCommSetting(const COMM_SETTING* p) {
    if (!p) return 0;
    nWriteMultiplier = p->WriteTimeoutMultiplier;
    nWriteConstant = p->WriteTimeoutConstant;
    char name[32];
    // Port 7 becomes "RDXPRT007". A name set by FixPortName takes precedence over this one.
    std::snprintf(name, sizeof name, "RDXPRT%03d", p->ComPort);
    if (!m_fixedName) CopyText(szPortName, kNameUnits, qvmw::ToUtf16(name));
    bool zero = p->IP[0] == 0 && p->IP[1] == 0 && p->IP[2] == 0 && p->IP[3] == 0;
    if (!zero && std::memcmp(p->IP, kDefaultAddress, 4) != 0) {
        bRemote = 1;
        char host[40];
        std::snprintf(host, sizeof host, "%d.%d.%d.%d:%d", p->IP[0], p->IP[1], p->IP[2], p->IP[3], nServicePort);
        CopyText(szHost, kHostUnits, qvmw::ToUtf16(host));
    }
    return 1;
}

int32_t TQVLRS::Open() {
    if (!m_library.IsLoaded() || !pOpen) {
        m_openFailure = qvmw::OpenFailure::Absent;
        Fail(m_library.IsLoaded() ? std::string("the service library lacks its Open entry")
                                  : "the service library is not loaded: " + m_loadError);
        return 0;
    }
    // Already open is a success: the port is not opened, locked or counted a second time.
    if (bOpen) return 1;
    if (!HaveReceiver(m_callback != nullptr, "relay-service ports")) return 0;
    m_openFailure = qvmw::OpenFailure::None;
    // Needs no null check, since LoadInterface unloads a library without this entry and the test
    // above then stops Open.
    pInitialize();
    qvmw::Handle h = 0;
    // A remote port is addressed by host and without a client name; a local one has no host and
    // passes the client name.
    qvmw::Result r = bRemote == 1 ? pOpen(szHost, szPortName, nullptr, qvmw::kLrsOpenMode, &h)
                                  : pOpen(nullptr, szPortName, m_where.clientName, qvmw::kLrsOpenMode, &h);
    if (r != 0) {
        m_openFailure = qvmw::OpenFailure::OpenFailed;
        Fail("service Open " + PortName() + ": result " + std::to_string(r));
        return 0;
    }
    hPort = h;
    // A port is used only under the service's lock, so a missing Lock entry is treated like a
    // refused lock, and the handle just opened is given back.
    if (!pLock || pLock(hPort, qvmw::kLrsLockTimeoutMs) != 0) {
        m_openFailure = qvmw::OpenFailure::InUse;
        Fail("service Lock " + PortName() + " failed");
        if (pClose) pClose(hPort);
        hPort = 0;
        bOpen = 0;
        return 0;
    }
    // Registered only after the lock is held, so the failure paths above have no callback to take
    // back.
    if (pRegisterCallback) pRegisterCallback(0, hPort, m_callback, 0);
    CountOpen(m_where.interfaceLibrary);
    bOpen = 1;
    return 1;
}

int32_t TQVLRS::Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) {
    if (pWritten) *pWritten = 0;
    if (!bOpen || !pSend || !pData || nLen < 1) return 0;
    // The limit is a signed product, as the service's callers have always
    // formed it: -1 means "no limit".
    int64_t limit = static_cast<int32_t>(nWriteMultiplier * static_cast<uint32_t>(nLen) + nWriteConstant);
    uint32_t start = qvplatform::TickCount();
    uint32_t sent = 0;
    // Repeats only while the service has taken nothing. Once part of the block is out, another try
    // would send its beginning twice, so the caller gets 0 and the count in *pWritten.
    while (sent == 0) {
        if (pResumeSending) pResumeSending(hPort);
        qvmw::Result r = pSend(hPort, 0, 0, qvmw::kLrsSendTimeoutMs, static_cast<uint32_t>(nLen), pData, &sent);
        if (sent > static_cast<uint32_t>(nLen)) sent = static_cast<uint32_t>(nLen);
        if (pWritten) *pWritten = static_cast<int32_t>(sent);
        if (r == 0) return 1;
        // The failed send is cancelled before the next try or the return. The limit is checked
        // only between tries, so one slow send can carry the call past it.
        if (pCancelOperation) pCancelOperation(hPort, qvmw::kLrsCancelSend, 0);
        if (limit != kNoLimit && static_cast<int64_t>(ElapsedSince(start)) > limit) {
            Fail("service Send: result " + std::to_string(r));
            return 0;
        }
        qvplatform::SleepMs(kSendRetryPauseMs);
    }
    // The send failed after taking part of the block.
    return 0;
}

int32_t TQVLRS::Read(void* pBuf, int32_t nLen, int32_t* pRead) {
    if (pRead) *pRead = 0;
    if (!bOpen) return 0;
    // Takes only what the callback has already put in the queue; the service itself is not asked.
    return TakeReceived(pBuf, nLen, pRead);
}

// Answers 0 when nothing was open.
int32_t TQVLRS::Close() {
    if (!bOpen) return 0;
    // The callback goes first, so that no delivery is asked for on a port being taken down.
    if (pUnRegisterCallback) pUnRegisterCallback(0, hPort);
    // A refused unlock is tried once more after a pause; the port is closed whatever the second
    // answer is.
    if (pUnlock && pUnlock(hPort) != 0) {
        qvplatform::Wait(kUnlockRetryPauseMs);
        pUnlock(hPort);
    }
    if (pClose) pClose(hPort);
    // CountClose must run even without a terminate entry, or the count would stay too high; hence
    // its place on the left.
    if (CountClose(m_where.interfaceLibrary) && pTerminate) pTerminate();
    hPort = 0;
    bOpen = 0;
    return 1;
}

// -1 without the entry; otherwise the service's own result code is passed on.
int32_t TQVLRS::ResetDevice() {
    if (!pResetDevice) return -1;
    return static_cast<int32_t>(pResetDevice(hPort, qvmw::kLrsResetHow));
}

// Completes a line whose port name the caller has already printed, so every way out ends it with a
// line break. A hidden port, or one whose numbers cannot be read, gets nothing but that break.
void TQVLRS::ListPort(const char16_t* host, const char16_t* name, FILE* fp) {
    uint32_t number = 0;
    if (!pGetPortConfigNumber || pGetPortConfigNumber(host, name, qvmw::kLrsItemHidden, &number) != 0 ||
        number != 0) {
        Detail(fp, "\n");
        return;
    }
    if (pGetPortConfigNumber(host, name, qvmw::kLrsItemType, &number) != 0) {
        Detail(fp, "\n");
        return;
    }
    if (number >= 1 && number <= 4) Detail(fp, kTypeTexts[number - 1]);
    for (uint32_t item : {qvmw::kLrsItemText1, qvmw::kLrsItemText4}) {
        // The spare zero unit terminates a text that fills the whole size given to the service.
        char16_t text[qvmw::kLrsStringSize + 1] = {};
        uint32_t size = qvmw::kLrsStringSize;
        if (!pGetPortConfigString || pGetPortConfigString(host, name, item, &size, text) != 0) {
            Detail(fp, "\n");
            return;
        }
        Detail(fp, "  " + qvmw::FromUtf16(text, qvmw::kLrsStringSize));
    }
    Detail(fp, "\n");
}

// The three pointers lead into config, which the caller owns. They hold only while it is loaded,
// so each caller ends with DropPortConfig before its config goes out of scope.
bool TQVLRS::LoadPortConfig(qvplatform::Library& config) {
    if (!config.Load(m_where.portConfigLibrary)) return false;
    pEnumPortName = config.Entry<qvmw::LrsEnumPortNameFn>(qvmw::kLrsEnumPortName);
    pGetPortConfigNumber = config.Entry<qvmw::LrsGetPortConfigNumberFn>(qvmw::kLrsGetPortConfigNumber);
    pGetPortConfigString = config.Entry<qvmw::LrsGetPortConfigStringFn>(qvmw::kLrsGetPortConfigString);
    return true;
}

void TQVLRS::DropPortConfig() {
    pEnumPortName = nullptr;
    pGetPortConfigNumber = nullptr;
    pGetPortConfigString = nullptr;
}

void TQVLRS::FixPortName(const std::string& name) {
    CopyText(szPortName, kNameUnits, qvmw::ToUtf16(name));
    // From here on SetCommSetting leaves the name alone, whatever port number it brings.
    m_fixedName = true;
}

// False when the library or the list cannot be had, with names left empty.
bool TQVLRS::LocalPortNames(std::vector<std::string>* names) {
    names->clear();
    qvplatform::Library config;
    const bool ok = LoadPortConfig(config) && WalkPortNames(pEnumPortName, nullptr, [&](const char16_t* name, size_t len) {
        uint32_t hidden = 0;
        // A port the service keeps out of its lists stays out of ours.
        if (!pGetPortConfigNumber || pGetPortConfigNumber(nullptr, name, qvmw::kLrsItemHidden, &hidden) != 0 || hidden == 0)
            names->push_back(qvmw::FromUtf16(name, len));
    });
    DropPortConfig();
    return ok;
}

std::string TQVLRS::LocalPortDetails(const std::string& name) {
    qvplatform::Library config;
    std::string out;
    if (LoadPortConfig(config)) {
        std::u16string n = qvmw::ToUtf16(name);
        uint32_t type = 0;
        if (pGetPortConfigNumber && pGetPortConfigNumber(nullptr, n.c_str(), qvmw::kLrsItemType, &type) == 0 &&
            type >= 1 && type <= 4) {
            std::string t = kTypeTexts[type - 1];
            // Takes the three letters out of the padded column text: "    COM  " starts at
            // position 4 and gives "COM".
            out = t.substr(t.find_first_not_of(' '), 3);
        }
        for (uint32_t item : {qvmw::kLrsItemText1, qvmw::kLrsItemText4}) {
            char16_t text[qvmw::kLrsStringSize + 1] = {};
            uint32_t size = qvmw::kLrsStringSize;
            // A text that cannot be read is passed over, so the parts that were found are still
            // returned, two spaces between them. Nothing found gives an empty string.
            if (!pGetPortConfigString || pGetPortConfigString(nullptr, n.c_str(), item, &size, text) != 0) continue;
            std::string v = qvmw::FromUtf16(text, qvmw::kLrsStringSize);
            if (!v.empty()) out += (out.empty() ? "" : "  ") + v;
        }
    }
    DropPortConfig();
    return out;
}

int32_t TQVLRS::GetPortInfo(void* pInfo) {
    // For this kind pInfo is an open FILE or null, not a record to fill; null lists to standard
    // output only. The answer is 1 even when there is nothing to list.
    FILE* fp = static_cast<FILE*>(pInfo);
    qvplatform::Library config;
    if (!LoadPortConfig(config)) return 1;
    const char16_t* host = bRemote == 1 ? szHost : nullptr;
    WalkPortNames(pEnumPortName, host, [&](const char16_t* name, size_t len) {
        std::string line = (bRemote == 1 ? "  LRS TCP Port      " : "  LRS Port          ") + qvmw::FromUtf16(name, len);
        std::fputs(line.c_str(), stdout);
        ListPort(host, name, fp);
    });
    DropPortConfig();
    return 1;
}

int32_t TQVLRS::GetIsOnLine() {
    uint64_t value = 0;
    if (!pGetProperty || pGetProperty(hPort, qvmw::kLrsPropertyOnLine, &value) != 0) return -1;
    // The service's value runs opposite to the answer: 0 means on line and gives 1, while 1 gives
    // 0. Another value, or a failed request, is unknown, -1.
    if (value == 0) return 1;
    if (value == 1) return 0;
    return -1;
}

int32_t TQVLRS::WaitRecv(uint32_t ms) {
    // Without an open port no callback fills the queue, so the base's pause is used instead of
    // waiting on it.
    if (!bOpen) return TQVLNK::WaitRecv(ms);
    return m_recv.WaitData(ms) ? 1 : 0;
}

int32_t TQVLRS::SetNoFlow(int32_t bNoFlow) {
    if (!pSetProperty) return 0;
    // The service reports success as 0, which becomes this interface's 1.
    return pSetProperty(hPort, qvmw::kLrsPropertyFlow, qvmw::kLrsPropertyFlowKind, bNoFlow ? 1 : 0, 0) == 0 ? 1 : 0;
}

// Answers 1 even when the port was not open, unlike Close. The service's own terminate call is
// made inside Close, and only for the last port.
int32_t TQVLRS::Terminate() {
    Close();
    return 1;
}
