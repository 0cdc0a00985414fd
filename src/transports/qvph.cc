#include "transports/qvph.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/install_locations.h"
#include "platform/settings.h"
#include "transports/receiver_slots.h"

namespace {

// A full receive queue holds the middleware's delivering thread back this
// long at most (the response time-out); what still finds no room is refused
// and counted.
constexpr uint32_t kCallbackRoomWaitMs = 2000;

constexpr const char16_t kDefaultPortName[] = u"RDXPRT001";
constexpr const char kLocalListUrl[] = "pipe://QV";
constexpr const char kLocalPortPrefix[] = "pipe://QV/";
constexpr const char kRemotePrefix[] = "tcp://";
constexpr const char kRemoteSuffix[] = "/QV/";

// The manager's default network address and the empty one both mean "this
// computer".
constexpr uint8_t kDefaultAddress[4] = {192, 168, 192, 168};

// Port types as the "PortType" property names them, by nRemotePortType.
constexpr const char* kPortTypes[] = {"COM", "LPT", "USB", "NET"};
// Index of "NET" in kPortTypes; Open stores such an index in nRemotePortType and Write compares it
// with this one, so the two must stay in step.
constexpr int32_t kPortTypeNet = 3;

constexpr const char kPropPortType[] = "PortType";
constexpr const char kPropPortName[] = "PortName";
constexpr const char kPropModelName[] = "ModelName";
constexpr const char kPropIdModelName[] = "Id.ModelName";

// Capacity of a request's output in UTF-16 units. The text buffers below are one unit longer and
// zeroed, so text that fills the whole output is still terminated.
constexpr size_t kOutputUnits = qvmw::kPhOutputSize / sizeof(char16_t);

// Every listing piece goes to the console first, then to the stream.
void Emit(FILE* fp, const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (fp) std::fputs(text.c_str(), fp);
}

// Cuts the name to units - 1 and always terminates it: with 32 units, a name of 40 keeps its first
// 31. units must be at least 1, or the subtraction wraps.
void CopyName(char16_t* dst, size_t units, const char16_t* src, size_t len) {
    size_t n = std::min(len, units - 1);
    std::memcpy(dst, src, n * sizeof(char16_t));
    dst[n] = 0;
}

// All zeros and kDefaultAddress give false, which makes SetCommSetting list the local ports; an
// address that differs from both in even one byte gives true.
bool IsNetworkAddress(const uint8_t ip[4]) {
    bool zero = ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0;
    return !zero && std::memcmp(ip, kDefaultAddress, 4) != 0;
}

// The receive queues of the transports, one callback each.
TReceiverSlots<TQVPH::ClassState, TQVPH::kOwnReceivers>& OwnSlots() {
    static TReceiverSlots<TQVPH::ClassState, TQVPH::kOwnReceivers> slots;
    return slots;
}

// The callback's arguments are not used to tell receivers apart, so each slot gets a function of
// its own and the template index says whose queue to fill. The local shared_ptr keeps that queue
// alive until Deliver returns, even if the transport is destroyed meanwhile.
template <size_t I>
int32_t QV_MIDDLEWARE_CALL OwnCallback(qvmw::Handle, uint32_t, const void* data, uint32_t count) {
    std::shared_ptr<TQVPH::ClassState> state = OwnSlots().Get(I);
    return state ? TQVPH::Deliver(*state, data, count) : 0;
}

template <size_t... I>
constexpr std::array<qvmw::PhReceiveCallback, sizeof...(I)> MakeOwnCallbacks(std::index_sequence<I...>) {
    return {&OwnCallback<I>...};
}

// Entry i serves slot i, so the number that Acquire returns can index this table directly.
constexpr std::array<qvmw::PhReceiveCallback, TQVPH::kOwnReceivers> kOwnCallbacks =
    MakeOwnCallbacks(std::make_index_sequence<TQVPH::kOwnReceivers>());

}  // namespace

std::string TQVPH::LibraryPath() {
    return qvplatform::ProgramFilesFolder() + qvmw::PhUnderProgramFiles();
}

// Runs on the middleware's thread. Null data, a zero count or a count above INT32_MAX queues
// nothing, but the open state is still answered, and 0 is the answer when no live object is left.
int32_t TQVPH::Deliver(ClassState& state, const void* data, uint32_t count) {
    if (data && count > 0 && count <= static_cast<uint32_t>(INT32_MAX))
        state.recv.AppendWaiting(data, static_cast<int32_t>(count), kCallbackRoomWaitMs);
    // Taken only after the queueing, which may wait for room, so a full queue does not block a
    // constructor or destructor that needs this lock. Holding it during GetIsOpen makes the
    // destructor wait before it clears the pointer.
    std::lock_guard<std::mutex> g(state.liveLock);
    return state.live ? state.live->GetIsOpen() : 0;
}

TQVPH::TQVPH(int32_t index) : TQVPH(index, IF_PH, LibraryPath()) {}

TQVPH::TQVPH(int32_t index, int32_t kind, const std::string& libraryPath)
    : TMiddlewareTransport(index, kind),
      m_ownState(std::make_shared<ClassState>()),
      m_state(*m_ownState),
      m_callback(nullptr) {
    m_ownSlot = OwnSlots().Acquire(m_ownState);
    if (m_ownSlot >= 0) m_callback = kOwnCallbacks[static_cast<size_t>(m_ownSlot)];
    {
        std::lock_guard<std::mutex> g(m_state.liveLock);
        m_state.live = this;
    }
    LoadMiddleware(libraryPath);
    CopyName(szPortName, kNameUnits, kDefaultPortName, qvmw::Utf16Length(kDefaultPortName));
}

TQVPH::~TQVPH() {
    // Close must come first and Unload last: Close calls through pUnlock and pClose, which point
    // into the loaded library.
    Close();
    {
        std::lock_guard<std::mutex> g(m_state.liveLock);
        // A later object of the class may have put itself here since; its entry must survive the
        // end of this one.
        if (m_state.live == this) m_state.live = nullptr;
    }
    // A callback still running keeps the queue alive; later ones find the
    // slot empty.
    OwnSlots().Release(m_ownSlot);
    m_library.Unload();
}

void TQVPH::LoadMiddleware(const std::string& libraryPath) {
    std::string byName = qvplatform::GetSetting(qvmw::kSettingPhLibrary, qvmw::PhLibraryByName());
    if (!m_library.Load(byName)) {
        m_loadError = m_library.Error();
        if (!m_library.Load(libraryPath)) {
            m_loadError += "; " + m_library.Error();
            return;
        }
        m_loadError.clear();
    }
    pOpen = m_library.Entry<qvmw::PhOpenFn>(qvmw::kPhOpen);
    pClose = m_library.Entry<qvmw::PhCloseFn>(qvmw::kPhClose);
    pLock = m_library.Entry<qvmw::PhLockFn>(qvmw::kPhLock);
    pUnlock = m_library.Entry<qvmw::PhUnlockFn>(qvmw::kPhUnlock);
    pSendReceive = m_library.Entry<qvmw::PhSendReceiveFn>(qvmw::kPhSendReceive);
    pIoctl = m_library.Entry<qvmw::PhIoctlFn>(qvmw::kPhIoctl);
    pRegisterCallback = m_library.Entry<qvmw::PhRegisterCallbackFn>(qvmw::kPhRegisterCallback);
    pUnRegisterCallback = m_library.Entry<qvmw::PhUnRegisterCallbackFn>(qvmw::kPhUnRegisterCallback);
}

// With the default name and bRemote at 0 this is the local prefix followed by RDXPRT001. With
// bRemote at 1 the stored host stands between the remote prefix and suffix, and the name comes
// last.
std::u16string TQVPH::PortUrl() const {
    std::u16string name(szPortName, qvmw::Utf16Length(szPortName, kNameUnits));
    if (bRemote == 1)
        return qvmw::ToUtf16(kRemotePrefix) + std::u16string(szHost, qvmw::Utf16Length(szHost, kHostUnits)) +
               qvmw::ToUtf16(kRemoteSuffix) + name;
    return qvmw::ToUtf16(kLocalPortPrefix) + name;
}

// The order is open, lock, register the callback, set the receive mode, read the port type.
// m_openFailure tells the failures apart: Absent for a missing library or entry, OpenFailed for a
// refused URL, InUse for a refused lock.
int32_t TQVPH::Open() {
    if (!HasCore()) {
        m_openFailure = qvmw::OpenFailure::Absent;
        Fail(m_library.IsLoaded() ? std::string("the middleware library lacks its Open or Lock entry")
                                  : "the middleware library is not loaded: " + m_loadError);
        hPort = 0;
        return 0;
    }
    // Opening an open port succeeds without another request; settings changed in the meantime wait
    // for a Close.
    if (hPort) return 1;
    if (!HaveReceiver(m_callback != nullptr, "middleware ports")) return 0;
    m_openFailure = qvmw::OpenFailure::None;
    std::u16string url = PortUrl();
    qvmw::Handle h = 0;
    // A zero handle counts as failure even with a zero result, because 0 is this class's mark for
    // "no port".
    if (qvmw::Result r = pOpen(url.c_str(), &h); r != 0 || h == 0) {
        m_openFailure = qvmw::OpenFailure::OpenFailed;
        Fail("middleware Open " + qvmw::FromUtf16(url.c_str(), url.size()) + ": result " + std::to_string(r));
        hPort = 0;
        return 0;
    }
    // Stored before the lock is tried, so that Close can give the handle back when the lock is
    // refused.
    hPort = h;
    if (qvmw::Result r = pLock(hPort, qvmw::kPhLockTimeoutMs); r != 0) {
        m_openFailure = qvmw::OpenFailure::InUse;
        Fail("middleware Lock: result " + std::to_string(r));
        Close();
        return 0;
    }
    // Neither this call's result nor that of the mode request is checked, and a library without
    // these entries still opens.
    if (pRegisterCallback) pRegisterCallback(hPort, qvmw::kPhReceiveEvent, m_callback, 0);
    if (pIoctl) {
        uint32_t mode = qvmw::kPhReceiveModeValue;
        uint32_t got = 0;
        pIoctl(hPort, qvmw::kPhIoctlReceiveMode, &mode, sizeof mode, nullptr, 0, &got);
    }
    // The text is matched against kPortTypes, so "NET" gives 3. Unknown text or a failed request
    // leaves nRemotePortType as it was.
    std::string type;
    if (ReadProperty(hPort, kPropPortType, &type)) {
        for (int32_t i = 0; i < 4; ++i)
            if (type == kPortTypes[i]) nRemotePortType = i;
    }
    bOpen = 1;
    return 1;
}

// Sends the whole block in one request. The count in *pWritten is set on failure too, so a caller
// can tell how much of the block was taken; a null pointer, no port or a length below 1 sends
// nothing and returns 0.
int32_t TQVPH::Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) {
    uint32_t sent = 0;
    if (pWritten) *pWritten = 0;
    if (!pSendReceive || !hPort || !pData || nLen < 1) return 0;
    // The time-out is the middleware's; a product past 32 bits is clamped,
    // not wrapped into a short one.
    uint64_t timeout = static_cast<uint64_t>(nWriteMultiplier) * static_cast<uint32_t>(nLen) + nWriteConstant;
    // With the defaults, multiplier 0 and constant 2000, each length gives 2000. A multiplier of
    // 1000000 and 5000 bytes give more than 5000000000, which does not fit 32 bits and becomes
    // 0xFFFFFFFF.
    if (timeout > 0xFFFFFFFFu) timeout = 0xFFFFFFFFu;
    // Passed with a length of 0, and replyLen is not read afterwards: printer data comes in
    // through the callback.
    uint8_t reply[qvmw::kPhReplyBufferSize];
    uint32_t replyLen = 0;
    qvmw::Result r = pSendReceive(hPort, pData, static_cast<uint32_t>(nLen), &sent, 0,
                                  static_cast<uint32_t>(timeout), reply, 0, &replyLen);
    // Keeps the reported count within the caller's block whatever the middleware filled in; the
    // "took everything" test below relies on it.
    if (sent > static_cast<uint32_t>(nLen)) sent = static_cast<uint32_t>(nLen);
    if (pWritten) *pWritten = static_cast<int32_t>(sent);
    if (r == 0) return 1;
    // A network printer behind the port may time out after taking everything.
    if (r == qvmw::kPhTimeout && sent == static_cast<uint32_t>(nLen) && nRemotePortType == kPortTypeNet) return 1;
    Fail("middleware SendReceive: result " + std::to_string(r));
    return 0;
}

int32_t TQVPH::Read(void* pBuf, int32_t nLen, int32_t* pRead) { return TakeReceived(pBuf, nLen, pRead); }

int32_t TQVPH::Close() {
    if (!pClose || !pUnlock) {
        bOpen = 0;
        hPort = 0;
        return 0;
    }
    if (!hPort) {
        bOpen = 0;
        return 1;
    }
    pUnlock(hPort);
    qvmw::Result r = pClose(hPort);
    // Cleared even when the middleware reports a failed close, so the handle is not used a second
    // time; another Close then returns 1 at the check above.
    hPort = 0;
    bOpen = 0;
    return r == 0 ? 1 : 0;
}

// The reset is a request without a verdict: its result is ignored and the answer is 0 whether or
// not a port was open.
int32_t TQVPH::ResetDevice() {
    if (pIoctl && hPort) {
        uint32_t got = 0;
        pIoctl(hPort, qvmw::kPhIoctlReset, nullptr, 0, nullptr, 0, &got);
    }
    return 0;
}

// Takes the handle as an argument because it serves the open port as well as the short-lived
// handles of the listing methods. *value changes only on success.
bool TQVPH::ReadProperty(qvmw::Handle h, const char* name, std::string* value) {
    if (!pIoctl) return false;
    std::u16string key = qvmw::ToUtf16(name);
    char16_t out[kOutputUnits + 1] = {};
    uint32_t got = 0;
    // The length is in bytes and includes the terminator: "PortType" has 8 characters, so 18 bytes
    // are passed.
    uint32_t keyBytes = static_cast<uint32_t>((key.size() + 1) * sizeof(char16_t));
    if (pIoctl(h, qvmw::kPhIoctlProperty, key.c_str(), keyBytes, out, qvmw::kPhOutputSize, &got) != 0) return false;
    *value = qvmw::FromUtf16(out, kOutputUnits);
    return true;
}

// Opens a handle of its own for the list and closes it again, leaving hPort alone, so lists can be
// read while a port is open. Callers check HasCore first, as pOpen is called here without a test.
bool TQVPH::ReadPortList(const std::u16string& url, std::u16string* names) {
    qvmw::Handle h = 0;
    if (pOpen(url.c_str(), &h) != 0 || h == 0) return false;
    bool ok = false;
    if (pIoctl) {
        uint8_t in[qvmw::kPhRequestInputSize] = {};
        char16_t out[kOutputUnits + 1] = {};
        uint32_t got = 0;
        if (pIoctl(h, qvmw::kPhIoctlPortList, in, 0, out, qvmw::kPhOutputSize, &got) == 0) {
            // Keep the whole buffer: the walk stops at the empty name, and
            // the extra terminator stops it at the buffer's end.
            names->assign(out, kOutputUnits + 1);
            ok = true;
        }
    }
    if (pClose) pClose(h);
    return ok;
}

// The walk over a list: names one after another, each zero-terminated,
// ended by an empty name or by the buffer.
template <typename F>
static void WalkNames(const std::u16string& names, F&& each) {
    // For the units A 0 B C 0 0 the walk visits "A" at 0, steps to 2 for "BC", steps to 5 and
    // stops at the zero there. The callback gets the position in the list, counted from 0, and
    // ends the walk early by returning false.
    size_t pos = 0;
    for (int32_t count = 0; pos < names.size() && names[pos] != 0; ++count) {
        size_t len = qvmw::Utf16Length(names.data() + pos, names.size() - pos);
        if (!each(count, names.data() + pos, len)) return;
        pos += len + 1;
    }
}

// Null sends a query on the open port and returns 1 if it is answered. Otherwise the settings are
// stored; the result is then 1 even if no port name could be looked up, in which case the previous
// name stays.
int32_t TQVPH::SetCommSetting(const COMM_SETTING* p) {
    if (!HasCore()) return 0;
    if (!p) {
        if (!pIoctl) return 0;
        uint8_t in[qvmw::kPhRequestInputSize] = {};
        uint8_t out[qvmw::kPhOutputSize];
        uint32_t got = 0;
        return pIoctl(hPort, qvmw::kPhIoctlQuery, in, 0, out, sizeof out, &got) == 0 ? 1 : 0;
    }
    nPortNo = p->ComPort;
    nWriteMultiplier = p->WriteTimeoutMultiplier;
    nWriteConstant = p->WriteTimeoutConstant;
    std::u16string listUrl;
    if (IsNetworkAddress(p->IP)) {
        bRemote = 1;
        char host[32];
        std::snprintf(host, sizeof host, "%d.%d.%d.%d", p->IP[0], p->IP[1], p->IP[2], p->IP[3]);
        std::u16string h = qvmw::ToUtf16(host);
        CopyName(szHost, kHostUnits, h.c_str(), h.size());
        listUrl = qvmw::ToUtf16(kRemotePrefix) + h + qvmw::ToUtf16(kRemoteSuffix);
    } else {
        listUrl = qvmw::ToUtf16(kLocalListUrl);
    }
    // Address and time-outs have been taken by now; only the choice of a name is skipped.
    if (m_fixedName) return 1;
    // The name is built from the number without asking the middleware: port 7 gives RDXPRT007.
    if (p->Synchro == 1) {
        char name[32];
        std::snprintf(name, sizeof name, "RDXPRT%03d", nPortNo);
        std::u16string n = qvmw::ToUtf16(name);
        CopyName(szPortName, kNameUnits, n.c_str(), n.size());
        return 1;
    }
    // Without Synchro the number is a position in the port list, counted from 0, so port 2 takes
    // the third name. A number past the end changes nothing.
    std::u16string names;
    if (!ReadPortList(listUrl, &names)) return 1;
    WalkNames(names, [&](int32_t count, const char16_t* name, size_t len) {
        if (count != nPortNo) return true;
        CopyName(szPortName, kNameUnits, name, len);
        return false;
    });
    return 1;
}

// Finishes a line that GetPortInfo has begun, so each way out emits the newline. A missing type or
// port name ends the details early, while a missing model only leaves its column out.
void TQVPH::ListDetails(const std::u16string& portUrl, FILE* fp) {
    qvmw::Handle h = 0;
    std::u16string url = portUrl + u"/";
    if (pOpen(url.c_str(), &h) != 0 || h == 0) {
        Emit(fp, "\n");
        return;
    }
    std::string value;
    bool ok = ReadProperty(h, kPropPortType, &value);
    if (ok) {
        Emit(fp, "  " + value);
        ok = ReadProperty(h, kPropPortName, &value);
    }
    if (ok) {
        Emit(fp, "    " + value);
        if (ReadProperty(h, kPropModelName, &value) || ReadProperty(h, kPropIdModelName, &value))
            Emit(fp, "  " + value);
    }
    if (pClose) pClose(h);
    Emit(fp, "\n");
}

// Null answers from the stored type without a request. Otherwise the local ports are listed, then
// those of the remote host if one is set, and a list that cannot be read is left out silently.
int32_t TQVPH::GetPortInfo(void* pInfo) {
    if (!pInfo) return nRemotePortType;
    FILE* fp = static_cast<FILE*>(pInfo);
    if (!HasCore()) return 0;
    std::u16string names;
    if (ReadPortList(qvmw::ToUtf16(kLocalListUrl), &names)) {
        WalkNames(names, [&](int32_t, const char16_t* name, size_t len) {
            // The walker's pointer leads into the list buffer and comes with a length; the copy
            // can be used as a string and joined to the URL prefix.
            std::u16string n(name, len);
            Emit(fp, "  PortHandler pipe  " + qvmw::FromUtf16(n.c_str()) + "  ");
            ListDetails(qvmw::ToUtf16(kLocalPortPrefix) + n, fp);
            return true;
        });
    }
    if (bRemote == 1) {
        std::u16string host(szHost, qvmw::Utf16Length(szHost, kHostUnits));
        std::u16string prefix = qvmw::ToUtf16(kRemotePrefix) + host + qvmw::ToUtf16(kRemoteSuffix);
        if (ReadPortList(prefix, &names)) {
            WalkNames(names, [&](int32_t, const char16_t* name, size_t len) {
                std::u16string n(name, len);
                Emit(fp, "  PortHandler tcp   " + qvmw::FromUtf16(n.c_str()) + "  " + qvmw::FromUtf16(host.c_str()) +
                             "\n");
                ListDetails(prefix + n, fp);
                return true;
            });
        }
    }
    return nRemotePortType;
}

// From here on SetCommSetting leaves the name alone. Names longer than 31 units are cut.
void TQVPH::FixPortName(const std::string& name) {
    std::u16string n = qvmw::ToUtf16(name);
    CopyName(szPortName, kNameUnits, n.c_str(), n.size());
    m_fixedName = true;
}

// The vector is emptied first, so a false result never leaves old names behind; true with an empty
// vector means that the list was read and held no names.
bool TQVPH::LocalPortNames(std::vector<std::string>* names) {
    names->clear();
    if (!HasCore()) return false;
    std::u16string list;
    if (!ReadPortList(qvmw::ToUtf16(kLocalListUrl), &list)) return false;
    WalkNames(list, [&](int32_t, const char16_t* name, size_t len) {
        names->push_back(qvmw::FromUtf16(name, len));
        return true;
    });
    return true;
}

std::string TQVPH::LocalPortDetails(const std::string& name) {
    if (!HasCore()) return std::string();
    qvmw::Handle h = 0;
    std::u16string url = qvmw::ToUtf16(kLocalPortPrefix) + qvmw::ToUtf16(name) + u"/";
    if (pOpen(url.c_str(), &h) != 0 || h == 0) return std::string();
    std::string out, value;
    // Unlike in ListDetails, a missing or empty property is skipped and the next one is still
    // asked for. Two spaces go only between values, so a port that gives just its model yields the
    // model alone.
    for (const char* prop : {kPropPortType, kPropPortName, kPropModelName}) {
        bool got = ReadProperty(h, prop, &value);
        // Comparing pointers is enough, since the loop runs over these same constants.
        if (!got && prop == kPropModelName) got = ReadProperty(h, kPropIdModelName, &value);
        if (!got || value.empty()) continue;
        out += (out.empty() ? "" : "  ") + value;
    }
    if (pClose) pClose(h);
    return out;
}

bool TQVPH::PortProperty(const char* name, std::string* value) {
    return hPort != 0 && ReadProperty(hPort, name, value);
}

int32_t TQVPH::GetIsOnLine() { return 1; }

int32_t TQVPH::SetNoFlow(int32_t) { return 0; }

int32_t TQVPH::WaitRecv(uint32_t ms) { return m_state.recv.WaitData(ms) ? 1 : 0; }
